/*
 * Tests the settings store from the outside. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary directory, and some tests plant raw file text first. Each test then opens a
 * SettingsFile by name, reads or sets values and closes it. It checks the resulting file's bytes,
 * permission bits and the directory's entries directly. The fixture's helpers rebuild the expected
 * path under "config/Quennel" on their own, so a change to the store's layout shows up as a
 * failure here.
 */
#include "settingsfile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Points XDG_CONFIG_HOME at a fresh directory so no test touches the real
// settings of whoever runs the suite.
class ParamStoreTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of tmpl in place. The previous XDG_CONFIG_HOME is remembered so
  // TearDown can restore or unset it; otherwise later tests in the same process would resolve into
  // this test's deleted directory.
  void SetUp() override {
    char tmpl[] = "/tmp/settingsfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    // Removes the whole temporary tree, including every settings file and link the tests created
    // under it.
    std::string cmd = "rm -rf '" + root_ + "'";
    (void)std::system(cmd.c_str());
  }

  std::string Dir() const { return root_ + "/config/Quennel"; }
  std::string File() const { return Dir() + "/T.conf"; }

  std::string ReadFile() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& text) const {
    std::string cmd = "mkdir -p '" + Dir() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream out(File(), std::ios::binary);
    out << text;
  }
  // Masking with 07777 drops the file-type bits and keeps permissions plus setuid, setgid and
  // sticky. A missing path yields -1, which can never match an expected mode.
  static int Mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(ParamStoreTest, PathFollowsXdgConfigHome) {
  EXPECT_EQ(SettingsFilePath("PIXMOOR"), root_ + "/config/Quennel/PIXMOOR.conf");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const char* home = std::getenv("HOME");
  std::string oldHome = home ? home : "";
  // Overwrites the value SetUp installed; TearDown puts back the original either way.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(SettingsFilePath("PIXMOOR"), "/home/someone/.config/Quennel/PIXMOOR.conf");
  if (home) setenv("HOME", oldHome.c_str(), 1);
  else unsetenv("HOME");
  // Names that could leave the settings directory, and the empty name, give an empty path rather
  // than a file.
  EXPECT_EQ(SettingsFilePath("../evil"), "");
  EXPECT_EQ(SettingsFilePath(""), "");
}

TEST_F(ParamStoreTest, FirstOpenWritesDefaultsIntoPrivateFile) {
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  EXPECT_EQ(s.disposition, 1);
  EXPECT_EQ(s.GetString("name", "dflt"), "dflt");
  EXPECT_EQ(s.GetInt("count", 7), 7);
  ASSERT_TRUE(s.Close());

  EXPECT_EQ(Mode(File()), 0600);
  EXPECT_EQ(Mode(Dir()), 0700);
  // Defaults fetched on a newly created file are written back in the order they were asked for,
  // under a section named after the store.
  EXPECT_EQ(ReadFile(), "[T]\nname=dflt\ncount=7\n");

  SettingsFile again;
  ASSERT_TRUE(again.Open("T"));
  EXPECT_EQ(again.disposition, 2);
  EXPECT_EQ(again.GetInt("count", 1), 7);
  EXPECT_TRUE(again.Close());
}

TEST_F(ParamStoreTest, OpenAndCloseAloneLeaveAnEmptyFile) {
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  ASSERT_TRUE(s.Close());
  EXPECT_EQ(Mode(File()), 0600);
}

TEST_F(ParamStoreTest, MissingValueInExistingFileYieldsDefaultWithoutWriting) {
  WriteFile("[T]\nother=1\n");
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  EXPECT_EQ(s.GetString("name", "dflt"), "dflt");
  EXPECT_EQ(s.GetInt("count", 3), 3);
  ASSERT_TRUE(s.Close());
  // Unlike the first-open case, an existing file is left byte-for-byte unchanged when only
  // defaults were read.
  EXPECT_EQ(ReadFile(), "[T]\nother=1\n");
}

TEST_F(ParamStoreTest, StringsSurviveRoundTrip) {
  // Each value stresses the writer's escaping: edge whitespace, backslashes, line breaks, comment
  // and section leaders, tabs and non-ASCII bytes must all come back exactly.
  const std::string kValues[] = {
      "",         "plain",         "a=b=c",      " lead",        "trail ",   "  both\t",
      "in side",  "back\\slash",   "\\s literal", "new\nline",   "cr\rx",    "#not comment",
      ";nor this", "[section]",    "tab\tin",    "ünïcødé ✓",   "end\\",
  };
  {
    SettingsFile s;
    ASSERT_TRUE(s.Open("T"));
    for (std::size_t i = 0; i < std::size(kValues); ++i)
      s.SetString("v" + std::to_string(i), kValues[i]);
    ASSERT_TRUE(s.Close());
  }
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    SCOPED_TRACE(kValues[i]);
    EXPECT_EQ(s.GetString("v" + std::to_string(i), "missing"), kValues[i]);
  }
}

TEST_F(ParamStoreTest, ReadsHandEditedFiles) {
  // CRLF endings, comments, a foreign section, case-insensitive section and key names, and spaces
  // trimmed around both name and value. It also covers lines without '=' or with an empty name,
  // and a repeated key whose last value (43) wins.
  WriteFile(
      "; comment\r\n"
      "# another\r\n"
      "[Other]\r\n"
      "name=wrong section\r\n"
      "[t]\r\n"
      "  Name  =  spaced value  \r\n"
      "garbage line\r\n"
      "=no name\r\n"
      "count = 42\r\n"
      "count = 43\r\n");
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  EXPECT_EQ(s.GetString("name", "x"), "spaced value");
  EXPECT_EQ(s.GetString("NAME", "x"), "spaced value");
  EXPECT_EQ(s.GetInt("count", 0), 43);
}

TEST_F(ParamStoreTest, IntegersParseStrictly) {
  struct Case {
    const char* stored;
    int expected;
  };
  // 9 is the default returned when parsing fails: one past 2147483647 overflows, and trailing
  // junk, empty text, hex and an explicit plus sign are all rejected.
  const Case kCases[] = {
      {"0", 0}, {"1", 1}, {"-5", -5}, {"2147483647", 2147483647},
      {"2147483648", 9}, {"12x", 9}, {"", 9}, {"0x10", 9}, {"+1", 9},
  };
  std::string text = "[T]\n";
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    text += "i" + std::to_string(i) + "=" + kCases[i].stored + "\n";
  WriteFile(text);
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].stored);
    EXPECT_EQ(s.GetInt("i" + std::to_string(i), 9), kCases[i].expected);
  }
}

TEST_F(ParamStoreTest, OverlongStringIsRefusedNotCut) {
  // 1023 bytes is accepted whole; 1024 makes GetString return the default instead of a truncated
  // value.
  WriteFile("[T]\nfits=" + std::string(1023, 'a') + "\nlong=" + std::string(1024, 'b') + "\n");
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  EXPECT_EQ(s.GetString("fits", "d").size(), 1023u);
  EXPECT_EQ(s.GetString("long", "d"), "d");
}

TEST_F(ParamStoreTest, RewriteReplacesFileWholeAndPrivate) {
  WriteFile("[T]\nkeep=1\nchange=old\n");
  // Loosening the mode first proves Close sets 0600 itself rather than keeping the old mode.
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  s.SetString("change", "new");
  s.SetInt("added", 5);
  ASSERT_TRUE(s.Close());
  EXPECT_EQ(ReadFile(), "[T]\nkeep=1\nchange=new\nadded=5\n");
  EXPECT_EQ(Mode(File()), 0600);

  // No temporary file is left beside it.
  int entries = 0;
  DIR* d = opendir(Dir().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
  closedir(d);
  // Only T.conf may remain; a leftover temporary file from replacing the contents would make this
  // 2.
  EXPECT_EQ(entries, 1);
}

TEST_F(ParamStoreTest, LinkedFileIsUpdatedWhereItLives) {
  const std::string real = root_ + "/dotfiles.conf";
  std::ofstream(real) << "[T]\nold=1\n";
  ASSERT_EQ(std::system(("mkdir -p '" + Dir() + "'").c_str()), 0);
  // After Close, lstat shows the link itself still exists, while ReadFile follows it to the
  // target, which must hold the new value.
  ASSERT_EQ(symlink(real.c_str(), File().c_str()), 0);
  SettingsFile s;
  ASSERT_TRUE(s.Open("T"));
  s.SetInt("old", 2);
  ASSERT_TRUE(s.Close());
  struct stat st;
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(), "[T]\nold=2\n");
}

TEST_F(ParamStoreTest, UnusableStoreServesDefaultsAndWritesNothing) {
  // The config home is a plain file, so no directory can be made under it.
  std::ofstream(root_ + "/config") << "x";
  SettingsFile s;
  EXPECT_FALSE(s.Open("T"));
  EXPECT_EQ(s.GetString("name", "dflt"), "dflt");
  EXPECT_EQ(s.GetInt("count", 4), 4);
  s.SetInt("count", 5);
  EXPECT_EQ(s.GetInt("count", 4), 4);
  EXPECT_FALSE(s.Close());
}

}  // namespace
