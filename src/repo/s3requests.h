// The repository's requests to the S3 service, one signed request each.
//
// Every operation of the listing, the file objects and the file manager goes
// through these few calls, so that each builds, performs and discards its own
// connection the same way. Statuses: the HTTP status, or a negative transport
// code when no status line arrived.
#pragma once

#include <string>
#include <string_view>

// Where requests go and who signs them: a snapshot taken when an operation
// starts, so a settings change midway cannot mix two accounts in one request.
struct S3Account {
  std::string bucket;
  std::string accessKey;
  std::string secretKey;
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
// The same, with the object's ETag as the service sent it (quotes and all).
[[nodiscard]] int S3GetObject(const S3Account& account, std::string_view key, std::string* body,
                              bool* markedEncrypted, std::string* etag);
// HEAD key: the object's Last-Modified and the service's own Date, both as
// seconds since 1970 (0 when missing or unreadable). Ages are measured
// against the service's clock, never this machine's.
[[nodiscard]] int S3HeadObject(const S3Account& account, std::string_view key, long long* lastModified,
                               long long* serviceNow);
// One page of the bucket listing (at most 1000 keys) after marker.
[[nodiscard]] int S3ListPage(const S3Account& account, std::string_view marker, std::string* body);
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
