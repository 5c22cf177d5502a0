// The repository's requests to the S3 service, one signed request each.
//
// Every operation of the listing, the file objects and the file manager goes
// through these few calls, so that each builds, performs and discards its own
// connection the same way. Statuses: the HTTP status, or a negative transport
// code when no status line arrived.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class BodySource;
class S3BodySink;

// Where requests go and who signs them: a snapshot taken when an operation
// starts, so a settings change midway cannot mix two accounts in one request.
struct S3Account {
  std::string bucket;
  std::string accessKey;
  std::string secretKey;
  // Where the requests' own log lines go (retries, a region learnt); may be empty.
  std::function<void(const std::string&)> log;
};

// PUT key; with markEncrypted the object carries the "encryption" metadata pair.
[[nodiscard]] int S3PutObject(const S3Account& account, std::string_view key, std::string_view body,
                              bool markEncrypted);
// PUT key only when the stored object is still the one the caller read:
// ifMatch is its ETag, or empty when the caller found no object, which asks
// for the key to be still absent. 412 when that no longer holds. newEtag,
// when given, receives the ETag of the object written (empty if the service
// sent none).
[[nodiscard]] int S3PutObjectIf(const S3Account& account, std::string_view key, std::string_view body,
                                bool markEncrypted, std::string_view ifMatch, std::string* newEtag);
// GET key. markedEncrypted tells whether the response carried the
// "encryption" metadata pair (any value).
[[nodiscard]] int S3GetObject(const S3Account& account, std::string_view key, std::string* body,
                              bool* markedEncrypted);
// PUT key with a body read in pieces from source while it is sent.
[[nodiscard]] int S3PutObjectFrom(const S3Account& account, std::string_view key, BodySource* source,
                                  bool markEncrypted);
// GET key with the body of a 200 handed to sink in pieces; an error body
// still gives LastServiceErrorCode its code.
[[nodiscard]] int S3GetObjectInto(const S3Account& account, std::string_view key, S3BodySink* sink);
// The same, with the object's ETag as the service sent it (quotes and all).
[[nodiscard]] int S3GetObject(const S3Account& account, std::string_view key, std::string* body,
                              bool* markedEncrypted, std::string* etag);
// HEAD key: the object's Last-Modified and the service's own Date, both as
// seconds since 1970 (0 when missing or unreadable). Ages are measured
// against the service's clock, never this machine's.
[[nodiscard]] int S3HeadObjectTimes(const S3Account& account, std::string_view key, long long* lastModified,
                                    long long* serviceNow);
// One page of the bucket listing (at most 1000 keys) after marker.
[[nodiscard]] int S3ListPage(const S3Account& account, std::string_view marker, std::string* body);
// The same, of the keys that begin with prefix only.
[[nodiscard]] int S3ListPrefixPage(const S3Account& account, std::string_view prefix, std::string_view marker,
                                   std::string* body);
// HEAD key: the object's status, its Content-Length (-1 when missing) and
// whether it carries the "encryption" metadata pair; no body is read.
[[nodiscard]] int S3HeadObject(const S3Account& account, std::string_view key, long long* length,
                               bool* markedEncrypted);
[[nodiscard]] int S3DeleteObject(const S3Account& account, std::string_view key);
// DELETE key unless the object was written after the given time (seconds
// since 1970): 412 then. RGW checks this together with the deletion; a
// service that does not know the condition deletes unconditionally.
[[nodiscard]] int S3DeleteObjectIfUnmodifiedSince(const S3Account& account, std::string_view key,
                                                  long long since);
// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); 0
// when the text is not one.
long long ParseHttpDate(std::string_view text);
[[nodiscard]] int S3CreateBucket(const S3Account& account);
[[nodiscard]] int S3DeleteBucket(const S3Account& account);

inline bool S3Succeeded(int status) { return status == 200 || status == 204; }

// The service's error code ("NoSuchBucket", "SlowDown") from the error
// document of the last of these requests that this thread made, when the
// service refused it; empty after a success, a transport failure or a body
// without a code. Only letters, digits and dots are taken from the body.
std::string LastServiceErrorCode();

// The <Code> of an S3 error document, on the same terms.
std::string ServiceErrorCode(std::string_view body);
