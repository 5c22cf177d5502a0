// config show / config set: the program's own settings file, so a script can
// set up an account without the window.
#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "secretstore.h"
#include "settings.h"
#include "settingsfile.h"

namespace {

int Fail(const std::string& reason) {
  std::fprintf(stderr, "orbisk-cli config: %s\n", reason.c_str());
  return kCliFail;
}

// A secret shows only whether it is set: the output of a script ends up in
// logs and terminals.
std::string Shown(const std::string& name, const std::string& value) {
  if (!Settings::IsSecret(name)) return value;
  return value.empty() ? "" : "********";
}

// Where a secret that is set is kept, in the words of the account dialog.
std::string Place(const Settings& config, const std::string& name) {
  if (config.SecretInKeyring(name)) return "the desktop's keyring";
  return "the settings file " + SettingsFilePath(Settings::kSection);
}

bool Known(const std::string& name) {
  for (const std::string& n : Settings::Names())
    if (n == name) return true;
  return false;
}

// Turns the terminal's echo off while it lives, so a secret typed in never
// shows on the screen; does nothing when standard input is no terminal.
class EchoOff {
 public:
  EchoOff() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool Active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

// One line of standard input without its line end (LF, or CR LF). A value
// on the command line would show in ps and in the shell's history.
bool ReadSecret(const std::string& name, std::string& value, std::string& error) {
  EchoOff echoOff;
  if (echoOff.Active()) {
    std::fprintf(stderr, "%s: ", name.c_str());
    std::fflush(stderr);
  }
  // Room for the longest value the store keeps and its line end; a longer
  // line is refused by the store, and the read never runs on for ever.
  constexpr std::size_t kLimit = 4096;
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("standard input: ") + std::strerror(errno);
      return false;
    }
    if (n == 0 || c == '\n') break;
    if (line.size() > kLimit) {
      error = "standard input: line too long for " + name;
      return false;
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  value = std::move(line);
  return true;
}

int ConfigShow() {
  Settings config;
  config.Load();
  for (const std::string& name : Settings::Names()) {
    std::string value;
    if (config.Get(name, value)) std::printf("%s = %s\n", name.c_str(), Shown(name, value).c_str());
  }
  std::printf("bucket used = %s\n", config.BucketUsed().c_str());
  for (const std::string& name : Settings::Names()) {
    std::string value;
    if (Settings::IsSecret(name) && config.Get(name, value) && !value.empty())
      std::printf("%s kept in = %s\n", name.c_str(), Place(config, name).c_str());
  }
  return kCliOk;
}

// One value, for a script; a secret is masked as in "show", with its place.
int ConfigGet(const std::string& name) {
  if (!Known(name)) {
    std::fprintf(stderr, "orbisk-cli config: unknown setting '%s'\n", name.c_str());
    return kCliUsage;
  }
  Settings config;
  config.Load();
  std::string value;
  config.Get(name, value);
  if (Settings::IsSecret(name) && !value.empty())
    std::printf("%s (kept in %s)\n", Shown(name, value).c_str(), Place(config, name).c_str());
  else
    std::printf("%s\n", Shown(name, value).c_str());
  return kCliOk;
}

int ConfigSet(const std::string& name, std::string value) {
  Settings config;
  config.Load();
  if (!Known(name)) {
    std::fprintf(stderr, "orbisk-cli config: unknown setting '%s'\n", name.c_str());
    return kCliUsage;
  }
  if (value == "-" && Settings::IsSecret(name)) {
    std::string error;
    if (!ReadSecret(name, value, error)) return Fail(error);
  }
  if (!config.Set(name, value)) {
    std::fprintf(stderr, "orbisk-cli config: '%s' is not a valid value for %s\n",
                 Settings::IsSecret(name) ? "(secret)" : value.c_str(), name.c_str());
    return kCliUsage;
  }
  // The store keeps a passphrase only while "remember" is on; saying "set"
  // and then finding nothing stored would be worse than refusing.
  if (name == "encryptionKey" && !value.empty() && config.rememberKey == 0)
    return Fail("encryptionKey is stored only while rememberKey is 1 (orbisk-cli config set rememberKey 1)");
  if (!config.Save()) return Fail("the settings file could not be written");
  // Said on standard error, so that a script reading the output sees no change.
  if (Settings::IsSecret(name) && !value.empty() && !config.SecretInKeyring(name) && KeyringGaveUp())
    std::fprintf(stderr, "orbisk-cli config: the keyring did not take %s; it is kept in the settings file\n",
                 name.c_str());
  return kCliOk;
}

int RunConfig(const CliArgs& args) {
  if (args.size() == 1 && args[0] == "show") return ConfigShow();
  if (args.size() == 2 && args[0] == "get") return ConfigGet(args[1]);
  if (args.size() == 3 && args[0] == "set") return ConfigSet(args[1], args[2]);
  return CliUsage("config");
}

const CliRegistrar kConfig{{"config", "config show | config get NAME | config set NAME VALUE",
                             "show the settings (secrets masked, with where they are kept), one of them, "
                             "or change one; a secret given as - is read from standard input and goes "
                             "into the desktop's keyring when there is one",
                             RunConfig}};

}  // namespace

#endif
