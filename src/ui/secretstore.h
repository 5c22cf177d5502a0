// The desktop's keyring (a Secret Service such as GNOME Keyring or KWallet)
// as the place for the settings' secrets: the S3 secret key and a remembered
// passphrase. Shared with orbisk-cli, so no Qt in this header.
//
// An entry belongs to one settings file: service "Orbisk", key
// "NAME SETTINGSFILE" (say "secretKey /home/ann/.config/Quennel/PIXMOOR.conf").
// A settings file holds one account, and a second set-up is a second file
// (another XDG_CONFIG_HOME), so keying by the file separates exactly what
// the program keeps apart. Keying by access key would not: the passphrase
// belongs to a bucket, and two set-ups may share an access key; and an
// edited access key would leave its old entry behind.
//
// The keyring is asked only when ORBISK_SECRETS is not "file" and
// DBUS_SESSION_BUS_ADDRESS names a session bus: without one the D-Bus
// libraries would try to start a bus themselves (autolaunch), which can
// pop up on an X display or wait in a script. Each request waits at most
// kKeyringTimeoutMs; once the keyring has failed or not answered, this
// process keeps its secrets in the settings file (a request that never
// returns would hold up every later one).
#pragma once

#include <string>

enum class KeyringResult {
  kDone,
  kNotFound,  // the keyring works but holds no such entry
  kFailed,    // no keyring, or it refused or did not answer
};

constexpr int kKeyringTimeoutMs = 10000;

// True while this process may still use the keyring: switched on, a session
// bus named, built with keyring support, and no failure yet.
bool KeyringEnabled();

// True once the keyring was asked in this process and failed or did not
// answer.
bool KeyringGaveUp();

// True when the keyring has answered (asking it once when nothing has been
// asked yet): where a secret saved now would go.
bool KeyringWorks(const std::string& settingsPath);

// The entry's key in the keyring.
std::string KeyringEntryKey(const std::string& name, const std::string& settingsPath);

// The value is bytes as given; it comes back byte for byte.
KeyringResult KeyringRead(const std::string& name, const std::string& settingsPath, std::string* value);
KeyringResult KeyringWrite(const std::string& name, const std::string& settingsPath, const std::string& value);
// kDone also when there was no such entry.
KeyringResult KeyringErase(const std::string& name, const std::string& settingsPath);

// The sentence that tells where secrets are kept: "Secrets are kept in the
// desktop's keyring." or "Secrets are kept in the settings file PATH,
// readable by you only." (the home directory shown as ~).
std::string SecretsPlaceSentence(bool inKeyring, const std::string& settingsPath);
// The same for the program's own settings file and keyring, as things stand
// (asking the keyring once when nothing has been asked of it yet).
std::string SecretsPlaceSentence();
