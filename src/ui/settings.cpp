#include "settings.h"

#include "settingsfile.h"

namespace {

constexpr std::size_t kFieldMax = 1023;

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
  store.Close();
}

bool Settings::Save() const {
  SettingsFile store;
  if (!store.Open(kSection)) return false;
  store.SetString("accessId", accessId);
  store.SetString("secretKey", secretKey);
  store.SetString("bucketName", bucketName);
  store.SetInt("combinebucketname", combinebucketname);
  store.SetInt("encryptNames", encryptNames);
  store.SetInt("encryptMeta", encryptMeta);
  store.SetString("encryptionKey", rememberKey ? encryptionKey : std::string());
  store.SetInt("rememberKey", rememberKey);
  // A passphrase in use makes the repository an encrypted one for good.
  store.SetInt("encrypted", encrypted || !encryptionKey.empty() ? 1 : 0);
  store.SetString("endpoint", endpoint);
  store.SetInt("verifyTls", verifyTls);
  return store.Close();
}

std::string Settings::BucketUsed() const {
  return combinebucketname ? accessId + "-" + bucketName : bucketName;
}

bool Settings::HasAccount() const {
  return !accessId.empty() && !secretKey.empty() && !bucketName.empty();
}

const std::vector<std::string>& Settings::Names() {
  static const std::vector<std::string> names = {
      "accessId",    "secretKey",   "bucketName",        "encryptionKey", "encryptNames",
      "encryptMeta", "rememberKey", "encrypted", "combinebucketname", "endpoint",      "verifyTls"};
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
  else return false;
  return true;
}

bool Settings::Set(const std::string& name, const std::string& value) {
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
