#include "s3requests.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>

#include "s3connection.h"
#include "repokeys.h"

namespace {

constexpr std::int64_t kErrorBodyMaxBytes = 1 << 20;

// Bucket requests name no object; the connection wants a key all the same.
constexpr const char kNoKey[] = "none";

// Each thread's own: the background workers run requests side by side, and
// each reports the code of its own failure.
thread_local std::string lastServiceCode;

// Every request passes its outcome through here, so the code of a refusal
// comes from the refusing response itself rather than from asking again.
int Noted(const S3Connection& con, int status) {
  lastServiceCode = status >= 300 ? ServiceErrorCode(con.Body()) : std::string();
  return status;
}

}  // namespace

std::string LastServiceErrorCode() { return lastServiceCode; }

std::string ServiceErrorCode(std::string_view body) {
  const auto open = body.find("<Code>");
  if (open == std::string_view::npos) return "";
  const auto start = open + 6;
  const auto close = body.find("</Code>", start);
  if (close == std::string_view::npos || close - start > 128) return "";
  std::string code(body.substr(start, close - start));
  // It is printed on terminals and in the log: nothing but a plain word.
  for (char c : code) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) return "";
  }
  return code;
}

int S3PutObject(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted) {
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return Noted(con, con.Perform());
}

int S3GetObject(const S3Account& account, std::string_view key, std::string* body, bool* markedEncrypted) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  int status = Noted(con, con.Perform());
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  return status;
}

int S3PutObjectFrom(const S3Account& account, std::string_view key, BodySource* source, bool markEncrypted) {
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.uploadSource = source;
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return Noted(con, con.Perform());
}

int S3GetObjectInto(const S3Account& account, std::string_view key, S3BodySink* sink) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  con.downloadSink = sink;
  // What the connection still keeps is an answer other than the object: an
  // error document, never large.
  con.maxBodyBytes = kErrorBodyMaxBytes;
  return Noted(con, con.Perform());
}

int S3ListPage(const S3Account& account, std::string_view marker, std::string* body) {
  S3Connection con(kS3ListBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  con.marker.assign(marker);
  int status = Noted(con, con.Perform());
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
  con.log = account.log;
  return Noted(con, con.Perform());
}

int S3CreateBucket(const S3Account& account) {
  S3Connection con(kS3CreateBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  return Noted(con, con.Perform());
}

int S3DeleteBucket(const S3Account& account) {
  S3Connection con(kS3DeleteBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.log = account.log;
  return Noted(con, con.Perform());
}
