/*
 * Keeps TS3Config's S3 account and passphrase settings in the parameter store section kSection,
 * and gives named text access to them. Load reads every value with its default, and Save writes
 * every value back, blanking the passphrase unless rememberKey is set. Names, IsSecret, Get and
 * Set share one set of ten names. Get renders the integer switches as decimal text, and Set
 * accepts only "0" or "1" for them and at most kFieldMax bytes for text. BucketUsed and HasAccount
 * read the fields as they stand.
 */
#include "s3config.h"

#include "kvparam.h"

namespace {

// Longest text Set accepts, in bytes: a 1024-byte value is refused and the field keeps its old
// text.
constexpr std::size_t kFieldMax = 1023;

}  // namespace

void TS3Config::Load() {
  TParamStore store;
  ParamOpen(kSection, store);  // a broken store serves the defaults below
  accessId = ParamGetString(store, "accessId", "");
  secretKey = ParamGetString(store, "secretKey", "");
  bucketName = ParamGetString(store, "bucketName", "pixmoor");
  encryptionKey = ParamGetString(store, "encryptionKey", "");
  encryptNames = ParamGetInt(store, "encryptNames", 1);
  encryptMeta = ParamGetInt(store, "encryptMeta", 0);
  rememberKey = ParamGetInt(store, "rememberKey", 0);
  combinebucketname = ParamGetInt(store, "combinebucketname", 1);
  endpoint = ParamGetString(store, "endpoint", "s3.amazonaws.com");
  verifyTls = ParamGetInt(store, "verifyTls", 1);
  ParamClose(store);
}

// Writes nothing and returns false when the section cannot be opened; otherwise the result is
// ParamClose's, and the individual ParamSet calls are not checked.
bool TS3Config::Save() const {
  TParamStore store;
  if (!ParamOpen(kSection, store)) return false;
  ParamSetString(store, "accessId", accessId);
  ParamSetString(store, "secretKey", secretKey);
  ParamSetString(store, "bucketName", bucketName);
  ParamSetInt(store, "combinebucketname", combinebucketname);
  ParamSetInt(store, "encryptNames", encryptNames);
  ParamSetInt(store, "encryptMeta", encryptMeta);
  // With rememberKey at 0 an empty passphrase is written over any stored one, while the in-memory
  // encryptionKey stays as it is.
  ParamSetString(store, "encryptionKey", rememberKey ? encryptionKey : std::string());
  ParamSetInt(store, "rememberKey", rememberKey);
  ParamSetString(store, "endpoint", endpoint);
  ParamSetInt(store, "verifyTls", verifyTls);
  return ParamClose(store);
}

std::string TS3Config::BucketUsed() const {
  // Any nonzero combinebucketname combines: accessId "AK1" with bucketName "pixmoor" gives
  // "AK1-pixmoor", and with it at 0 the result is just "pixmoor".
  return combinebucketname ? accessId + "-" + bucketName : bucketName;
}

bool TS3Config::HasAccount() const {
  // The endpoint and the passphrase do not count; all three of these must be non-empty.
  return !accessId.empty() && !secretKey.empty() && !bucketName.empty();
}

const std::vector<std::string>& TS3Config::Names() {
  // Built on the first call; these are the same ten names Get and Set recognise, so each name
  // listed here can be passed to Get.
  static const std::vector<std::string> names = {
      "accessId",    "secretKey",   "bucketName",        "encryptionKey", "encryptNames",
      "encryptMeta", "rememberKey", "combinebucketname", "endpoint",      "verifyTls"};
  return names;
}

bool TS3Config::IsSecret(const std::string& name) {
  // Unknown names return false like any other non-secret name.
  return name == "secretKey" || name == "encryptionKey";
}

// An unknown name returns false and leaves value untouched; a switch comes out as decimal text, so
// 1 gives "1".
bool TS3Config::Get(const std::string& name, std::string& value) const {
  if (name == "accessId") value = accessId;
  else if (name == "secretKey") value = secretKey;
  else if (name == "bucketName") value = bucketName;
  else if (name == "encryptionKey") value = encryptionKey;
  else if (name == "endpoint") value = endpoint;
  else if (name == "encryptNames") value = std::to_string(encryptNames);
  else if (name == "encryptMeta") value = std::to_string(encryptMeta);
  else if (name == "rememberKey") value = std::to_string(rememberKey);
  else if (name == "combinebucketname") value = std::to_string(combinebucketname);
  else if (name == "verifyTls") value = std::to_string(verifyTls);
  else return false;
  return true;
}

// Points text or flag at the named field first, so one check below serves every field of its kind;
// an unknown name or a refused value returns false and changes nothing.
bool TS3Config::Set(const std::string& name, const std::string& value) {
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
