#include "tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
