// orbisk-cli's settings and repository commands where no server is needed:
// the settings file, usage errors, and failures before any answer arrives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support_cli.h"
#include "tempdir.h"

namespace {

using namespace clitest;

// Each test gets an empty settings home of its own, so settings written by one test never reach
// another.
class CliRepoLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static counter gives each test in the process a new directory name, e.g.
    // cli-repo-local-0 and then cli-repo-local-1. If the path already exists, mkdir fails and
    // ASSERT_EQ stops the test.
    static int counter = 0;
    home = PrivateTempPath("cli-repo-local-" + std::to_string(counter++));
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  }
  // The second member is empty here; SecretFromStandardInput puts the text to feed the program in
  // that place.
  CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, {home, ""}); }
  // Sets the four account settings in order. The first failing set ends the calling test, and the
  // streamed name tells which setting failed.
  void SetAccount(const std::string& endpoint) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"accessId", "AKID"}, {"secretKey", "very-secret"}, {"bucketName", "pics"}, {"endpoint", endpoint}}) {
      ASSERT_EQ(Cli({"config", "set", name, value}).exitCode, 0) << name;
    }
  }

  std::string home;
};

TEST_F(CliRepoLocal, ConfigShowMasksSecretsAndSetKeepsWhatItSays) {
  // The endpoint is the loopback discard port, so nothing in this test reaches a server.
  SetAccount("http://127.0.0.1:9");
  CliRun show = Cli({"config", "show"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("accessId = AKID\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("secretKey = ********\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("very-secret"), std::string::npos) << "secret shown";
  EXPECT_NE(show.out.find("encryptionKey = \n"), std::string::npos) << show.out;
  // The bucket shown is accessId and bucketName joined by a hyphen, so AKID and pics give
  // AKID-pics.
  EXPECT_NE(show.out.find("bucket used = AKID-pics\n"), std::string::npos) << show.out;

  // The program's file, private to the user.
  struct stat st {};
  ASSERT_EQ(stat((home + "/Quennel/PIXMOOR.conf").c_str(), &st), 0);
  // Only the permission bits are compared; 0600 means read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A passphrase that would not be kept is refused rather than dropped.
  EXPECT_EQ(Cli({"config", "set", "encryptionKey", "tulips"}).exitCode, 1);
  // Once rememberKey is 1, the same encryptionKey value that got exit 1 above is accepted.
  ASSERT_EQ(Cli({"config", "set", "rememberKey", "1"}).exitCode, 0);
  ASSERT_EQ(Cli({"config", "set", "encryptionKey", "tulips"}).exitCode, 0);
  show = Cli({"config", "show"});
  EXPECT_NE(show.out.find("encryptionKey = ********\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("tulips"), std::string::npos);
}

// A secret given as "-" comes from standard input, so it never stands on a
// command line that ps shows.
TEST_F(CliRepoLocal, SecretFromStandardInput) {
  const std::string file = home + "/Quennel/PIXMOOR.conf";
  struct Case {
    const char* label;
    std::string input;
    std::string stored;
  } cases[] = {
      {"line with LF", "from-stdin\nrest\n", "from-stdin"},
      {"line with CR LF", "windows-secret\r\n", "windows-secret"},
      {"no line end", "no-newline", "no-newline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Here the program gets c.input on its standard input. Only the first line, without its CR or
    // LF, is expected in the file.
    CliRun set = RunCli({"config", "set", "secretKey", "-"}, {home, c.input});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.err, "");  // no prompt when standard input is no terminal
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find(c.stored), std::string::npos) << text;
    // Checks that the dash itself was not written as the value.
    EXPECT_EQ(text.find("secretKey=-"), std::string::npos) << text;
  }
  // Other settings take "-" as it is.
  EXPECT_EQ(RunCli({"config", "set", "accessId", "-"}, {home, "ignored\n"}).exitCode, 0);
  EXPECT_NE(Cli({"config", "show"}).out.find("accessId = -\n"), std::string::npos);
}

TEST_F(CliRepoLocal, UsageErrorsExitWithTwoWhateverTheSettings) {
  // Each argument list is malformed, and every one must exit with 2 even though no account is set.
  const std::vector<std::vector<std::string>> kUsage = {
      {"config"},
      {"config", "frobnicate"},
      {"config", "set", "noSuchSetting", "1"},
      {"config", "set", "encryptNames", "yes"},
      {"folders", "extra"},
      {"mkdir"},
      {"ls", "Root", "Root/Trips"},
      {"ls", "--bogus"},
      {"get", "Root/a.jpg"},
      {"import", "Root"},
      {"rm"},
      {"destroy"},
      {"ls", "--passphrase-file"},
  };
  for (const auto& args : kUsage) {
    // Several lists share their first word, so the last argument labels the failure instead.
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Cli(args).exitCode, 2);
  }
}

TEST_F(CliRepoLocal, FailuresBeforeAnyAnswerNameTheirCause) {
  // With no account set, ls stops before any connection and names the settings it lacks.
  EXPECT_NE(Cli({"ls"}).err.find("accessId, secretKey and bucketName must be set"), std::string::npos);

  // Nothing listens on the discard port of the loopback address.
  SetAccount("http://127.0.0.1:9");
  CliRun refused = Cli({"ls"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("socket_fail_connect"), std::string::npos) << refused.err;

  // A passphrase file that does not exist gives exit 1, and the error names the file.
  CliRun noFile = Cli({"ls", "--passphrase-file", home + "/none.txt"});
  EXPECT_EQ(noFile.exitCode, 1);
  EXPECT_NE(noFile.err.find("none.txt"), std::string::npos) << noFile.err;

  // config set stores an endpoint with another scheme; folders then fails and quotes that
  // endpoint.
  ASSERT_EQ(Cli({"config", "set", "endpoint", "ftp://example.com"}).exitCode, 0);
  CliRun badEndpoint = Cli({"folders"});
  EXPECT_EQ(badEndpoint.exitCode, 1);
  EXPECT_NE(badEndpoint.err.find("endpoint 'ftp://example.com'"), std::string::npos) << badEndpoint.err;
}

}  // namespace
