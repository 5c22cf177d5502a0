// Runs the built orbisk-cli as a script would, and reads back what it said.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tempdir.h"

namespace clitest {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // XDG_CONFIG_HOME of the run (where its settings file lives); empty keeps
  // the test's own environment.
  std::string configHome;
  // Fed on standard input, which ends after it.
  std::string stdinText;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard input, output and error all go through files, so the run can never
// block on a pipe that nobody reads.
inline CliRun RunCli(const std::vector<std::string>& args, const RunOptions& options = {}) {
  static std::atomic<unsigned> runs{0};
  const std::string bin = std::string(ORBISK_BIN_DIR) + "/orbisk-cli";
  const std::string base = PrivateTempPath("cli-run-" + std::to_string(runs++));
  const std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  std::ofstream(inPath, std::ios::binary) << options.stdinText;
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (!options.configHome.empty()) setenv("XDG_CONFIG_HOME", options.configHome.c_str(), 1);
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  for (const std::string* p : {&inPath, &outPath, &errPath}) unlink(p->c_str());
  return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Sets up the settings file under home for one account and bucket through
// `orbisk-cli config set`, as a user would. Empty when it worked, else what
// went wrong.
inline std::string ConfigureAccount(const std::string& home, const std::string& accessKey,
                                    const std::string& secretKey, const std::string& bucket,
                                    const std::string& endpoint) {
  const std::vector<std::pair<std::string, std::string>> values{{"accessId", accessKey},
                                                                {"secretKey", secretKey},
                                                                {"bucketName", bucket},
                                                                {"combinebucketname", "0"},
                                                                {"endpoint", endpoint}};
  for (const auto& [name, value] : values) {
    const CliRun r = RunCli({"config", "set", name, value}, {home, ""});
    if (r.exitCode != 0) return name + ": " + r.err;
  }
  return {};
}

}  // namespace clitest
