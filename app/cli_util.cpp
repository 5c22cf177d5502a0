#include "cli_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "textlimit.h"

namespace {

std::string Errno() { return std::strerror(errno); }

// Reads to the end, or only until a LF has arrived or more than `limit`
// bytes are in when a limit is given (a passphrase source such as a
// terminal or /dev/zero must not be read for ever).
bool ReadAll(int fd, std::string& data, std::size_t limit = 0) {
  char chunk[65536];
  for (;;) {
    const std::size_t want = limit ? std::min(sizeof chunk, limit + 1 - data.size()) : sizeof chunk;
    const ssize_t n = read(fd, chunk, want);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.append(chunk, static_cast<std::size_t>(n));
    if (limit && (data.size() > limit || std::memchr(chunk, '\n', static_cast<std::size_t>(n)))) return true;
  }
}

bool WriteAll(int fd, const char* p, std::size_t n) {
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

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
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

// A CR before the LF goes too: a passphrase file saved by a Windows editor
// must give the same key.
bool ReadPassphraseFile(const std::string& source, std::string& passphrase, std::string& error) {
  // One line of at most the field's size plus its line end is all we need.
  constexpr std::size_t kLineLimit = kTextMax + 2;
  std::string text;
  if (source == "-") {
    if (!ReadAll(STDIN_FILENO, text, kLineLimit)) {
      error = "standard input: " + Errno();
      return false;
    }
  } else {
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
      error = source + ": " + Errno();
      return false;
    }
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      error = source + ": is a directory";
      return false;
    }
    const bool ok = ReadAll(fd, text, kLineLimit);
    if (!ok) error = source + ": " + Errno();
    close(fd);
    if (!ok) return false;
  }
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

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + Errno();
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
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
