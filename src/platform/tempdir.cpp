#include "tempdir.h"

#include <cstdlib>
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
    }
  });
  return Dir();
}

std::string PrivateTempPath(const std::string& name) {
  return PrivateTempDir() + "/" + name;
}
