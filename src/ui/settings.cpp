#include "settings.h"

#include "s3connection.h"
#include "secretstore.h"
#include "settingsfile.h"
#include "strutil.h"

namespace {

constexpr std::size_t kFieldMax = 1023;

// Fills an empty secret from the keyring. A fresh settings file (the first
// run, or one deleted to start over) takes nothing from the keyring: what
// is left there belongs to the settings that were thrown away.
void LoadSecret(const char* name, const SettingsFile& store, std::string& value, bool& inKeyring) {
  inKeyring = false;
  if (!value.empty() || store.disposition != 2 || !KeyringEnabled()) return;
  std::string kept;
  if (KeyringRead(name, store.path, &kept) != KeyringResult::kDone || kept.size() > kFieldMax) return;
  value = std::move(kept);
  inKeyring = true;
}

// What the file is to hold for a secret: nothing once the keyring has it,
// the secret itself when the keyring is missing or refused it.
std::string SaveSecret(const char* name, const std::string& path, const std::string& value, bool& inKeyring) {
  inKeyring = false;
  if (path.empty() || !KeyringEnabled()) return value;
  if (value.empty()) {
    (void)KeyringErase(name, path);
    return value;
  }
  if (KeyringWrite(name, path, value) != KeyringResult::kDone) return value;
  inKeyring = true;
  return std::string();
}

}  // namespace

void Settings::Load() {
  SettingsFile store;
  store.Open(kSection);  // a broken store serves the defaults below
  accessId = store.GetString("accessId", "");
  secretKey = store.GetString("secretKey", "");
  bucketName = store.GetString("bucketName", "pixmoor");
  encryptionKey = store.GetString("encryptionKey", "");
  encryptNames = store.GetInt("encryptNames", 1);
  encryptMeta = store.GetInt("encryptMeta", 0);
  rememberKey = store.GetInt("rememberKey", 0);
  encrypted = store.GetInt("encrypted", 0);
  combinebucketname = store.GetInt("combinebucketname", 1);
  endpoint = store.GetString("endpoint", "s3.amazonaws.com");
  verifyTls = store.GetInt("verifyTls", 1);
  signature = store.GetString("signature", "v4");
  region = store.GetString("region", "");
  addressing = store.GetString("addressing", "auto");
  store.Close();
  LoadSecret("secretKey", store, secretKey, secretKeyInKeyring_);
  encryptionKeyInKeyring_ = false;
  if (rememberKey) LoadSecret("encryptionKey", store, encryptionKey, encryptionKeyInKeyring_);
}

bool Settings::Save() const {
  // The keyring first: the file gives a secret up only after that, and a
  // slow keyring must not hold the file open.
  const std::string path = SettingsFilePath(kSection);
  const std::string secretInFile = SaveSecret("secretKey", path, secretKey, secretKeyInKeyring_);
  const std::string passphraseInFile =
      SaveSecret("encryptionKey", path, rememberKey ? encryptionKey : std::string(), encryptionKeyInKeyring_);
  SettingsFile store;
  if (!store.Open(kSection)) return false;
  store.SetString("accessId", accessId);
  store.SetString("secretKey", secretInFile);
  store.SetString("bucketName", bucketName);
  store.SetInt("combinebucketname", combinebucketname);
  store.SetInt("encryptNames", encryptNames);
  store.SetInt("encryptMeta", encryptMeta);
  store.SetString("encryptionKey", passphraseInFile);
  store.SetInt("rememberKey", rememberKey);
  // A passphrase in use makes the repository an encrypted one for good.
  store.SetInt("encrypted", encrypted || !encryptionKey.empty() ? 1 : 0);
  store.SetString("endpoint", endpoint);
  store.SetInt("verifyTls", verifyTls);
  store.SetString("signature", signature);
  store.SetString("region", region);
  store.SetString("addressing", addressing);
  return store.Close();
}

bool Settings::SecretInKeyring(const std::string& name) const {
  if (name == "secretKey") return secretKeyInKeyring_;
  if (name == "encryptionKey") return encryptionKeyInKeyring_;
  return false;
}

std::string Settings::BucketUsed() const {
  return combinebucketname ? accessId + "-" + bucketName : bucketName;
}

int Settings::RequestEndpoint(S3Endpoint* out) const {
  S3Endpoint parsed;
  if (int st = ParseS3Endpoint(endpoint, &parsed); st != 0) return st;
  if (!ParseSignatureName(signature, &parsed.signature) || !ParseAddressingName(addressing, &parsed.addressing) ||
      !ValidRegionName(Trim(region)))
    return kStatusBadEndpoint;
  parsed.region = Trim(region);
  *out = parsed;
  return 0;
}

bool Settings::HasAccount() const {
  return !accessId.empty() && !secretKey.empty() && !bucketName.empty();
}

const std::vector<std::string>& Settings::Names() {
  static const std::vector<std::string> names = {
      "accessId",    "secretKey",   "bucketName",        "encryptionKey", "encryptNames",
      "encryptMeta", "rememberKey", "encrypted", "combinebucketname", "endpoint",      "verifyTls",
      "signature",   "region",      "addressing"};
  return names;
}

bool Settings::IsSecret(const std::string& name) {
  return name == "secretKey" || name == "encryptionKey";
}

bool Settings::Get(const std::string& name, std::string& value) const {
  if (name == "accessId") value = accessId;
  else if (name == "secretKey") value = secretKey;
  else if (name == "bucketName") value = bucketName;
  else if (name == "encryptionKey") value = encryptionKey;
  else if (name == "endpoint") value = endpoint;
  else if (name == "encryptNames") value = std::to_string(encryptNames);
  else if (name == "encryptMeta") value = std::to_string(encryptMeta);
  else if (name == "rememberKey") value = std::to_string(rememberKey);
  else if (name == "encrypted") value = std::to_string(encrypted);
  else if (name == "combinebucketname") value = std::to_string(combinebucketname);
  else if (name == "verifyTls") value = std::to_string(verifyTls);
  else if (name == "signature") value = signature;
  else if (name == "region") value = region;
  else if (name == "addressing") value = addressing;
  else return false;
  return true;
}

bool Settings::Set(const std::string& name, const std::string& value) {
  // The request settings take only the words the S3 layer knows, stored in
  // lower case, so a typo shows here and not as a refused request later.
  int word = 0;
  if (name == "signature" || name == "addressing") {
    const bool known = name == "signature" ? ParseSignatureName(value, &word) : ParseAddressingName(value, &word);
    if (!known) return false;
    std::string lower(Trim(value));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.empty()) lower = name == "signature" ? "v4" : "auto";
    (name == "signature" ? signature : addressing) = lower;
    return true;
  }
  if (name == "region") {
    if (!ValidRegionName(Trim(value))) return false;
    region = Trim(value);
    return true;
  }
  std::string* text = nullptr;
  int* flag = nullptr;
  if (name == "accessId") text = &accessId;
  else if (name == "secretKey") text = &secretKey;
  else if (name == "bucketName") text = &bucketName;
  else if (name == "encryptionKey") text = &encryptionKey;
  else if (name == "endpoint") text = &endpoint;
  else if (name == "encryptNames") flag = &encryptNames;
  else if (name == "encryptMeta") flag = &encryptMeta;
  else if (name == "rememberKey") flag = &rememberKey;
  else if (name == "encrypted") flag = &encrypted;
  else if (name == "combinebucketname") flag = &combinebucketname;
  else if (name == "verifyTls") flag = &verifyTls;
  else return false;
  if (text) {
    if (value.size() > kFieldMax) return false;
    *text = value;
    return true;
  }
  // Every integer setting is a switch; anything but 0 or 1 is a typo.
  if (value != "0" && value != "1") return false;
  *flag = value == "1";
  return true;
}
