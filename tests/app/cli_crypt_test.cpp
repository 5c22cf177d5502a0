/*
 * Runs the orbisk-cli binary through clitest::RunCli and checks its encrypt and decrypt commands
 * from outside. SetUp gives each test a fresh private directory, and the fixture's helpers write,
 * read and list files there. Encrypted output is compared byte for byte with PayloadCipher, so the
 * command and the library must produce the same format. Other tests pin the passphrase-file rules
 * and the exit codes: 0 on success, 1 for a refused run and 2 for a usage error. They also check
 * that a failed run leaves the directory exactly as it found it.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payloadcipher.h"
#include "strutil.h"
#include "support_cli.h"
#include "tempdir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using clitest::CliRun;

// Runs orbisk-cli with args, feeding stdinText on its standard input.
CliRun RunCli(const std::vector<std::string>& args, const std::string& stdinText = "") {
  return clitest::RunCli(args, {"", stdinText});
}

class CliCrypt : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it needs the writable buffer; a
    // fatal failure here makes gtest skip the test body.
    std::string tmpl = PrivateTempPath("cliXXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static void Write(const std::string& path, const std::string& text) {
    // Binary mode keeps "\r\n" exactly as written, which the passphrase tests rely on; an existing
    // file is truncated.
    std::ofstream(path, std::ios::binary) << text;
  }
  static void Write(const std::string& path, const Bytes& data) {
    Write(path, std::string(data.begin(), data.end()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        // Skipping names that begin with a dot drops "." and "..", and sorting makes two listings
        // comparable whatever order readdir returns.
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

Bytes Random(std::size_t n) {
  // Seeded by the length, so each size always gets the same bytes and a failure reproduces; an n
  // of 0 gives an empty vector.
  std::mt19937 rng(static_cast<unsigned>(n));
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST_F(CliCrypt, RoundTripMatchesLibraryFormat) {
  Write(Path("pass"), "a passphrase\n");
  const PayloadCipher cipher("a passphrase");
  // Sizes from empty to just past 16 bytes cover both edges of a 16-byte block, and 100000 covers
  // many blocks.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = Random(n);
    Write(Path("in"), plain);
    CliRun run = RunCli({"encrypt", Path("in"), Path("enc"), "--passphrase-file", Path("pass")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Bytes want;
    ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), want), kCipherOk);
    // The command's file must equal the library's output for the same passphrase, byte for byte.
    EXPECT_EQ(Read(Path("enc")), want);

    // Here the option comes before the positional arguments, so its place on the command line must
    // not matter.
    run = RunCli({"decrypt", "--passphrase-file", Path("pass"), Path("enc"), Path("out")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read(Path("out")), plain);
  }
}

TEST_F(CliCrypt, PassphraseIsFirstLineWithoutLineEnd) {
  // Under "abc" (the published digest check value), "hello" is stored as
  // this block, per openssl enc -aes-256-ecb -nopad.
  const std::string want = "053a5b5dfeece52fd919d899c02cb5b9";
  Write(Path("in"), "hello");
  // nullptr means the text goes into a passphrase file, and "-" means it is fed on standard input.
  // Every source must give the same block, so a "\n" or "\r\n" line end, a missing line end and
  // any later lines are all ignored.
  const std::pair<const char*, const char*> sources[] = {
      {"abc\n", nullptr}, {"abc\r\n", nullptr}, {"abc", nullptr}, {"abc\nsecond line\n", nullptr},
      {"abc\n", "-"},     {"abc", "-"},
  };
  for (const auto& [text, via] : sources) {
    SCOPED_TRACE(testing::Message() << (via ? "stdin " : "file ") << testing::PrintToString(std::string(text)));
    std::string passArg = via ? via : Path("pass");
    if (!via) Write(Path("pass"), text);
    const CliRun run =
        RunCli({"encrypt", Path("in"), Path("enc"), "--passphrase-file", passArg}, via ? text : "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes enc = Read(Path("enc"));
    // One 16-byte block is 32 hex digits; comparing in hex makes a mismatch readable.
    EXPECT_EQ(HexEncode(enc.data(), enc.size()), want);
  }
}

TEST_F(CliCrypt, FailedDecryptionWritesNothing) {
  Write(Path("right"), "right passphrase\n");
  Write(Path("wrong"), "wrong passphrase\n");
  Write(Path("in"), "a picture, say");
  ASSERT_EQ(RunCli({"encrypt", Path("in"), Path("enc"), "--passphrase-file", Path("right")}).exitCode, 0);
  const PayloadCipher wrong("wrong passphrase");
  Bytes probe;
  const Bytes enc = Read(Path("enc"));
  // A wrong key passes unnoticed about once in sixteen; this pair is refused.
  ASSERT_EQ(wrong.DecryptBuffer(enc.data(), enc.size(), probe), kCipherBadCount);
  // Fifteen bytes, one short of a 16-byte block; the command must report this as an invalid file
  // format.
  Write(Path("short"), std::string(15, 'x'));
  Write(Path("kept"), "old contents");

  struct Case {
    const char* what;
    std::string in, out, pass;
  };
  const Case cases[] = {
      {"wrong passphrase", Path("enc"), Path("out"), Path("wrong")},
      {"short input", Path("short"), Path("out"), Path("right")},
      {"existing OUT untouched", Path("enc"), Path("kept"), Path("wrong")},
      {"missing IN", Path("nothing"), Path("out"), Path("right")},
      {"missing passphrase file", Path("enc"), Path("out"), Path("nothing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the whole listing before and after catches the output file and any temporary file
    // left beside it.
    const auto before = Entries();
    const CliRun run = RunCli({"decrypt", c.in, c.out, "--passphrase-file", c.pass});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.err.empty());
    // The first newline must be the last character: a one-line reason such as "bad\n" has size 4
    // and its newline at index 3.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "reason must be one line: " << run.err;
    EXPECT_EQ(Entries(), before) << "a file was written";
  }
  // The case that named kept as OUT must have left its contents untouched.
  EXPECT_EQ(Read(Path("kept")), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
  EXPECT_NE(RunCli({"decrypt", Path("short"), Path("out"), "--passphrase-file", Path("right")}).err.find(
                "Invalid file format"),
            std::string::npos);
}

TEST_F(CliCrypt, PassphraseOutsideTheProgramsLimitsRefused) {
  Write(Path("in"), "x");
  // An empty first line is refused even when a later line has text. 1024 bytes are refused and
  // 1023 are accepted, so 1023 bytes is the longest passphrase.
  const std::pair<const char*, std::string> cases[] = {
      {"empty first line", "\nsecond line is not the passphrase\n"},
      {"1024 bytes", std::string(1024, 'p') + "\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    Write(Path("pass"), text);
    const CliRun run = RunCli({"encrypt", Path("in"), Path("enc"), "--passphrase-file", Path("pass")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(Exists(Path("enc")));
  }
  Write(Path("pass"), std::string(1023, 'p') + "\n");
  EXPECT_EQ(RunCli({"encrypt", Path("in"), Path("enc"), "--passphrase-file", Path("pass")}).exitCode, 0);
  // A source without end, read to its end, would never return.
  const CliRun endless = RunCli({"encrypt", Path("in"), Path("enc2"), "--passphrase-file", "/dev/zero"});
  // /dev/zero never yields a line end within the limit, so the run stops with exit 1 and writes
  // nothing.
  EXPECT_EQ(endless.exitCode, 1);
  EXPECT_FALSE(Exists(Path("enc2")));
}

TEST_F(CliCrypt, UsageErrors) {
  Write(Path("in"), "x");
  Write(Path("pass"), "p\n");
  // Each case is malformed: no arguments, no passphrase option, an option without its value, one
  // path short, one path too many, or an unknown option. All must exit 2 and mention the usage.
  const std::vector<std::vector<std::string>> cases = {
      {"encrypt"},
      {"encrypt", Path("in"), Path("out")},
      {"encrypt", Path("in"), Path("out"), "--passphrase-file"},
      {"decrypt", Path("in"), "--passphrase-file", Path("pass")},
      {"decrypt", Path("in"), Path("out"), Path("extra"), "--passphrase-file", Path("pass")},
      {"encrypt", Path("in"), Path("out"), "--passphrase-file", Path("pass"), "--force"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
  }
  // None of these runs may create OUT.
  EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(CliCrypt, HelpListsBothCommands) {
  const std::string out = Path("help");
  // --help writes to standard output; capture it through a shell redirect.
  const std::string cmd = std::string("'") + ORBISK_BIN_DIR + "/orbisk-cli' --help > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Bytes text = Read(out);
  const std::string help(text.begin(), text.end());
  EXPECT_NE(help.find("encrypt IN OUT --passphrase-file F"), std::string::npos) << help;
  EXPECT_NE(help.find("decrypt IN OUT --passphrase-file F"), std::string::npos) << help;
}

}  // namespace
