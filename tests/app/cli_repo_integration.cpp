// orbisk-cli's repository commands against the local S3 server, with the
// settings file in a private XDG_CONFIG_HOME, as a script would use them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support_cli.h"
#include "s3env.h"
#include "s3connection.h"
#include "s3requests.h"
#include "tempdir.h"
#include "network.h"

namespace {

using namespace clitest;

class CliRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    const auto& env = s3test::S3Env();
    static int counter = 0;
    home = PrivateTempPath("cli-repo-" + std::to_string(counter++));
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    bucket = s3test::UniqueBucket("cli");
    // The plain http endpoint: the CLI honours verifyTls but trusts only the
    // system's authorities, which do not know the local server's.
    ASSERT_EQ(ConfigureAccount(home, env.accessKey, env.secretKey, bucket, env.endpointHttp), "");
  }
  void TearDown() override {
    if (!bucket.empty()) (void)Cli({"destroy", "--yes"});
  }

  CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, {home, ""}); }

  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = home + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string home;
  std::string bucket;
};

TEST_F(CliRepo, FoldersImportListGetRemoveAndDestroy) {
  // Reading commands never create the bucket; mkdir does, as the program
  // does on connecting. A repository without a stored tree has only Root.
  CliRun folders = Cli({"folders"});
  EXPECT_EQ(folders.exitCode, 1);
  EXPECT_NE(folders.err.find("HTTP 404 NoSuchBucket"), std::string::npos) << folders.err;
  ASSERT_EQ(Cli({"mkdir", "Root"}).exitCode, 0);
  folders = Cli({"folders"});
  ASSERT_EQ(folders.exitCode, 0) << folders.err;
  EXPECT_EQ(folders.out, "Root\n");
  ASSERT_EQ(Cli({"mkdir", "Root/Trips/2007"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root/Album"}).exitCode, 0);
  // Folder paths compare without regard to case everywhere else (ls, import):
  // a differently typed existing parent must not become a second folder.
  ASSERT_EQ(Cli({"mkdir", "root/TRIPS/2008"}).exitCode, 0);
  folders = Cli({"folders"});
  EXPECT_EQ(folders.out, "Root\n  Album\n  Trips\n    2007\n    2008\n");
  EXPECT_EQ(Cli({"import", "root/trips/2008", Local("x.jpg", "\xff\xd8\xff x")}).exitCode, 0);

  std::string bytes = "\xff\xd8\xff";  // what a JPEG begins with; the rest is never decoded here
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 251));
  const std::string plainPic = Local("beach.jpg", bytes);
  const std::string plainPic2 = Local("dunes.jpg", "GIF89a" + bytes.substr(100));
  CliRun imp = Cli({"import", "Root/Trips/2007", plainPic, plainPic2});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  EXPECT_EQ(imp.out, "imported 2 of 2 files into Root/Trips/2007\n");

  CliRun ls = Cli({"ls", "Root/Trips/2007"});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  auto lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 2u) << ls.out;
  EXPECT_EQ(lines[0].rfind("beach.jpg\t", 0), 0u);
  EXPECT_EQ(lines[0].size(), std::string("beach.jpg\t").size() + 40) << lines[0];
  EXPECT_EQ(lines[1].rfind("dunes.jpg\t", 0), 0u);
  const std::string beachHash = lines[0].substr(lines[0].size() - 40);
  // -l asks each data object for its size and mark.
  CliRun longLs = Cli({"ls", "-l", "Root/Trips/2007"});
  ASSERT_EQ(longLs.exitCode, 0) << longLs.err;
  EXPECT_EQ(Lines(longLs.out), (std::vector<std::string>{lines[0] + "\t" + std::to_string(bytes.size()),
                                                          lines[1] + "\t" + std::to_string(6 + bytes.size() - 100)}))
      << "plain payloads marked [ENC]?";

  // A record whose data object is gone: ls reads only the listing and does
  // not notice; ls -l names the file and fails.
  S3Account account{bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey};
  ASSERT_TRUE(s3test::UseLocalS3(/*plainHttp=*/true));
  const std::string ghostHash(40, '7');
  ASSERT_EQ(S3PutObject(account, "name/Root/Trips/2007/ghost.jpg:" + ghostHash, "a", false), 200);
  ls = Cli({"ls", "Root/Trips/2007"});
  EXPECT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_EQ(Lines(ls.out).size(), 3u) << ls.out;
  longLs = Cli({"ls", "Root/Trips/2007", "-l"});
  EXPECT_EQ(longLs.exitCode, 1);
  EXPECT_NE(longLs.out.find("ghost.jpg\t" + ghostHash + "\t?\n"), std::string::npos) << longLs.out;
  const std::string server = s3test::S3Env().endpointHttp.substr(7);  // without "http://"
  EXPECT_NE(longLs.err.find("ghost.jpg: picture data: It is not on " + server + ". (HTTP 404)"), std::string::npos)
      << longLs.err;
  ASSERT_TRUE(S3Succeeded(S3DeleteObject(account, "name/Root/Trips/2007/ghost.jpg:" + ghostHash)));

  // Folders outside the tree are refused, whatever their case; known ones
  // compare without regard to it.
  CliRun notThere = Cli({"ls", "Root/Trips/1999"});
  EXPECT_EQ(notThere.exitCode, 1);
  EXPECT_EQ(notThere.out, "");
  EXPECT_NE(notThere.err.find("no folder Root/Trips/1999 in the folder tree"), std::string::npos) << notThere.err;
  EXPECT_EQ(Lines(Cli({"ls", "root/trips/2007"}).out), lines);

  const std::string out = home + "/out.jpg";
  CliRun get = Cli({"get", "Root/Trips/2007/beach.jpg", out});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(ReadFile(out), bytes);

  CliRun rm = Cli({"rm", "Root/Trips/2007/beach.jpg"});
  ASSERT_EQ(rm.exitCode, 0) << rm.err;
  ls = Cli({"ls", "Root/Trips/2007"});
  EXPECT_EQ(Lines(ls.out).size(), 1u) << ls.out;
  EXPECT_EQ(Cli({"get", "Root/Trips/2007/beach.jpg", out}).exitCode, 1);
  EXPECT_EQ(Cli({"rm", "Root/Trips/2007/nothing.jpg"}).exitCode, 1);

  EXPECT_EQ(Cli({"destroy"}).exitCode, 2) << "destroy without --yes";
  CliRun destroy = Cli({"destroy", "--yes"});
  EXPECT_EQ(destroy.exitCode, 0) << destroy.err;
  CliRun gone = Cli({"ls"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.err.find("HTTP 404 NoSuchBucket"), std::string::npos) << gone.err;
  bucket.clear();
}

TEST_F(CliRepo, EncryptedImportNeedsThePassphraseToListAndGet) {
  const std::string passFile = Local("pass.txt", "tulip bulbs\r\n");
  const std::string wrongFile = Local("wrong.txt", "daffodils\n");
  ASSERT_EQ(Cli({"config", "set", "encryptNames", "1"}).exitCode, 0);
  ASSERT_EQ(Cli({"config", "set", "encryptMeta", "1"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root/Secret", "--passphrase-file", passFile}).exitCode, 0);

  const std::string bytes = "GIF89a" + std::string(5000, '\x42');
  const std::string pic = Local("hidden.gif", bytes);
  CliRun imp = Cli({"import", "Root/Secret", pic, "--passphrase-file", passFile});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;

  // Stored with the names encrypted: no key shows the name.
  S3Account account{bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey, {}};
  ASSERT_TRUE(s3test::UseLocalS3(/*plainHttp=*/true));
  std::string listing;
  ASSERT_EQ(S3ListPage(account, "", &listing), 200);
  EXPECT_EQ(listing.find("hidden"), std::string::npos);
  EXPECT_EQ(listing.find("Secret"), std::string::npos);
  EXPECT_NE(listing.find("<Key>ename/"), std::string::npos);

  CliRun ls = Cli({"ls", "Root/Secret", "--passphrase-file", passFile});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  auto lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 1u) << ls.out;
  EXPECT_EQ(lines[0].rfind("hidden.gif\t", 0), 0u);
  EXPECT_EQ(lines[0].size(), std::string("hidden.gif\t").size() + 40) << lines[0];
  ls = Cli({"ls", "-l", "Root/Secret", "--passphrase-file", passFile});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 1u) << ls.out;
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "\t[ENC]");

  const std::string out = home + "/hidden.out";
  ASSERT_EQ(Cli({"get", "Root/Secret/hidden.gif", out, "--passphrase-file", passFile}).exitCode, 0);
  EXPECT_EQ(ReadFile(out), bytes);

  // Without the right passphrase the name stays hidden and is counted.
  CliRun wrong = Cli({"ls", "Root/Secret", "--passphrase-file", wrongFile});
  EXPECT_EQ(wrong.out, "Warning: Failed to decrypt 1 dir entries. Is your passphrase correct?\n");
  CliRun none = Cli({"ls", "Root/Secret"});
  EXPECT_EQ(none.out, "Warning: Failed to decrypt 1 dir entries. Is your passphrase correct?\n");
  // The folder tree is encrypted too; it is never rewritten unread.
  CliRun folders = Cli({"folders"});
  EXPECT_EQ(folders.exitCode, 1);
  EXPECT_EQ(Cli({"mkdir", "Root/Other"}).exitCode, 1);
  folders = Cli({"folders", "--passphrase-file", passFile});
  EXPECT_EQ(folders.out, "Root\n  Secret\n");
}

// Bytes changed in the bucket are reported as damage, never written out as
// the picture nor blamed on the passphrase; an encrypted name's payload is
// decrypted even when its marker was lost.
TEST_F(CliRepo, DamagedPicturesAreReportedAndNeverWrittenOut) {
  const std::string passFile = Local("pass.txt", "tulip bulbs\n");
  ASSERT_EQ(Cli({"config", "set", "encryptNames", "1"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root"}).exitCode, 0);
  const std::string bytes = "GIF89a" + std::string(5000, '\x42');
  ASSERT_EQ(Cli({"import", "Root", Local("plain.gif", bytes)}).exitCode, 0);
  ASSERT_EQ(Cli({"import", "Root", Local("secret.gif", bytes + "s"), "--passphrase-file", passFile}).exitCode, 0);
  CliRun ls = Cli({"ls", "Root", "--passphrase-file", passFile});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  const auto lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 2u) << ls.out;
  const std::string plainHash = lines[0].substr(lines[0].find('\t') + 1, 40);
  const std::string secretHash = lines[1].substr(lines[1].find('\t') + 1, 40);

  S3Account account{bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey};
  ASSERT_TRUE(s3test::UseLocalS3(/*plainHttp=*/true));
  std::string stored;
  bool marked = false;
  ASSERT_EQ(S3GetObject(account, "obj/" + secretHash, &stored, &marked), 200);
  const std::string encrypted = stored;
  stored[stored.size() / 2] ^= 0x01;
  ASSERT_EQ(S3PutObject(account, "obj/" + secretHash, stored, true), 200);
  ASSERT_EQ(S3PutObject(account, "obj/" + plainHash, bytes.substr(0, 2500), false), 200);

  const std::string out = home + "/out.gif";
  for (const char* name : {"Root/plain.gif", "Root/secret.gif"}) {
    SCOPED_TRACE(name);
    CliRun get = Cli({"get", name, out, "--passphrase-file", passFile});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_NE(get.err.find("damaged in storage or on the way"), std::string::npos) << get.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    // Nor a part of it under a temporary name.
    for (const auto& e : std::filesystem::directory_iterator(home))
      EXPECT_EQ(e.path().filename().string().rfind("out.gif", 0), std::string::npos) << e.path();
  }
  // ls reads the listing only: it lists the damaged picture without fetching it.
  ls = Cli({"ls", "Root", "--passphrase-file", passFile});
  EXPECT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_NE(ls.out.find("plain.gif"), std::string::npos) << ls.out;

  ASSERT_EQ(S3PutObject(account, "obj/" + secretHash, encrypted, false), 200);
  CliRun get = Cli({"get", "Root/secret.gif", out, "--passphrase-file", passFile});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(ReadFile(out), bytes + "s");
  // A folder tree stored plain that holds binary noise is damaged; no
  // passphrase is to blame.
  ASSERT_EQ(S3PutObject(account, "meta/folders", std::string("Root\r\n\x01\x02\x03garbage\0", 17), false), 200);
  CliRun folders = Cli({"folders", "--passphrase-file", passFile});
  EXPECT_EQ(folders.exitCode, 1);
  EXPECT_NE(folders.err.find("the stored folder tree is not text"), std::string::npos) << folders.err;
}

// Stored names reach the terminal escaped: an escape sequence cannot retitle
// or recolour it, a line end cannot forge a line of the listing.
TEST_F(CliRepo, ControlCharactersInNamesArePrintedEscaped) {
  ASSERT_EQ(Cli({"mkdir", "Root"}).exitCode, 0);
  CliRun imp = Cli({"import", "Root", Local("title\x1b]0;owned\x07.jpg", "\xff\xd8\xff one"),
                       Local("a.jpg\nforged.jpg", "\xff\xd8\xff two")});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  EXPECT_EQ(imp.err.find('\x1b'), std::string::npos) << imp.err;
  CliRun ls = Cli({"ls", "Root"});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  const auto lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 2u) << ls.out;
  EXPECT_EQ(lines[0].rfind("a.jpg\\nforged.jpg\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("title\\x1b]0;owned\\x07.jpg\t", 0), 0u) << lines[1];
  CliRun missing = Cli({"get", "Root/x\x1b[31m.jpg", home + "/x.jpg"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Root/x\\x1b[31m.jpg: no such file"), std::string::npos) << missing.err;
}

TEST_F(CliRepo, FailuresNameTheirCauseAndExitCodesTellThemApart) {
  const std::string pic = Local("a.jpg", "\xff\xd8\xff jpeg bytes");
  CliRun imp = Cli({"import", "Root", pic, home + "/missing.jpg"});
  EXPECT_EQ(imp.exitCode, 1);
  EXPECT_EQ(imp.out, "imported 1 of 2 files into Root\n1 not imported:\n  " + home +
                         "/missing.jpg \u2014 local file not found\n");
  EXPECT_NE(imp.err.find("missing.jpg: failed, local file not found"), std::string::npos) << imp.err;
  EXPECT_NE(imp.err.find("failed: " + home + "/missing.jpg"), std::string::npos) << imp.err;

  // Refused for its size, before a byte of it is read (a sparse file).
  const std::string huge = Local("huge.jpg", "\xff\xd8\xff");
  ASSERT_EQ(truncate(huge.c_str(), std::int64_t{1} << 31), 0);
  CliRun big = Cli({"import", "Root", huge});
  EXPECT_EQ(big.exitCode, 1);
  EXPECT_NE(big.err.find("huge.jpg: failed, local file of 2 GiB or more"), std::string::npos) << big.err;
  unlink(huge.c_str());

  EXPECT_EQ(Cli({"import", "Root/NotInTree", pic}).exitCode, 1);
  EXPECT_EQ(Cli({"mkdir", "Root/with:colon"}).exitCode, 1);

  ASSERT_EQ(Cli({"config", "set", "secretKey", "not-the-secret"}).exitCode, 0);
  CliRun denied = Cli({"ls"});
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_NE(denied.err.find("HTTP 403 SignatureDoesNotMatch"), std::string::npos) << denied.err;
  ASSERT_EQ(Cli({"config", "set", "secretKey", s3test::S3Env().secretKey}).exitCode, 0);

  // A TLS failure says why: the system's authorities do not know the local
  // server's, and a plain-HTTP port speaks no TLS at all.
  const std::string httpPort = s3test::S3Env().endpointHttp.substr(s3test::S3Env().endpointHttp.rfind(':'));
  const std::pair<std::string, std::string> kTls[] = {
      {s3test::S3Env().endpoint, "socket_fail_ssl_connect (unable to get local issuer certificate)"},
      {"https://127.0.0.1" + httpPort, "socket_fail_ssl_connect (wrong version number)"},
  };
  for (const auto& [endpoint, reason] : kTls) {
    ASSERT_EQ(Cli({"config", "set", "endpoint", endpoint}).exitCode, 0);
    CliRun tls = Cli({"ls"});
    EXPECT_EQ(tls.exitCode, 1);
    EXPECT_NE(tls.err.find(reason), std::string::npos) << tls.err;
  }
  ASSERT_EQ(Cli({"config", "set", "endpoint", s3test::S3Env().endpointHttp}).exitCode, 0);
}

// A passphrase is checked against what is stored before an import uses it:
// each kind of evidence refuses a wrong one, and no passphrase at all in an
// encrypted repository; --force takes it on purpose.
TEST_F(CliRepo, ImportChecksThePassphraseAgainstWhatIsStored) {
  const std::string right = Local("right.txt", "tulip bulbs\n"), wrong = Local("wrong.txt", "daffodils\n");
  const std::string pic = Local("p.jpg", "\xff\xd8\xff first"), pic2 = Local("q.jpg", "\xff\xd8\xff second");
  struct Case {
    const char* what;
    const char* encryptNames;
    const char* encryptMeta;
    const char* evidence;
  };
  const Case cases[] = {
      {"encrypted folder tree", "0", "1", "the folder tree"},
      {"encrypted names", "1", "0", "the encrypted names"},
      {"encrypted picture only", "0", "0", "a stored picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Cli({"config", "set", "encryptNames", c.encryptNames}).exitCode, 0);
    ASSERT_EQ(Cli({"config", "set", "encryptMeta", c.encryptMeta}).exitCode, 0);
    ASSERT_EQ(Cli({"mkdir", "Root/A", "--passphrase-file", right}).exitCode, 0);
    ASSERT_EQ(Cli({"import", "Root/A", pic, "--passphrase-file", right}).exitCode, 0);

    CliRun refused = Cli({"import", "Root/A", pic2, "--passphrase-file", wrong});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(std::string("This passphrase does not open the pictures already stored (") +
                               c.evidence + ")"),
              std::string::npos)
        << refused.err;
    CliRun clear = Cli({"import", "Root/A", pic2});
    EXPECT_EQ(clear.exitCode, 1);
    EXPECT_NE(clear.err.find("no passphrase is set"), std::string::npos) << clear.err;
    EXPECT_EQ(Cli({"import", "Root/A", pic2, "--passphrase-file", right}).exitCode, 0);
    ASSERT_EQ(Cli({"destroy", "--yes"}).exitCode, 0);
  }

  // On purpose: the picture goes in under the other passphrase, and its name
  // shows only as unreadable under the first one, where it can be deleted.
  ASSERT_EQ(Cli({"config", "set", "encryptNames", "1"}).exitCode, 0);
  ASSERT_EQ(Cli({"mkdir", "Root/A", "--passphrase-file", right}).exitCode, 0);
  ASSERT_EQ(Cli({"import", "Root/A", pic, "--passphrase-file", right}).exitCode, 0);
  ASSERT_EQ(Cli({"import", "Root/A", pic2, "--passphrase-file", wrong, "--force"}).exitCode, 0);
  CliRun unreadable = Cli({"ls", "--unreadable", "--passphrase-file", right});
  ASSERT_EQ(unreadable.exitCode, 0) << unreadable.err;
  const auto lines = Lines(unreadable.out);
  ASSERT_EQ(lines.size(), 1u) << unreadable.out;
  const std::string key = lines[0].substr(lines[0].find('\t') + 1);
  EXPECT_EQ(key.rfind("ename/", 0), 0u);
  ASSERT_EQ(Cli({"rm", key, "--passphrase-file", right}).exitCode, 0);
  EXPECT_EQ(Cli({"ls", "--unreadable", "--passphrase-file", right}).out, "");
  EXPECT_EQ(Lines(Cli({"ls", "Root/A", "--passphrase-file", right}).out).size(), 1u);
}

// Ten mkdir processes started at once: each exits 0 and each folder is in
// the stored tree afterwards.
// Files that could never be shown are refused before anything is uploaded,
// and the run ends with what was not imported and why.
TEST_F(CliRepo, ImportRefusesFilesThatAreNoPictures) {
  ASSERT_EQ(Cli({"mkdir", "Root/Mixed"}).exitCode, 0);
  const std::string empty = Local("empty.jpg", ""), notes = Local("notes.jpg", "shopping list\n");
  const std::string good = Local("good.jpg", "\xff\xd8\xff\xe0 picture");
  CliRun imp = Cli({"import", "Root/Mixed", empty, good, notes});
  EXPECT_EQ(imp.exitCode, 1);
  EXPECT_EQ(imp.out, "imported 1 of 3 files into Root/Mixed\n2 not imported:\n  " + empty +
                         " \u2014 empty file\n  " + notes + " \u2014 not a picture\n");
  const auto lines = Lines(Cli({"ls", "Root/Mixed"}).out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("good.jpg\t", 0), 0u);
}

TEST_F(CliRepo, TenMkdirsAtOnceKeepEveryFolder) {
  ASSERT_EQ(Cli({"mkdir", "Root"}).exitCode, 0);
  std::vector<std::thread> runs;
  std::vector<CliRun> results(10);
  for (int i = 0; i < 10; ++i)
    runs.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = Cli({"mkdir", "Root/F" + std::to_string(i)}); });
  for (auto& t : runs) t.join();
  for (const CliRun& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Cli({"folders"}).out,
            "Root\n  F0\n  F1\n  F2\n  F3\n  F4\n  F5\n  F6\n  F7\n  F8\n  F9\n");
}

// rm keeps a data object written within the last hour (another program may
// be storing the same picture); gc says what it removed and kept.
TEST_F(CliRepo, RmLeavesFreshDataForGc) {
  ASSERT_EQ(Cli({"mkdir", "Root/Same"}).exitCode, 0);
  ASSERT_EQ(Cli({"import", "Root/Same", Local("p05.jpg", "\xff\xd8\xff picture bytes")}).exitCode, 0);
  CliRun ls = Cli({"ls", "Root/Same"});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  ASSERT_EQ(Cli({"rm", "Root/Same/p05.jpg"}).exitCode, 0);
  EXPECT_EQ(Cli({"ls", "Root/Same"}).out, "");
  CliRun gc = Cli({"gc"});
  EXPECT_EQ(gc.exitCode, 0) << gc.err;
  EXPECT_EQ(gc.out, "removed 0 unused data objects; 1 kept for now (written within the last hour)\n");
  EXPECT_EQ(Cli({"gc", "extra"}).exitCode, 2);
}

}  // namespace

namespace {

using namespace clitest;

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Temporary names of a download must never stay behind.
bool HasPartFiles(const std::string& dir) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".part") != std::string::npos) return true;
  return false;
}

// get -r: the folder and its subfolders, decrypted, subfolders as
// subdirectories, a sibling that begins alike left out, a name already there
// numbered and the file there left alone, a hostile stored name replaced;
// then a damaged picture fails the run without stopping the others.
TEST_F(CliRepo, GetRecursiveWritesTheFolderWithItsSubfolders) {
  const std::string passFile = Local("pass.txt", "tulip bulbs\n");
  ASSERT_EQ(Cli({"config", "set", "encryptNames", "1"}).exitCode, 0);
  for (const char* folder : {"Root/Trip/Day2", "Root/Trip2"})
    ASSERT_EQ(Cli({"mkdir", folder, "--passphrase-file", passFile}).exitCode, 0);
  const std::string a = "\xff\xd8\xff a" + std::string(3000, 'a');
  const std::string b = "GIF89a b" + std::string(70000, 'b');
  const std::string c = "\xff\xd8\xff c";
  ASSERT_EQ(Cli({"import", "Root/Trip", Local("a.jpg", a), Local("b.gif", b), "--passphrase-file", passFile}).exitCode,
            0);
  ASSERT_EQ(Cli({"import", "root/trip/day2", Local("c.jpg", c), "--passphrase-file", passFile}).exitCode, 0);
  ASSERT_EQ(Cli({"import", "Root/Trip2", Local("x.jpg", "\xff\xd8\xff x"), "--passphrase-file", passFile}).exitCode, 0);
  CliRun ls = Cli({"ls", "Root/Trip", "--passphrase-file", passFile});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  const std::string hashA = Lines(ls.out).at(0).substr(6, 40);
  ls = Cli({"ls", "Root/Trip/Day2", "--passphrase-file", passFile});
  const std::string hashC = Lines(ls.out).at(0).substr(6, 40);

  // Another program stored a plain record named ".." for the same picture.
  S3Account account{bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey, {}};
  ASSERT_TRUE(s3test::UseLocalS3(/*plainHttp=*/true));
  ASSERT_EQ(S3PutObject(account, "name/Root/Trip/..:" + hashA, "", false), 200);

  const std::string dir = home + "/out";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::ofstream(dir + "/a.jpg") << "mine";
  CliRun get = Cli({"get", "-r", "Root/Trip", dir, "--passphrase-file", passFile});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(SortedLines(get.out), (std::vector<std::string>{dir + "/Day2/c.jpg", dir + "/a (2).jpg",
                                                             dir + "/b.gif", dir + "/unnamed"}));
  EXPECT_EQ(ReadFile(dir + "/a.jpg"), "mine");
  EXPECT_EQ(ReadFile(dir + "/a (2).jpg"), a);
  EXPECT_EQ(ReadFile(dir + "/b.gif"), b);
  EXPECT_EQ(ReadFile(dir + "/Day2/c.jpg"), c);
  EXPECT_EQ(ReadFile(dir + "/unnamed"), a);
  EXPECT_EQ(access((dir + "/x.jpg").c_str(), F_OK), -1);
  EXPECT_FALSE(HasPartFiles(dir));
  EXPECT_NE(get.err.find("Root/Trip/..: the stored name cannot be a file name here"), std::string::npos) << get.err;
  EXPECT_NE(get.err.find("wrote 4 of 4 files"), std::string::npos) << get.err;

  // Again into the same directory: nothing is overwritten, all numbered.
  get = Cli({"get", "-r", "Root/Trip", dir, "--passphrase-file", passFile});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(SortedLines(get.out), (std::vector<std::string>{dir + "/Day2/c (2).jpg", dir + "/a (3).jpg",
                                                             dir + "/b (2).gif", dir + "/unnamed (2)"}));

  // A damaged picture: reported, not written, and the run fails; the rest
  // is written all the same.
  std::string stored;
  bool marked = false;
  ASSERT_EQ(S3GetObject(account, "obj/" + hashC, &stored, &marked), 200);
  stored[stored.size() / 2] ^= 0x01;
  ASSERT_EQ(S3PutObject(account, "obj/" + hashC, stored, true), 200);
  const std::string dir2 = home + "/fresh/";  // made by get, as cp -r makes its target
  get = Cli({"get", "-r", "Root/Trip/", dir2, "--passphrase-file", passFile});
  EXPECT_EQ(get.exitCode, 1);
  // Failures name the file as stored (imported above under a lower-case path).
  EXPECT_NE(get.err.find("root/trip/day2/c.jpg: damaged in storage or on the way"), std::string::npos) << get.err;
  EXPECT_EQ(ReadFile(dir2 + "b.gif"), b);
  EXPECT_EQ(access((dir2 + "Day2/c.jpg").c_str(), F_OK), -1);
  EXPECT_FALSE(HasPartFiles(dir2));

  // A folder that is not there, and the usage that -r needs.
  get = Cli({"get", "-r", "Root/Nowhere", dir, "--passphrase-file", passFile});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_NE(get.err.find("no folder Root/Nowhere"), std::string::npos) << get.err;
  EXPECT_EQ(Cli({"get", "-r", "Root/Trip"}).exitCode, 2);
}

}  // namespace
