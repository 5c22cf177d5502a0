// orbisk-cli: commands register themselves from their own files, so each
// command group stays in one unit.
#pragma once

#include <string>
#include <vector>

using CliArgs = std::vector<std::string>;

// Exit codes shared by every command.
constexpr int kCliOk = 0;
constexpr int kCliFail = 1;
constexpr int kCliUsage = 2;

struct CliCommand {
  const char* name;
  const char* usage;    // one line: "encrypt IN OUT --passphrase-file F"
  const char* summary;  // what it does, for --help
  int (*run)(const CliArgs& args);  // args exclude the command name
};

// Registers at static initialisation: `static CliRegistrar reg{{...}};`
struct CliRegistrar {
  explicit CliRegistrar(const CliCommand& cmd);
};

// Prints "usage: orbisk-cli <usage>" to stderr and returns kCliUsage.
int CliUsage(const char* command);

// Pulls "--name VALUE" out of args. Returns false when absent; sets
// missingValue when the option is the last word.
bool CliTakeOption(CliArgs& args, const std::string& name, std::string& value, bool& missingValue);
// Pulls a bare "--name" flag out of args.
bool CliTakeFlag(CliArgs& args, const std::string& name);
