// The settings' secrets in a real keyring daemon. This binary runs only
// under scripts/with-keyring.sh, in a private D-Bus session with a GNOME
// keyring of its own, never the user's; each ctest entry picks the cases
// that fit the keyring it starts (see the CMakeLists beside this file):
//
//   KeyringUnlocked*   an unlocked login keyring
//   KeyringLocked*     a secret service whose stores are all refused
//   KeyringMissing*    a session bus without a secret service
//   KeyringFrozen*     a secret service that stops answering
//   KeyringCliRepo*    orbisk-cli against the local S3 server
//
// secret-tool reads and writes the entries beside the program, so what is
// checked is what the keyring holds, not what our own code says it wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accountdialog.h"
#include "s3env.h"
#include "secretstore.h"
#include "settings.h"
#include "support_cli.h"
#include "tempconfig.h"

namespace {

// Runs secret-tool with the arguments (no shell) and the input on its
// standard input; ok when it succeeded, with what it wrote.
struct ToolRun {
  bool ok = false;
  std::string out;
};

ToolRun SecretTool(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>("secret-tool")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("secret-tool", argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ToolRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// What the keyring holds under the program's entry, as another program
// sees it; "" and false when there is no such entry.
bool InKeyring(const std::string& name, const std::string& settingsFile, std::string* value = nullptr) {
  ToolRun r = SecretTool({"lookup", "server", "Orbisk", "user", KeyringEntryKey(name, settingsFile)});
  if (value != nullptr) *value = r.out;
  return r.ok;
}

// How many entries the keyring holds under that key (secret-tool prints a
// "label = " line for each).
int EntriesInKeyring(const std::string& name, const std::string& settingsFile) {
  const std::string out =
      SecretTool({"search", "--all", "server", "Orbisk", "user", KeyringEntryKey(name, settingsFile)}).out;
  int n = 0;
  for (std::size_t at = out.find("label = "); at != std::string::npos; at = out.find("label = ", at + 1)) ++n;
  return n;
}

void PutInKeyring(const std::string& name, const std::string& settingsFile, const std::string& value) {
  // The attributes of the keyring library's own entries, schema included, so
  // that this entry is the one it finds and replaces, not a second one.
  ASSERT_TRUE(SecretTool({"store", "--label=Orbisk", "xdg:schema", "org.qt.keychain", "server", "Orbisk", "user",
                          KeyringEntryKey(name, settingsFile), "type", "plaintext"},
                         value)
                  .ok);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The settings file of an earlier version: every secret in the file.
void WriteOldSettings(const TempConfigHome& home, const std::string& secretKey, const std::string& passphrase) {
  Settings fresh;
  fresh.Load();  // creates the directory and the file
  std::ofstream(home.SettingsFile()) << "[PIXMOOR]\naccessId=AKID\nsecretKey=" << secretKey
                                     << "\nbucketName=pics\nencryptionKey=" << passphrase
                                     << "\nrememberKey=1\nencrypted=1\n";
  chmod(home.SettingsFile().c_str(), 0600);
}

std::string DialogSentence() {
  AccountDialog dialog;
  auto* label = dialog.findChild<QLabel*>("secretsPlaceLabel");
  return label != nullptr ? label->text().toStdString() : "(no label)";
}

class SecretsTest : public ::testing::Test {
 protected:
  std::string File() const { return home_.SettingsFile(); }
  std::string FileText() const { return ReadText(File()); }
  // Both secrets are in the keyring as given, nowhere in the file, and a
  // fresh load finds them.
  void ExpectOnlyInKeyring(const std::string& secret, const std::string& pass) {
    const std::string text = FileText();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(pass), std::string::npos) << text;
    std::string kept;
    ASSERT_TRUE(InKeyring("secretKey", File(), &kept));
    EXPECT_EQ(kept, secret);
    ASSERT_TRUE(InKeyring("encryptionKey", File(), &kept));
    EXPECT_EQ(kept, pass);
    Settings r;
    r.Load();
    EXPECT_EQ(r.secretKey, secret);
    EXPECT_EQ(r.encryptionKey, pass);
  }
  clitest::CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return clitest::RunCli(args, {home_.Root(), input});
  }

  TempConfigHome home_;
};

// ---- an unlocked keyring ----

using KeyringUnlocked = SecretsTest;

TEST_F(KeyringUnlocked, SecretsGoToTheKeyringAndNotTheFile) {
  Settings c;
  c.Load();
  c.accessId = "AKID";
  c.secretKey = "se/cr+et=";
  c.encryptionKey = " pass phrase ";
  c.rememberKey = 1;
  ASSERT_TRUE(c.Save());
  EXPECT_TRUE(c.SecretInKeyring("secretKey"));
  EXPECT_TRUE(c.SecretInKeyring("encryptionKey"));

  const std::string text = FileText();
  EXPECT_NE(text.find("secretKey=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("encryptionKey=\n"), std::string::npos) << text;
  ExpectOnlyInKeyring("se/cr+et=", " pass phrase ");

  Settings r;
  r.Load();
  EXPECT_TRUE(r.SecretInKeyring("secretKey"));
  EXPECT_TRUE(r.HasAccount());
  EXPECT_EQ(DialogSentence(), "Secrets are kept in the desktop's keyring.");
}

TEST_F(KeyringUnlocked, FileSecretsMoveToTheKeyringAtTheNextSave) {
  WriteOldSettings(home_, "old-secret", "old-pass");
  Settings c;
  c.Load();
  EXPECT_EQ(c.secretKey, "old-secret");
  EXPECT_EQ(c.encryptionKey, "old-pass");
  EXPECT_FALSE(c.SecretInKeyring("secretKey"));  // still in the file until saved
  EXPECT_FALSE(InKeyring("secretKey", File()));
  ASSERT_TRUE(c.Save());

  EXPECT_NE(FileText().find("accessId=AKID\n"), std::string::npos) << FileText();
  ExpectOnlyInKeyring("old-secret", "old-pass");
}

// Only something that could not reach the keyring writes a secret into the
// file (an earlier version, a session without the desktop's bus, a hand
// edit), so that one is the newer.
TEST_F(KeyringUnlocked, FileSecretWinsOverTheKeyringsAndReplacesIt) {
  WriteOldSettings(home_, "from-the-file", "");
  PutInKeyring("secretKey", File(), "from-the-keyring");
  Settings c;
  c.Load();
  EXPECT_EQ(c.secretKey, "from-the-file");
  ASSERT_TRUE(c.Save());
  std::string kept;
  ASSERT_TRUE(InKeyring("secretKey", File(), &kept));
  EXPECT_EQ(kept, "from-the-file");
  EXPECT_EQ(EntriesInKeyring("secretKey", File()), 1);  // replaced, not added beside it
  EXPECT_EQ(FileText().find("from-the-file"), std::string::npos);
}

TEST_F(KeyringUnlocked, ForgottenSecretsLeaveTheKeyring) {
  Settings c;
  c.Load();
  c.accessId = "AKID";
  c.secretKey = "to-be-cleared";
  c.encryptionKey = "hush-hush";
  c.rememberKey = 1;
  ASSERT_TRUE(c.Save());
  ASSERT_TRUE(InKeyring("encryptionKey", File()));

  c.rememberKey = 0;  // unticking "remember"
  c.secretKey.clear();
  ASSERT_TRUE(c.Save());
  EXPECT_FALSE(InKeyring("encryptionKey", File()));
  EXPECT_FALSE(InKeyring("secretKey", File()));
  Settings r;
  r.Load();
  EXPECT_EQ(r.encryptionKey, "");
  EXPECT_EQ(r.secretKey, "");
  EXPECT_EQ(r.encrypted, 1);  // the next start asks for the passphrase

  // A passphrase left in the keyring while "remember" is off is not used.
  PutInKeyring("encryptionKey", File(), "stale");
  r.Load();
  EXPECT_EQ(r.encryptionKey, "");
}

TEST_F(KeyringUnlocked, EachSettingsFileHasEntriesOfItsOwn) {
  std::string firstFile;
  {
    Settings c;
    c.Load();
    c.secretKey = "first";
    ASSERT_TRUE(c.Save());
    firstFile = File();
  }
  {
    TempConfigHome other;
    Settings c;
    c.Load();
    c.secretKey = "second";
    ASSERT_TRUE(c.Save());
    Settings r;
    r.Load();
    EXPECT_EQ(r.secretKey, "second");
  }
  Settings r;
  r.Load();
  EXPECT_EQ(r.secretKey, "first");
  std::string kept;
  ASSERT_TRUE(InKeyring("secretKey", firstFile, &kept));
  EXPECT_EQ(kept, "first");
}

// A settings file deleted to start over does not get the old secrets back.
TEST_F(KeyringUnlocked, NewSettingsFileTakesNothingFromTheKeyring) {
  Settings c;
  c.Load();
  c.secretKey = "from-before";
  ASSERT_TRUE(c.Save());
  ASSERT_EQ(std::remove(File().c_str()), 0);
  Settings r;
  r.Load();
  EXPECT_EQ(r.secretKey, "");
}

TEST_F(KeyringUnlocked, SecretsComeBackByteForByte) {
  const std::string kValues[] = {"\xff\xfe not UTF-8 \x80", "gr\xc3\xbc\xc3\x9f" "e", std::string(1023, 'k')};
  for (const std::string& value : kValues) {
    SCOPED_TRACE(value.size());
    Settings c;
    c.Load();
    c.secretKey = value;
    ASSERT_TRUE(c.Save());
    ASSERT_TRUE(c.SecretInKeyring("secretKey"));
    Settings r;
    r.Load();
    EXPECT_EQ(r.secretKey, value);
  }
}

TEST_F(KeyringUnlocked, CliStoresIntoTheKeyringAndSaysSoWithoutTheSecret) {
  ASSERT_EQ(Cli({"config", "set", "accessId", "AKID"}).exitCode, 0);
  clitest::CliRun set = Cli({"config", "set", "secretKey", "-"}, "cli-secret\n");
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(FileText().find("cli-secret"), std::string::npos);
  std::string kept;
  ASSERT_TRUE(InKeyring("secretKey", File(), &kept));
  EXPECT_EQ(kept, "cli-secret");

  clitest::CliRun show = Cli({"config", "show"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("secretKey = ********\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("secretKey kept in = the desktop's keyring\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("encryptionKey kept in"), std::string::npos) << show.out;  // none set
  EXPECT_EQ(show.out.find("cli-secret"), std::string::npos) << show.out;
  clitest::CliRun get = Cli({"config", "get", "secretKey"});
  EXPECT_EQ(get.out, "******** (kept in the desktop's keyring)\n");
  EXPECT_EQ(Cli({"config", "get", "accessId"}).out, "AKID\n");
  EXPECT_EQ(Cli({"config", "get", "noSuchSetting"}).exitCode, 2);

  // What the program saved, the command line reads, and the other way round.
  Settings c;
  c.Load();
  EXPECT_EQ(c.secretKey, "cli-secret");
  c.secretKey = "window-secret";
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(EntriesInKeyring("secretKey", File()), 1);
  EXPECT_EQ(Cli({"config", "get", "secretKey"}).out, "******** (kept in the desktop's keyring)\n");
  ASSERT_TRUE(InKeyring("secretKey", File(), &kept));
  EXPECT_EQ(kept, "window-secret");
}

// ---- a keyring that refuses every store ----

using KeyringLocked = SecretsTest;

TEST_F(KeyringLocked, FileKeepsTheSecretWhenTheKeyringRefusesIt) {
  WriteOldSettings(home_, "only-copy", "only-pass");
  Settings c;
  c.Load();
  ASSERT_EQ(c.secretKey, "only-copy");
  c.bucketName = "changed";
  ASSERT_TRUE(c.Save());
  EXPECT_TRUE(KeyringGaveUp());  // it was asked and said no
  EXPECT_FALSE(c.SecretInKeyring("secretKey"));
  const std::string text = FileText();
  EXPECT_NE(text.find("secretKey=only-copy\n"), std::string::npos) << text;
  EXPECT_NE(text.find("encryptionKey=only-pass\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bucketName=changed\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Settings r;
  r.Load();
  EXPECT_EQ(r.secretKey, "only-copy");
  EXPECT_EQ(DialogSentence(), "Secrets are kept in the settings file " + File() + ", readable by you only.");
}

TEST_F(KeyringLocked, CliKeepsTheSecretInTheFileAndSaysWhy) {
  clitest::CliRun set = Cli({"config", "set", "secretKey", "-"}, "cli-secret\n");
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_NE(set.err.find("kept in the settings file"), std::string::npos) << set.err;
  EXPECT_NE(FileText().find("secretKey=cli-secret\n"), std::string::npos);
  EXPECT_EQ(Cli({"config", "get", "secretKey"}).out, "******** (kept in the settings file " + File() + ")\n");
}

// ---- a session bus without a secret service ----

using KeyringMissing = SecretsTest;

TEST_F(KeyringMissing, SettingsFileAsBefore) {
  Settings c;
  c.Load();
  c.secretKey = "in-the-file";
  c.encryptionKey = "pass";
  c.rememberKey = 1;
  ASSERT_TRUE(c.Save());
  EXPECT_FALSE(c.SecretInKeyring("secretKey"));
  EXPECT_NE(FileText().find("secretKey=in-the-file\n"), std::string::npos);
  EXPECT_NE(FileText().find("encryptionKey=pass\n"), std::string::npos);
  EXPECT_EQ(DialogSentence(), "Secrets are kept in the settings file " + File() + ", readable by you only.");
  clitest::CliRun show = Cli({"config", "show"});
  EXPECT_NE(show.out.find("secretKey kept in = the settings file " + File() + "\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("in-the-file"), std::string::npos) << show.out;
}

// ---- a secret service that stops answering ----

// The daemon is stopped, not gone: its name stays on the bus and requests
// wait for an answer that does not come. The save must still end, with the
// secret in the file, and later saves must not wait again.
using KeyringFrozen = SecretsTest;

TEST_F(KeyringFrozen, SaveEndsWithTheSecretInTheFile) {
  const char* pid = std::getenv("KEYRING_DAEMON_PID");
  ASSERT_NE(pid, nullptr) << "run under scripts/with-keyring.sh";
  const pid_t daemon = static_cast<pid_t>(std::atol(pid));
  Settings c;
  c.Load();
  c.secretKey = "frozen-out";
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  const bool saved = c.Save();
  EXPECT_FALSE(KeyringEnabled());
  c.secretKey = "second";
  const bool savedAgain = c.Save();
  (void)kill(daemon, SIGCONT);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(savedAgain);
  EXPECT_TRUE(KeyringGaveUp());
  EXPECT_NE(FileText().find("secretKey=second\n"), std::string::npos);
}

// ---- orbisk-cli opening the repository with the secrets in the keyring ----

class KeyringCliRepo : public SecretsTest {
 protected:
  void TearDown() override {
    if (!bucket_.empty()) (void)Cli({"destroy", "--yes"});
  }
  std::string bucket_;
};

TEST_F(KeyringCliRepo, CommandsReadTheSecretsFromTheKeyring) {
  ASSERT_S3_ENV();
  const auto& env = s3test::S3Env();
  bucket_ = s3test::UniqueBucket("keyring");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"accessId", env.accessKey},
           {"bucketName", bucket_},
           {"combinebucketname", "0"},
           {"endpoint", env.endpointHttp},
           {"rememberKey", "1"},
           {"encryptMeta", "1"}}) {
    ASSERT_EQ(Cli({"config", "set", name, value}).exitCode, 0) << name;
  }
  ASSERT_EQ(Cli({"config", "set", "secretKey", "-"}, env.secretKey + "\n").exitCode, 0);
  ASSERT_EQ(Cli({"config", "set", "encryptionKey", "-"}, "keyring passphrase\n").exitCode, 0);
  const std::string text = FileText();
  ASSERT_EQ(text.find(env.secretKey), std::string::npos) << text;
  ASSERT_EQ(text.find("keyring passphrase"), std::string::npos) << text;

  clitest::CliRun mk = Cli({"mkdir", "Root/Kept"});
  ASSERT_EQ(mk.exitCode, 0) << mk.err;
  clitest::CliRun folders = Cli({"folders"});
  ASSERT_EQ(folders.exitCode, 0) << folders.err;
  EXPECT_EQ(folders.out, "Root\n  Kept\n");
  // The folder tree is stored encrypted with the keyring's passphrase: with
  // another one given, it does not open.
  const std::string wrong = home_.Root() + "/wrong";
  std::ofstream(wrong) << "another passphrase\n";
  EXPECT_NE(Cli({"folders", "--passphrase-file", wrong}).exitCode, 0);
}

}  // namespace
