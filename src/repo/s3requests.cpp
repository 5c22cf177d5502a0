/*
 * Each request function builds an S3Connection for one operation on the account's bucket, sets its
 * options, performs it, pulls out what the caller asked for and drops the connection. Calls that
 * pass their result through Noted also store the service's error code in a thread-local string
 * that LastServiceErrorCode returns; the other calls leave the previous code in place.
 * ServiceErrorCode and ParseHttpDate are text helpers for the error documents and date headers the
 * requests receive.
 */
#include "s3requests.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "s3connection.h"
#include "repokeys.h"

namespace {

// 1 << 20 is 1,048,576 bytes: the most that S3GetObjectInto lets the connection keep of a response
// that is not handed to the sink.
constexpr std::int64_t kErrorBodyMaxBytes = 1 << 20;

// Bucket requests name no object; the connection wants a key all the same.
constexpr const char kNoKey[] = "none";

// Each thread's own: the background workers run requests side by side, and
// each reports the code of its own failure.
thread_local std::string lastServiceCode;

// Every request passes its outcome through here, so the code of a refusal
// comes from the refusing response itself rather than from asking again.
int Noted(const S3Connection& con, int status) {
  // Any status of 300 or more reads the code from the kept body: a 404 whose body holds
  // <Code>NoSuchKey</Code> stores "NoSuchKey". A success or a negative transport code clears it.
  lastServiceCode = status >= 300 ? ServiceErrorCode(con.Body()) : std::string();
  return status;
}

}  // namespace

std::string LastServiceErrorCode() { return lastServiceCode; }

std::string ServiceErrorCode(std::string_view body) {
  const auto open = body.find("<Code>");
  if (open == std::string_view::npos) return "";
  // 6 is the length of "<Code>"; if the closing tag is more than 128 bytes further on, nothing is
  // taken.
  const auto start = open + 6;
  const auto close = body.find("</Code>", start);
  if (close == std::string_view::npos || close - start > 128) return "";
  std::string code(body.substr(start, close - start));
  // It is printed on terminals and in the log: nothing but a plain word.
  for (char c : code) {
    // A single character outside letters, digits and '.' rejects the whole code; nothing is
    // trimmed.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) return "";
  }
  return code;
}

int S3PutObject(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted) {
  // uploadLength is an int32_t, so a body above 2,147,483,647 bytes gets kStatusBodyTooLarge
  // without any request being sent.
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.log = account.log;
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return Noted(con, con.Perform());
}

int S3PutObjectIf(const S3Account& account, std::string_view key, std::string_view body, bool markEncrypted,
                  std::string_view ifMatch, std::string* newEtag) {
  // Cleared first, so any outcome other than a 200 carrying an ETag leaves it empty.
  if (newEtag) newEtag->clear();
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  con.uploadData = body.data();
  con.uploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  // If-None-Match: * lets the write through only while no object exists under the key; If-Match
  // lets it through only while the stored ETag equals ifMatch.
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
  con.log = account.log;
  int status = Noted(con, con.Perform());
  // Filled whatever the status, so after a refusal body holds the error document.
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  if (etag) {
    // The ETag is reported only for a 200; any other status leaves etag empty.
    const char* value = status == 200 ? con.Head().Find("ETag") : nullptr;
    etag->assign(value ? value : "");
  }
  return status;
}

int S3HeadObjectTimes(const S3Account& account, std::string_view key, long long* lastModified,
                      long long* serviceNow) {
  S3Connection con(kS3ReadObject, account.bucket, key, account.accessKey, account.secretKey);
  con.headOnly = true;
  const int status = con.Perform();
  const char* modified = status == 200 ? con.Head().Find("Last-Modified") : nullptr;
  // Date is taken from any response with a status line, even a 404, so the service's clock is
  // known when the object is not; Last-Modified is taken only from a 200.
  const char* date = status > 0 ? con.Head().Find("Date") : nullptr;
  *lastModified = modified ? ParseHttpDate(modified) : 0;
  *serviceNow = date ? ParseHttpDate(date) : 0;
  return status;
}

int S3PutObjectFrom(const S3Account& account, std::string_view key, BodySource* source, bool markEncrypted) {
  S3Connection con(kS3WriteObject, account.bucket, key, account.accessKey, account.secretKey);
  // The connection reads the body from source while it sends; no length is set here.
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
  // Only keys that begin with prefix are listed, for example "name/" for the plain name records.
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
    // The header must be decimal digits to its end, within long long and not negative: "1234"
    // gives 1234, while "12x" or an empty value leaves -1.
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

int S3DeleteObjectIfUnmodifiedSince(const S3Account& account, std::string_view key, long long since) {
  S3Connection con(kS3DeleteObject, account.bucket, key, account.accessKey, account.secretKey);
  // RGW reads this condition as ISO 8601 time with fractions.
  std::tm tm{};
  // Converted as UTC, so since = 0 is written "1970-01-01T00:00:00.000Z"; those 24 characters fit
  // the 40-byte buffer.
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
  // Everything up to the comma, the weekday name, is skipped; a date without a comma gives 0.
  if (comma == std::string_view::npos) return 0;
  const std::string rest(text.substr(comma + 1));
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  // %3s reads at most three characters, so month's fourth byte stays the terminator; text after
  // the seconds, such as "GMT", is not read.
  if (std::sscanf(rest.c_str(), " %d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6) return 0;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) mon = i;
  // Month names match only in exact case; a second of 60 is allowed for a leap second, and years
  // before 1970 give 0.
  if (mon < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC: "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777.
  return static_cast<long long>(timegm(&tm));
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
