// encrypt / decrypt: the repository's stored format for one file, so people
// can read or make it without the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "lbrijndael.h"
#include "textlimit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Errno() { return std::strerror(errno); }

bool ReadAll(int fd, Bytes& data) {
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.insert(data.end(), chunk, chunk + n);
  }
}

bool ReadFile(const std::string& path, Bytes& data, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + Errno();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    error = path + ": is a directory";
    return false;
  }
  const bool ok = ReadAll(fd, data);
  if (!ok) error = path + ": " + Errno();
  close(fd);
  return ok;
}

// The first line without its line end. A CR before the LF goes too: a
// passphrase file saved by a Windows editor must give the same key.
bool ReadPassphrase(const std::string& source, std::string& passphrase, std::string& error) {
  Bytes data;
  if (source == "-") {
    if (!ReadAll(STDIN_FILENO, data)) {
      error = "standard input: " + Errno();
      return false;
    }
  } else if (!ReadFile(source, data, error)) {
    return false;
  }
  std::string text(data.begin(), data.end());
  if (const auto lf = text.find('\n'); lf != std::string::npos) text.resize(lf);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    error = "passphrase is empty (the first line of " + (source == "-" ? std::string("standard input") : source) +
            ")";
    return false;
  }
  // The program keeps its passphrase in a 1023-byte field; a longer one
  // would make files it can never open.
  if (!FitsTextField(text.size())) {
    error = "passphrase longer than " + std::to_string(kTextMax) + " bytes";
    return false;
  }
  passphrase = std::move(text);
  return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n != 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Through a temporary file beside the target and a rename, so OUT is either
// complete or untouched: never a half-written picture under the final name.
bool WriteFileAtomically(const std::string& path, const std::uint8_t* data, std::size_t n, std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + Errno();
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, data, n) && fsync(fd) == 0;
  if (!ok) error = path + ": " + Errno();
  if (close(fd) != 0 && ok) {
    ok = false;
    error = path + ": " + Errno();
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = path + ": " + Errno();
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

int Fail(const char* command, const std::string& reason) {
  std::fprintf(stderr, "orbisk-cli %s: %s\n", command, reason.c_str());
  return kCliFail;
}

int RunCrypt(const char* command, TCliArgs args, bool encrypt) {
  std::string passFile;
  bool missingValue = false;
  const bool hasPassFile = CliTakeOption(args, "--passphrase-file", passFile, missingValue);
  if (!hasPassFile || args.size() != 2) return CliUsage(command);
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') return CliUsage(command);  // an option we do not know
  }
  const std::string& inPath = args[0];
  const std::string& outPath = args[1];

  std::string error;
  std::string passphrase;
  if (!ReadPassphrase(passFile, passphrase, error)) return Fail(command, error);
  Bytes input;
  if (!ReadFile(inPath, input, error)) return Fail(command, error);

  const TLbRijndael cipher(passphrase);
  Bytes output;
  const int st = encrypt ? cipher.EncryptBuffer(input.data(), input.size(), output)
                         : cipher.DecryptBuffer(input.data(), input.size(), output);
  if (st != kCipherOk) return Fail(command, inPath + ": " + CipherStatusText(st));
  if (!WriteFileAtomically(outPath, output.data(), output.size(), error)) return Fail(command, error);
  return kCliOk;
}

int RunEncrypt(const TCliArgs& args) { return RunCrypt("encrypt", args, true); }
int RunDecrypt(const TCliArgs& args) { return RunCrypt("decrypt", args, false); }

const TCliRegistrar kEncrypt{{"encrypt", "encrypt IN OUT --passphrase-file F",
                              "write IN in the repository's encrypted form to OUT; the passphrase is the first "
                              "line of F (\"-\": standard input)",
                              RunEncrypt}};
const TCliRegistrar kDecrypt{{"decrypt", "decrypt IN OUT --passphrase-file F",
                              "write the plain bytes of the encrypted file IN to OUT; fails, writing nothing, when "
                              "IN does not decrypt (mostly a wrong passphrase)",
                              RunDecrypt}};

}  // namespace
