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

#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <cstdio>

#include "backgroundworkers.h"
#include "bodysource.h"
#include "cli.h"
#include "failuretext.h"
#include "httpconnection.h"
#include "network.h"
#include "s3connection.h"
#include "s3requests.h"
#include "socket.h"
#include "strutil.h"
#include "transfer.h"

// Failure lines name stored names and paths; whatever they hold reaches the
// terminal escaped (see EscapeControls).
int Fail(const char* command, const std::string& what) {
  std::fprintf(stderr, "orbisk-cli %s: %s\n", command, EscapeControls(what).c_str());
  return kCliFail;
}

namespace {

// The server and bucket of this run, named in the sentences of failures.
FailureScene runScene;

// The codes as scripts have always seen them: socket names, HTTP status and
// the service's error code.
std::string StatusCode(int status, const std::string& code) {
  if (status == kSocketFailTlsConnect) {
    // The name alone never says whether the authority, the name or the date
    // of the certificate was wrong.
    const std::string reason = LastTlsFailure();
    return SocketErrorName(status) + (reason.empty() ? "" : " (" + reason + ")");
  }
  if (status >= kSocketBlankHostname && status <= kSocketNotCreated) return SocketErrorName(status);
  switch (status) {
    case kStatusNoLocalFile: return "local file not found";
    case kStatusLocalFileIo: return "local file not readable";
    case kStatusNameNotStorable: return "':' in the folder or file name (only encrypted names may hold it)";
    case kStatusTextTooLong: return "name, path or key longer than 1023 bytes";
    case kStatusNoMemory: return "out of memory";
    case kStatusBadEndpoint: return "the endpoint setting names no usable host";
    case kStatusBadHeaderText: return "control characters in the account keys";
    case kStatusBodyTooLarge: return "response too large";
    case kStatusDamaged: return "damaged in storage or on the way";
    case kStatusFileTooLarge: return "local file of 2 GiB or more (larger pictures are not imported)";
    case kStatusBodySource: return "local file changed or became unreadable while it was sent";
    case kStatusEncryptedNoKey: return "the picture is encrypted and no passphrase is set";
    case kStatusNotDecryptable: return "the picture does not decrypt with this passphrase";
    case kStatusBadListing: return "the listing page is damaged or not a bucket listing";
    case kStatusListingTooLong: return "the listing holds more keys than any repository";
    case kHttpNotHttp: return "the server's answer is not HTTP";
    case 0:
    case -1001: return "request URL too long";
    default: break;
  }
  if (status < 0) return "error " + std::to_string(status);
  std::string text = "HTTP " + std::to_string(status);
  if (!code.empty()) text += " " + code;
  return text;
}

}  // namespace

// What the server said or why it could not be asked, as a sentence, with the
// code after it; the local refusals are words already.
std::string StatusText(int status, const std::string& code) {
  const bool transport = status >= kSocketBlankHostname && status <= kSocketNotCreated;
  if (status <= 0 && !transport && status != kHttpNotHttp) return StatusCode(status, code);
  FailureScene scene = runScene;
  scene.serviceCode = code;
  AddNetworkReasons(status, &scene);
  return FailureSentence(status, scene) + " (" + StatusCode(status, code) + ")";
}

int OpenRepo(const char* command, CliArgs& args, std::size_t minArgs, std::size_t maxArgs, Repo& repo) {
  std::string passFile;
  bool missingValue = false;
  const bool hasPassFile = CliTakeOption(args, "--passphrase-file", passFile, missingValue);
  if (missingValue || args.size() < minArgs || args.size() > maxArgs) return CliUsage(command);
  for (const auto& a : args) {
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) return CliUsage(command);  // not an option we know
  }
  repo.config.Load();
  std::string passphrase = repo.config.encryptionKey;
  if (hasPassFile) {
    std::string error;
    if (!ReadPassphraseFile(passFile, passphrase, error)) return Fail(command, error);
  }
  if (!repo.config.HasAccount())
    return Fail(command, "The account is not set up: accessId, secretKey and bucketName must be set (orbisk-cli "
                         "config set NAME VALUE).");
  runScene.host = ServerName(repo.config.endpoint);
  runScene.bucket = repo.config.BucketUsed();
  S3Endpoint endpoint;
  if (int st = repo.config.RequestEndpoint(&endpoint); st != 0)
    return Fail(command, "endpoint '" + repo.config.endpoint + "': " + StatusText(st));
  NetworkInit();
  SetDefaultS3Endpoint(endpoint);
  TlsOptions tls = DefaultTlsOptions();
  tls.verify = repo.config.verifyTls != 0;
  SetDefaultTlsOptions(tls);
  if (int st = repo.fileManager.SetAccount(repo.config.BucketUsed(), repo.config.accessId, repo.config.secretKey);
      st != 200)
    return Fail(command, "account settings: " + StatusText(st));
  repo.fileManager.SetPassphrase(passphrase);
  return kCliOk;
}

int FolderTreeFlags(const Settings& c) { return c.encryptMeta ? kOptEncryptData : 0; }

int ReadListing(const char* command, Repo& repo) {
  const int status = repo.fileManager.Dir().ReadDir();
  if (S3Succeeded(status)) return kCliOk;
  return Fail(command, "listing bucket " + repo.config.BucketUsed() + ": " + repo.Describe(status));
}

int LoadTree(const char* command, Repo& repo, std::vector<FolderNode>& roots, StoredTree* base,
             bool* undecryptable) {
  StoredTree tree = repo.fileManager.ReadStoredTree();
  if (tree.status == kStatusTreeUnreadable) {
    if (undecryptable == nullptr) return Fail(command, tree.problem);
    *undecryptable = true;
    return kCliOk;
  }
  // A missing bucket is no empty tree.
  if (!tree.Clean() || (tree.status == 404 && tree.problem == "NoSuchBucket"))
    return Fail(command, "reading the folder tree: " + StatusText(tree.status, tree.problem));
  roots = tree.status == 200 ? ReadFolderTree(tree.text).roots : std::vector<FolderNode>{};
  if (roots.empty()) roots.assign(1, FolderNode{kRootFolder, {}});
  if (base) *base = std::move(tree);
  return kCliOk;
}

#endif
