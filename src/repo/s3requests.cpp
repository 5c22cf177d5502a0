#include "s3requests.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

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

int S3PutObjectIf(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted,
                  std::string_view ifMatch, std::string* newEtag) {
  if (newEtag) newEtag->clear();
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  if (ifMatch.empty())
    con.HeadersOut().Append("If-None-Match", "*");
  else
    con.HeadersOut().Append("If-Match", ifMatch);
  const int status = con.Perform();
  if (newEtag && status == 200) {
    if (const char* etag = con.Head().Find("ETag")) newEtag->assign(etag);
  }
  return status;
}

int S3GetObject(const S3Account& account, std::string_view key, std::string* body, bool* markedEncrypted) {
  return S3GetObject(account, key, body, markedEncrypted, nullptr);
}

int S3GetObject(const S3Account& account, std::string_view key, std::string* body, bool* markedEncrypted,
                std::string* etag) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  if (etag) {
    const char* value = status == 200 ? con.Head().Find("ETag") : nullptr;
    etag->assign(value ? value : "");
  }
  return status;
}

int S3HeadObject(const S3Account& account, std::string_view key, long long* lastModified, long long* serviceNow) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  con.headOnly = true;
  const int status = con.Perform();
  const char* modified = status == 200 ? con.Head().Find("Last-Modified") : nullptr;
  const char* date = status > 0 ? con.Head().Find("Date") : nullptr;
  *lastModified = modified ? ParseHttpDate(modified) : 0;
  *serviceNow = date ? ParseHttpDate(date) : 0;
  return status;
}

int S3ListPage(const S3Account& account, std::string_view marker, std::string* body) {
  S3Connection con(kS3ListBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  con.marker.assign(marker);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  return status;
}

int S3DeleteObject(const S3Account& account, std::string_view key) {
  S3Connection con(kS3DeleteObject, account.bucket, key, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3DeleteObjectIfUnmodifiedSince(const S3Account& account, std::string_view key, long long since) {
  S3Connection con(kS3DeleteObject, account.bucket, key, account.accessKey, account.secretKey);
  // RGW reads this condition as ISO 8601 time with fractions.
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(since);
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  con.HeadersOut().Append("x-amz-delete-if-unmodified-since", text);
  return con.Perform();
}

long long ParseHttpDate(std::string_view text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return 0;
  const std::string rest(text.substr(comma + 1));
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  if (std::sscanf(rest.c_str(), " %d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6) return 0;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) mon = i;
  if (mon < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<long long>(timegm(&tm));
}

int S3CreateBucket(const S3Account& account) {
  S3Connection con(kS3CreateBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3DeleteBucket(const S3Account& account) {
  S3Connection con(kS3DeleteBucket, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}
