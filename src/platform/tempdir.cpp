#include "tempdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::string& Dir() {
  static std::string dir;
  return dir;
}

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir(), ec);
}

// The directory's path for the signal handler, which may touch nothing that
// allocates or locks. Written once, before the handlers are installed.
char signalDir[4096];

// Removes the files of the directory (and subdirectories that are empty by
// then) and the directory itself, with system calls only: readdir and the
// C++ library are not safe in a signal handler, getdents64 is.
void RemoveDirFromHandler() {
  const int dirFd = ::open(signalDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, dirFd, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(entries + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(dirFd, name, 0) != 0) (void)::unlinkat(dirFd, name, AT_REMOVEDIR);
      }
    }
    ::close(dirFd);
  }
  (void)::rmdir(signalDir);
}

void OnTerminatingSignal(int signal) {
  const int savedErrno = errno;
  RemoveDirFromHandler();
  errno = savedErrno;
  // SA_RESETHAND has put the default action back: once this handler returns,
  // the signal ends the process as it would have without us.
  (void)::raise(signal);
}

// The files here may be decrypted pictures: a terminal's Ctrl-C, a logout or
// a kill must not leave them behind, as atexit alone would. A signal someone
// already handles or ignores stays theirs.
void RemoveOnTerminatingSignals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old = {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa = {};
    sa.sa_handler = OnTerminatingSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(signal, &sa, nullptr);
  }
}

}  // namespace

const std::string& PrivateTempDir() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbisk-XXXXXX";
    // mkdtemp creates the directory with mode 0700, so other users cannot
    // read decrypted pictures while they sit there.
    if (char* made = mkdtemp(tmpl.data())) {
      Dir() = made;
      std::atexit(RemoveDir);
      if (Dir().size() < sizeof signalDir) {
        std::memcpy(signalDir, Dir().c_str(), Dir().size() + 1);
        RemoveOnTerminatingSignals();
      }
    }
  });
  return Dir();
}

std::string PrivateTempPath(const std::string& name) {
  return PrivateTempDir() + "/" + name;
}
