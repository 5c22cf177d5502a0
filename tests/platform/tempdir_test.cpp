#include "tempdir.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

TEST(TempDir, PrivateToTheUser) {
  const std::string& dir = PrivateTempDir();
  ASSERT_FALSE(dir.empty());
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PrivateTempDir(), dir);  // made once
  EXPECT_EQ(PrivateTempPath("a.jpg"), dir + "/a.jpg");
}

// The decrypted pictures in the directory must not outlive a process that is
// killed. The child is this test program run afresh (a fork would share the
// parent's directory): it makes its directory under a base of our own,
// leaves a file there, and sends itself the signal.
TEST(TempDirChild, LeaveAFileAndSignal) {
  const char* signalText = std::getenv("ORBISK_TEMPDIR_SIGNAL");
  if (signalText == nullptr) GTEST_SKIP() << "run by TempDir.RemovedWhenKilled";
  const std::string path = PrivateTempPath("decode0.jpg");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("decrypted picture", f);
  std::fclose(f);
  ASSERT_EQ(mkdir(PrivateTempPath("sub").c_str(), 0700), 0);
  std::raise(std::atoi(signalText));
  std::_Exit(3);  // not reached when the signal ends the process
}

TEST(TempDir, RemovedWhenKilled) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string base = PrivateTempPath("killed-" + std::to_string(signal));
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TMPDIR", base.c_str(), 1);
      setenv("ORBISK_TEMPDIR_SIGNAL", std::to_string(signal).c_str(), 1);
      execl("/proc/self/exe", "test_platform", "--gtest_filter=TempDirChild.LeaveAFileAndSignal", nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    DIR* d = opendir(base.c_str());
    ASSERT_NE(d, nullptr);
    int left = 0;
    while (dirent* e = readdir(d)) left += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    EXPECT_EQ(left, 0);
  }
}
