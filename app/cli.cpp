/*
 * Keeps one registry of commands, filled by CliRegistrar objects before main runs, and main hands
 * the words after the command to the entry whose name equals the first argument. Help prints the
 * entries sorted by name. CliTakeOption and CliTakeFlag remove the words they recognise from a
 * command's argument list, so the command can then check that only its positional arguments are
 * left.
 */
#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A function-local static is built on first use, so a registrar in another unit can add to it
// whatever the order of static initialisation.
std::vector<CliCommand>& Commands() {
  static std::vector<CliCommand> commands;
  return commands;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "orbisk-cli - read and write an Orbisk picture repository without the window\n\n"
               "usage: orbisk-cli COMMAND [ARGS]\n       orbisk-cli --version\n\ncommands:\n");
  // A copy: sorting it leaves the registry itself in registration order.
  auto cmds = Commands();
  std::sort(cmds.begin(), cmds.end(),
            [](const CliCommand& a, const CliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& c : cmds) std::fprintf(out, "  %s\n      %s\n", c.usage, c.summary);
  std::fprintf(out, "\nexit status: 0 success, 1 failure, 2 usage error\n");
}

}  // namespace

CliRegistrar::CliRegistrar(const CliCommand& cmd) { Commands().push_back(cmd); }

int CliUsage(const char* command) {
  for (const auto& c : Commands()) {
    if (std::strcmp(c.name, command) == 0) {
      std::fprintf(stderr, "usage: orbisk-cli %s\n", c.usage);
      return kCliUsage;
    }
  }
  std::fprintf(stderr, "orbisk-cli: unknown command '%s' (try --help)\n", command);
  return kCliUsage;
}

// Takes only the first match. Example: {"a","--p","f"} with name "--p" gives value "f", leaves
// {"a"} and returns true; {"a","--p"} leaves {"a"}, sets missingValue and returns false.
bool CliTakeOption(CliArgs& args, const std::string& name, std::string& value, bool& missingValue) {
  missingValue = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) {
      missingValue = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    value = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return false;
}

bool CliTakeFlag(CliArgs& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return kCliUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintHelp(stdout);
    return kCliOk;
  }
  if (command == "--version") {
    std::printf("orbisk-cli %s\n", ORBISK_VERSION);
    return kCliOk;
  }
  for (const auto& c : Commands()) {
    if (command == c.name) {
      CliArgs args(argv + 2, argv + argc);
      return c.run(args);
    }
  }
  std::fprintf(stderr, "orbisk-cli: unknown command '%s' (try --help)\n", command.c_str());
  return kCliUsage;
}
