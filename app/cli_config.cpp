// config show / config set: the program's own settings file, so a script can
// set up an account without the window.
#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <cstdio>
#include <string>

#include "cli.h"
#include "settings.h"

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

int ConfigShow() {
  Settings config;
  config.Load();
  for (const std::string& name : Settings::Names()) {
    std::string value;
    if (config.Get(name, value)) std::printf("%s = %s\n", name.c_str(), Shown(name, value).c_str());
  }
  std::printf("bucket used = %s\n", config.BucketUsed().c_str());
  return kCliOk;
}

int ConfigSet(const std::string& name, const std::string& value) {
  Settings config;
  config.Load();
  bool known = false;
  for (const std::string& n : Settings::Names()) known = known || n == name;
  if (!known) {
    std::fprintf(stderr, "orbisk-cli config: unknown setting '%s'\n", name.c_str());
    return kCliUsage;
  }
  if (!config.Set(name, value)) {
    std::fprintf(stderr, "orbisk-cli config: '%s' is not a valid value for %s\n", value.c_str(), name.c_str());
    return kCliUsage;
  }
  // The store keeps a passphrase only while "remember" is on; saying "set"
  // and then finding nothing stored would be worse than refusing.
  if (name == "encryptionKey" && !value.empty() && config.rememberKey == 0)
    return Fail("encryptionKey is stored only while rememberKey is 1 (orbisk-cli config set rememberKey 1)");
  if (!config.Save()) return Fail("the settings file could not be written");
  return kCliOk;
}

int RunConfig(const CliArgs& args) {
  if (args.size() == 1 && args[0] == "show") return ConfigShow();
  if (args.size() == 3 && args[0] == "set") return ConfigSet(args[1], args[2]);
  return CliUsage("config");
}

const CliRegistrar kConfig{{"config", "config show | config set NAME VALUE",
                             "show the settings (secrets masked) or change one of them", RunConfig}};

}  // namespace

#endif
