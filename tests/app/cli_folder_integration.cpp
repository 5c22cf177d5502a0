// orbisk-cli rmdir against the local S3 server, with the settings file in a
// private XDG_CONFIG_HOME, as a script would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "s3env.h"
#include "support_cli.h"
#include "tempdir.h"

namespace {

using namespace clitest;

class CliFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    const auto& env = s3test::S3Env();
    static int counter = 0;
    home = PrivateTempPath("cli-folder-" + std::to_string(counter++));
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    bucket = s3test::UniqueBucket("rmdir");
    ASSERT_EQ(ConfigureAccount(home, env.accessKey, env.secretKey, bucket, env.endpointHttp), "");
  }
  void TearDown() override {
    if (!bucket.empty()) (void)Cli({"destroy", "--yes"});
  }

  CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, {home, ""}); }

  // Pictures the import header check takes, each with bytes of its own.
  std::vector<std::string> Pictures(const std::string& prefix, int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      const std::string path = home + "/" + prefix + std::to_string(i) + ".jpg";
      std::ofstream(path, std::ios::binary) << "\xff\xd8\xff " << prefix << i;
      paths.push_back(path);
    }
    return paths;
  }

  void Import(const std::string& folder, const std::vector<std::string>& files) {
    std::vector<std::string> args{"import", folder};
    args.insert(args.end(), files.begin(), files.end());
    CliRun r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string home;
  std::string bucket;
};

TEST_F(CliFolder, EmptyFolderGoesWithItsSubfolders) {
  ASSERT_EQ(Cli({"mkdir", "Root/Trips/2007"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root/Album"}).exitCode, 0);
  // Paths compare without regard to case, and a "/" at the end is no part.
  CliRun r = Cli({"rmdir", "root/TRIPS/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  Album\n");

  CliRun missing = Cli({"rmdir", "Root/Trips"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "orbisk-cli rmdir: There is no folder Root/Trips in the folder tree (orbisk-cli folders lists them).\n");
}

TEST_F(CliFolder, RootAndUsageMistakesAreRefusedWithoutAWrite) {
  ASSERT_EQ(Cli({"mkdir", "Root/Album"}).exitCode, 0);
  for (const char* root : {"Root", "root/"}) {
    SCOPED_TRACE(root);
    CliRun r = Cli({"rmdir", root});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the top folder of the tree and cannot be removed."), std::string::npos) << r.err;
  }
  EXPECT_EQ(Cli({"rmdir"}).exitCode, 2);
  EXPECT_EQ(Cli({"rmdir", "Root/Album", "Root/Other"}).exitCode, 2);
  EXPECT_EQ(Cli({"rmdir", "Root/Album", "--with-file"}).exitCode, 2);
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  Album\n");
}

// A folder with files is refused, naming how many its subfolders hold too;
// --with-files deletes them first. A sibling that merely begins alike keeps
// its picture.
TEST_F(CliFolder, FilesAreCountedAndDeletedOnlyWhenAskedFor) {
  ASSERT_EQ(Cli({"mkdir", "Root/Pics/Old"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root/Pics2"}).exitCode, 0);
  Import("Root/Pics", Pictures("a", 2));
  Import("Root/Pics/Old", Pictures("b", 1));
  Import("Root/Pics2", Pictures("c", 1));

  CliRun refused = Cli({"rmdir", "Root/Pics"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "orbisk-cli rmdir: Root/Pics holds 3 files (with its subfolders); add --with-files to "
                         "delete them with the folder.\n");
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  Pics\n    Old\n  Pics2\n");
  EXPECT_EQ(Lines(Cli({"ls", "Root/Pics"}).out).size(), 2u);

  CliRun one = Cli({"rmdir", "Root/Pics/Old"});
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_NE(one.err.find("Root/Pics/Old holds 1 file (with"), std::string::npos) << one.err;

  CliRun done = Cli({"rmdir", "--with-files", "Root/Pics"});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(done.out, "deleted 3 of 3 files\n");
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  Pics2\n");
  const std::vector<std::string> kept = Lines(Cli({"ls", "Root/Pics2"}).out);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(0, 6), "c0.jpg");
  // The names of the deleted files are gone from the bucket, not only from
  // the tree: a folder made again under the old name is empty.
  ASSERT_EQ(Cli({"mkdir", "Root/Pics/Old"}).exitCode, 0);
  EXPECT_EQ(Cli({"ls", "Root/Pics"}).out, "");
  EXPECT_EQ(Cli({"ls", "Root/Pics/Old"}).out, "");
}

// Without the passphrase the encrypted names cannot say which folder they are
// in: the folder is not taken for empty, and its pictures stay reachable.
TEST_F(CliFolder, NamesThatDoNotDecryptKeepTheFolder) {
  const std::string pass = home + "/pass.txt";
  std::ofstream(pass) << "tulip bulbs\n";
  ASSERT_EQ(Cli({"mkdir", "Root/Secret"}).exitCode, 0);
  std::vector<std::string> args{"import", "Root/Secret"};
  for (const auto& p : Pictures("s", 2)) args.push_back(p);
  args.insert(args.end(), {"--passphrase-file", pass});
  ASSERT_EQ(Cli(args).exitCode, 0);

  for (const bool withFiles : {false, true}) {
    SCOPED_TRACE(withFiles);
    std::vector<std::string> rmdir{"rmdir", "Root/Secret"};
    if (withFiles) rmdir.push_back("--with-files");
    CliRun r = Cli(rmdir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2 file names do not decrypt with this passphrase"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  Secret\n");
  EXPECT_EQ(Lines(Cli({"ls", "Root/Secret", "--passphrase-file", pass}).out).size(), 2u);
  CliRun done = Cli({"rmdir", "Root/Secret", "--with-files", "--passphrase-file", pass});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(Cli({"folders"}).out, "Root\n");
}

// Folders other programs add while a folder is removed stay: the tree is
// written only over the one rmdir read, and merged otherwise.
TEST_F(CliFolder, FoldersMadeMeanwhileElsewhereStay) {
  ASSERT_EQ(Cli({"mkdir", "Root/Gone"}).exitCode, 0);
  Import("Root/Gone", Pictures("g", 12));
  std::vector<std::thread> runs;
  std::vector<CliRun> made(6);
  CliRun removed;
  runs.emplace_back([&] { removed = Cli({"rmdir", "Root/Gone", "--with-files"}); });
  for (int i = 0; i < 6; ++i)
    runs.emplace_back([&, i] { made[static_cast<std::size_t>(i)] = Cli({"mkdir", "Root/New" + std::to_string(i)}); });
  for (auto& t : runs) t.join();
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  for (const CliRun& r : made) EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Cli({"folders"}).out, "Root\n  New0\n  New1\n  New2\n  New3\n  New4\n  New5\n");
}

}  // namespace
