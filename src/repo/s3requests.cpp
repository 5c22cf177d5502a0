#include "s3requests.h"

#include <climits>

#include "s3connection.h"
#include "repokeys.h"

namespace {

// Bucket requests name no object; the connection wants a key all the same.
constexpr const char kNoKey[] = "none";


}  // namespace

int S3PutObject(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted) {
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return con.Perform();
}

int S3GetObject(const S3Account& account, std::string_view key, std::string* body, bool* markedEncrypted) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  int status = con.Perform();
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  return status;
}

int S3ListPage(const S3Account& account, std::string_view marker, std::string* body) {
  S3Connection con(kS3ListBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  con.marker.assign(marker);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  return status;
}

int S3DeleteObject(const S3Account& account, std::string_view key) {
  S3Connection con(kS3DeleteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  return con.Perform();
}

int S3CreateBucket(const S3Account& account) {
  S3Connection con(kS3CreateBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  return con.Perform();
}

int S3DeleteBucket(const S3Account& account) {
  S3Connection con(kS3DeleteBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  return con.Perform();
}
