// Runs the built orbisk-cli with its settings in a private XDG_CONFIG_HOME,
// for the tests of the repository commands.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace clitest {

struct TRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFd(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Runs orbisk-cli with XDG_CONFIG_HOME = configHome. Standard error goes to a
// file so that neither pipe can fill while the other is read.
inline TRun RunCli(const std::string& configHome, const std::vector<std::string>& args) {
  const std::string bin = std::string(ORBISK_BIN_DIR) + "/orbisk-cli";
  const std::string errPath = configHome + "/stderr.txt";
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    dup2(out[1], STDOUT_FILENO);
    if (std::FILE* e = std::freopen(errPath.c_str(), "w", stderr); e == nullptr) _exit(126);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  TRun run;
  run.out = ReadFd(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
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

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace clitest
