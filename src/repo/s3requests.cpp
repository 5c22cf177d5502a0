#include "s3requests.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "s3connection.h"
#include "repokeys.h"

namespace {

// Bucket requests name no object; the connection wants a key all the same.
constexpr const char kNoKey[] = "none";

}  // namespace

int S3PutObject(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted) {
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return con.Perform();
}

int S3GetObject(const S3Account& account, std::string_view key, std::string* body, bool* markedEncrypted) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  return status;
}

int S3ListPage(const S3Account& account, std::string_view marker, std::string* body) {
  S3Connection con(kS3ListBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.marker.assign(marker);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  return status;
}

int S3ListPrefixPage(const S3Account& account, std::string_view prefix, std::string_view marker,
                     std::string* body) {
  S3Connection con(kS3ListBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.prefix.assign(prefix);
  con.marker.assign(marker);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  return status;
}

int S3HeadObject(const S3Account& account, std::string_view key, long long* length, bool* markedEncrypted) {
  S3Connection con(kS3HeadObject, account.bucket, key, account.accessKey, account.secretKey);
  int status = con.Perform();
  *length = -1;
  if (const char* text = con.HeadersIn().Find("Content-Length")) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && n >= 0) *length = n;
  }
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  return status;
}

int S3DeleteObject(const S3Account& account, std::string_view key) {
  S3Connection con(kS3DeleteObject, account.bucket, key, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3CreateBucket(const S3Account& account) {
  S3Connection con(kS3CreateBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3DeleteBucket(const S3Account& account) {
  S3Connection con(kS3DeleteBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}
