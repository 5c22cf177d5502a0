// The program's settings record, shared with orbisk-cli (so no Qt here).
#pragma once

#include <string>
#include <vector>

struct S3Endpoint;

// One per process. Field names are the value names in the settings file.
// The secret key and a remembered passphrase live in the desktop's keyring
// when one answers (secretstore.h), and in the settings file otherwise.
class Settings {
 public:
  std::string accessId;
  std::string secretKey;
  std::string bucketName = "pixmoor";
  std::string encryptionKey;  // empty: no encryption
  int encryptNames = 1;
  int encryptMeta = 0;
  int combinebucketname = 1;
  int rememberKey = 0;
  // This repository is encrypted: set whenever a passphrase is taken into
  // use, and kept when the passphrase itself is not remembered, so a start
  // without it asks instead of importing in the clear.
  int encrypted = 0;
  // Added for S3-compatible services; the defaults keep plain Amazon S3 with
  // certificate checks.
  std::string endpoint = "s3.amazonaws.com";
  int verifyTls = 1;
  // How requests are signed and routed: "v4" or "v2"; a region name or empty
  // for automatic; "auto", "path" or "virtual".
  std::string signature = "v4";
  std::string region;
  std::string addressing = "auto";

  // The settings file's section; tests and the demo launcher point
  // XDG_CONFIG_HOME elsewhere rather than changing this.
  static constexpr const char* kSection = "PIXMOOR";

  // Reads every value, falling back to its default. The first run (no file
  // yet) writes the full default set. A secret the file holds wins over the
  // keyring's: only something that could not reach the keyring puts one
  // there (an earlier version of the program, a session without the
  // desktop's bus such as ssh or cron, a hand edit), so it is the newer.
  void Load();
  // Writes every value. The passphrase is stored only when rememberKey is
  // set, so unticking "remember" erases a stored one. A secret goes into the
  // keyring when it answers, and leaves the file only once the keyring has
  // taken it; otherwise the file keeps it. False when the file could not be
  // written.
  bool Save() const;
  // Where Load found, or the last Save put, the secret "secretKey" or
  // "encryptionKey": true for the keyring, false for the settings file.
  bool SecretInKeyring(const std::string& name) const;

  // The bucket actually used: "accessId-bucketName" when combining.
  std::string BucketUsed() const;
  // Access id, secret key and bucket name are all present.
  bool HasAccount() const;
  // The endpoint, signature, region and addressing as the S3 layer takes
  // them. 0, or ParseS3Endpoint's refusal; kStatusBadEndpoint for a
  // signature, region or addressing word the file holds but that is unknown.
  [[nodiscard]] int RequestEndpoint(S3Endpoint* out) const;

  // Named access for scripting (orbisk-cli "config show/set"). Integer values
  // accept decimal text only. False for an unknown name or bad value.
  static const std::vector<std::string>& Names();
  static bool IsSecret(const std::string& name);
  bool Get(const std::string& name, std::string& value) const;
  bool Set(const std::string& name, const std::string& value);

 private:
  mutable bool secretKeyInKeyring_ = false;
  mutable bool encryptionKeyInKeyring_ = false;
};
