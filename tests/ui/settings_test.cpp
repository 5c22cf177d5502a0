/*
 * Checks the Settings type against a throwaway config home. A first Load writes every default to a
 * file readable only by its owner, Save and Load round-trip every field, and values missing from
 * the file fall back to defaults without being written back. A remembered passphrase leaves the
 * file once remembering is switched off. The derived values (the bucket in use and the request
 * endpoint) are checked, as is access by setting name with its validation. Also checked: where
 * secrets go when no keyring is available, the sentence the account dialog shows about that, and
 * how keyring entries are named.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <QLabel>

#include "accountdialog.h"
#include "s3connection.h"
#include "secretstore.h"
#include "settingsfile.h"
#include "tempconfig.h"

namespace {

class S3ConfigTest : public ::testing::Test {
 protected:
  // Each test gets its own home_, so File() points at a fresh settings file that no other test has
  // written.
  std::string File() const { return home_.SettingsFile(); }
  std::string ReadFile() const {
    std::ifstream in(File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Built before each test and destroyed after it, so Load and Save in one test never see another
  // test's file.
  TempConfigHome home_;
};

TEST_F(S3ConfigTest, FirstRunLoadsAndWritesAllDefaults) {
  Settings c;
  // Values set before Load show that Load replaces fields with defaults rather than keeping what
  // the object already held.
  c.accessId = "stale";
  c.encryptNames = 0;
  c.Load();
  EXPECT_EQ(c.accessId, "");
  EXPECT_EQ(c.secretKey, "");
  EXPECT_EQ(c.bucketName, "pixmoor");
  EXPECT_EQ(c.encryptionKey, "");
  EXPECT_EQ(c.encryptNames, 1);
  EXPECT_EQ(c.encryptMeta, 0);
  EXPECT_EQ(c.rememberKey, 0);
  EXPECT_EQ(c.combinebucketname, 1);
  EXPECT_EQ(c.endpoint, "s3.amazonaws.com");
  EXPECT_EQ(c.verifyTls, 1);
  EXPECT_EQ(c.signature, "v4");
  EXPECT_EQ(c.region, "");
  EXPECT_EQ(c.addressing, "auto");
  EXPECT_FALSE(c.HasAccount());

  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the secret key and possibly the
  // passphrase.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The exact text fixes the key order and shows the encrypted flag written as 0, though the test
  // never sets it.
  EXPECT_EQ(ReadFile(),
            "[PIXMOOR]\n"
            "accessId=\n"
            "secretKey=\n"
            "bucketName=pixmoor\n"
            "encryptionKey=\n"
            "encryptNames=1\n"
            "encryptMeta=0\n"
            "rememberKey=0\n"
            "encrypted=0\n"
            "combinebucketname=1\n"
            "endpoint=s3.amazonaws.com\n"
            "verifyTls=1\n"
            "signature=v4\n"
            "region=\n"
            "addressing=auto\n");
}

TEST_F(S3ConfigTest, SaveThenLoadRoundTrips) {
  Settings c;
  c.accessId = "AKID";
  // The slash, plus and equals here, and the leading and trailing spaces of the passphrase below,
  // must survive the key=value format unchanged.
  c.secretKey = "se/cr+et=";
  c.bucketName = "photos";
  c.encryptionKey = " pass phrase ";
  c.encryptNames = 0;
  c.encryptMeta = 1;
  c.rememberKey = 1;
  c.combinebucketname = 0;
  c.endpoint = "127.0.0.1:7480";
  c.verifyTls = 0;
  c.signature = "v2";
  c.region = "eu-west-1";
  c.addressing = "path";
  ASSERT_TRUE(c.Save());

  Settings r;
  r.Load();
  EXPECT_EQ(r.accessId, "AKID");
  EXPECT_EQ(r.secretKey, "se/cr+et=");
  EXPECT_EQ(r.bucketName, "photos");
  EXPECT_EQ(r.encryptionKey, " pass phrase ");
  EXPECT_EQ(r.encryptNames, 0);
  EXPECT_EQ(r.encryptMeta, 1);
  EXPECT_EQ(r.rememberKey, 1);
  EXPECT_EQ(r.combinebucketname, 0);
  EXPECT_EQ(r.endpoint, "127.0.0.1:7480");
  EXPECT_EQ(r.verifyTls, 0);
  EXPECT_EQ(r.signature, "v2");
  EXPECT_EQ(r.region, "eu-west-1");
  EXPECT_EQ(r.addressing, "path");
  EXPECT_TRUE(r.HasAccount());
}

TEST_F(S3ConfigTest, PassphraseIsStoredOnlyWhenRemembered) {
  Settings c;
  c.Load();
  c.encryptionKey = "hush-hush";
  c.rememberKey = 1;
  ASSERT_TRUE(c.Save());
  c.rememberKey = 0;
  ASSERT_TRUE(c.Save());  // unticking "remember" erases the stored one
  EXPECT_EQ(c.encryptionKey, "hush-hush");  // the running session keeps it

  Settings next;
  next.Load();
  EXPECT_EQ(next.encryptionKey, "");
  // The raw text is checked too, so the passphrase cannot be sitting under some other key.
  EXPECT_EQ(ReadFile().find("hush-hush"), std::string::npos);
  // What stays is that the repository is encrypted, so the next start asks.
  EXPECT_EQ(next.encrypted, 1);
}

TEST_F(S3ConfigTest, MissingValueYieldsDefaultAndIsNotWritten) {
  {
    Settings c;
    c.Load();  // creates the file
  }
  // Overwrites the file Load just created with only two keys, leaving every other key absent.
  std::ofstream(File()) << "[PIXMOOR]\naccessId=A\nencryptNames=0\n";
  Settings c;
  c.Load();
  EXPECT_EQ(c.accessId, "A");
  EXPECT_EQ(c.encryptNames, 0);
  EXPECT_EQ(c.bucketName, "pixmoor");
  EXPECT_EQ(c.endpoint, "s3.amazonaws.com");
  // Loading must not fill the absent keys back into the file; the text stays byte for byte as
  // written.
  EXPECT_EQ(ReadFile(), "[PIXMOOR]\naccessId=A\nencryptNames=0\n");
}

TEST(S3Config, BucketUsed) {
  struct Case {
    const char* id;
    const char* bucket;
    int combine;
    const char* used;
  };
  // The combined name is accessId, a hyphen, then bucketName; with combine 0 the bucket name is
  // used alone. An empty access id still gets the hyphen, giving -b.
  const Case kCases[] = {
      {"AKID", "pixmoor", 1, "AKID-pixmoor"},
      {"AKID", "pixmoor", 0, "pixmoor"},
      {"AkId", "MiXed", 1, "AkId-MiXed"},  // no case folding
      {"", "b", 1, "-b"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.used);
    Settings c;
    c.accessId = k.id;
    c.bucketName = k.bucket;
    c.combinebucketname = k.combine;
    EXPECT_EQ(c.BucketUsed(), k.used);
  }
}

TEST(S3Config, RequestEndpointCarriesSignatureRegionAndAddressing) {
  Settings c;
  c.endpoint = "http://127.0.0.1:7480";
  c.signature = "v2";
  c.region = "eu-west-1";
  c.addressing = "virtual";
  S3Endpoint ep;
  ASSERT_EQ(c.RequestEndpoint(&ep), 0);
  EXPECT_FALSE(ep.https);
  EXPECT_EQ(ep.hostPort, "127.0.0.1:7480");
  EXPECT_EQ(ep.signature, kSignatureV2);
  EXPECT_EQ(ep.region, "eu-west-1");
  EXPECT_EQ(ep.addressing, kAddressingVirtual);
  c.signature = "v9";  // written into the file by hand
  // An unknown signature makes the whole endpoint unusable instead of falling back to the default.
  EXPECT_EQ(c.RequestEndpoint(&ep), kStatusBadEndpoint);
}

TEST(S3Config, NamedAccess) {
  Settings c;
  // Every listed name must be readable through Get, which keeps Names() and Get in step.
  for (const auto& name : Settings::Names()) {
    std::string v;
    EXPECT_TRUE(c.Get(name, v)) << name;
  }
  EXPECT_TRUE(c.Set("endpoint", "localhost:8000"));
  EXPECT_EQ(c.endpoint, "localhost:8000");
  EXPECT_TRUE(c.Set("verifyTls", "0"));
  EXPECT_EQ(c.verifyTls, 0);

  struct WordCase {
    const char* name;
    const char* value;
    bool ok;
    const char* stored;
  };
  // The rows run in order on the same object, so a refused row expects the value left by the row
  // before it: v3 fails and v2 stays. Signature and addressing are lowercased. An empty signature
  // stores the default v4, while an empty region stays empty.
  const WordCase kWords[] = {
      {"signature", "V2", true, "v2"},         {"signature", "v3", false, "v2"},
      {"signature", "", true, "v4"},           {"addressing", "Virtual", true, "virtual"},
      {"addressing", "dns", false, "virtual"}, {"region", "eu-west-1", true, "eu-west-1"},
      {"region", "eu west", false, "eu-west-1"}, {"region", "", true, ""},
  };
  for (const auto& w : kWords) {
    SCOPED_TRACE(std::string(w.name) + "=" + w.value);
    EXPECT_EQ(c.Set(w.name, w.value), w.ok);
    std::string got;
    ASSERT_TRUE(c.Get(w.name, got));
    EXPECT_EQ(got, w.stored);
  }

  std::string v;
  EXPECT_FALSE(c.Get("nosuch", v));
  EXPECT_FALSE(c.Set("nosuch", "1"));
  // Flags accept only the digits 0 and 1.
  EXPECT_FALSE(c.Set("encryptNames", "yes"));
  EXPECT_FALSE(c.Set("encryptNames", "2"));
  // Values are limited to 1023 bytes, so 1024 is refused and 1023 accepted.
  EXPECT_FALSE(c.Set("accessId", std::string(1024, 'a')));
  EXPECT_TRUE(c.Set("accessId", std::string(1023, 'a')));
  EXPECT_TRUE(Settings::IsSecret("secretKey"));
  EXPECT_TRUE(Settings::IsSecret("encryptionKey"));
  EXPECT_FALSE(Settings::IsSecret("accessId"));
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv, since the pointer getenv returns may not stay
  // valid once the environment changes.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    // A null value means the variable must be absent for the scope, which differs from being set
    // to empty.
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  // Copying is deleted so that the destructor restores the variable exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept only as a pointer, so the name must outlive the object; every caller here passes a string
  // literal.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Without a keyring the secrets stay in the settings file as they always
// did, and nothing is asked of a keyring: with no session bus named, none
// is looked for (no D-Bus autolaunch, which could show up on a display or
// wait in a script); ORBISK_SECRETS=file switches the keyring off even with
// a bus. (The bus named here does not exist; it is never contacted.)
TEST_F(S3ConfigTest, WithoutAKeyringSecretsStayInTheFile) {
  struct Case {
    const char* label;
    const char* secrets;  // ORBISK_SECRETS
    const char* bus;      // DBUS_SESSION_BUS_ADDRESS
  };
  // The first two rows give no usable bus. The third names a bus but switches the keyring off with
  // ORBISK_SECRETS=file.
  const Case kCases[] = {
      {"no session bus", nullptr, nullptr},
      {"empty bus address", nullptr, ""},
      {"switched off", "file", "unix:path=/nonexistent/orbisk-test-bus"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.label);
    ScopedEnv secrets("ORBISK_SECRETS", k.secrets);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", k.bus);
    EXPECT_FALSE(KeyringEnabled());
    Settings c;
    c.Load();
    c.secretKey = "file-secret";
    c.encryptionKey = "file-pass";
    c.rememberKey = 1;
    ASSERT_TRUE(c.Save());
    EXPECT_FALSE(c.SecretInKeyring("secretKey"));
    EXPECT_FALSE(c.SecretInKeyring("encryptionKey"));
    EXPECT_NE(ReadFile().find("secretKey=file-secret\n"), std::string::npos);
    EXPECT_NE(ReadFile().find("encryptionKey=file-pass\n"), std::string::npos);
    Settings r;
    r.Load();
    EXPECT_EQ(r.secretKey, "file-secret");
    EXPECT_FALSE(KeyringGaveUp());  // never asked, so never failed
    // KeyringWorks, asked about this settings file, must also answer no under each environment.
    EXPECT_FALSE(KeyringWorks(File()));
  }
}

TEST_F(S3ConfigTest, AccountDialogSaysSecretsAreInTheSettingsFile) {
  AccountDialog dialog;
  // Looked up by object name, so renaming the label breaks this lookup.
  auto* label = dialog.findChild<QLabel*>("secretsPlaceLabel");
  ASSERT_NE(label, nullptr);
  // The sentence names the settings file by the full path File() returns.
  EXPECT_EQ(label->text().toStdString(), "Secrets are kept in the settings file " + File() + ", readable by you only.");
}

TEST(S3Config, SecretsPlaceSentence) {
  struct Case {
    const char* home;
    bool inKeyring;
    const char* path;
    const char* sentence;
  };
  // A path under HOME is shortened to ~ only when HOME is followed by a directory separator, so
  // /home/anna is not under /home/ann. A trailing slash on HOME still matches. When the secrets
  // are in the keyring, no path is mentioned.
  const Case kCases[] = {
      {"/home/ann", false, "/home/ann/.config/Quennel/PIXMOOR.conf",
       "Secrets are kept in the settings file ~/.config/Quennel/PIXMOOR.conf, readable by you only."},
      {"/home/ann/", false, "/home/ann/.config/Quennel/PIXMOOR.conf",
       "Secrets are kept in the settings file ~/.config/Quennel/PIXMOOR.conf, readable by you only."},
      {"/home/ann", false, "/home/anna/.config/Quennel/PIXMOOR.conf",  // only a whole directory is ~
       "Secrets are kept in the settings file /home/anna/.config/Quennel/PIXMOOR.conf, readable by you only."},
      {"/home/ann", false, "/srv/cfg/Quennel/PIXMOOR.conf",
       "Secrets are kept in the settings file /srv/cfg/Quennel/PIXMOOR.conf, readable by you only."},
      {"/home/ann", true, "/home/ann/.config/Quennel/PIXMOOR.conf", "Secrets are kept in the desktop's keyring."},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.path);
    // HOME is restored after each row by the ScopedEnv destructor.
    ScopedEnv home("HOME", k.home);
    EXPECT_EQ(SecretsPlaceSentence(k.inKeyring, k.path), k.sentence);
  }
}

TEST(S3Config, KeyringEntriesAreNamedPerValueAndSettingsFile) {
  // The key is the value name, a space, then the settings file path, so neither two settings files
  // nor two secrets ever share an entry.
  EXPECT_EQ(KeyringEntryKey("secretKey", "/home/ann/.config/Quennel/PIXMOOR.conf"),
            "secretKey /home/ann/.config/Quennel/PIXMOOR.conf");
  EXPECT_NE(KeyringEntryKey("secretKey", "/a/Quennel/PIXMOOR.conf"),
            KeyringEntryKey("secretKey", "/b/Quennel/PIXMOOR.conf"));
  EXPECT_NE(KeyringEntryKey("secretKey", "/a/Quennel/PIXMOOR.conf"),
            KeyringEntryKey("encryptionKey", "/a/Quennel/PIXMOOR.conf"));
}

}  // namespace
