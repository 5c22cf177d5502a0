/*
 * Thin wrappers that perform one TS3Connection request per call. Each builds a connection for its
 * operation and account, sets what the request needs, performs it and returns the status, reading
 * back the body and metadata where the call has them.
 */
#include "s3req.h"

#include <climits>

#include "s3io.h"
#include "s3keys.h"

namespace {

// Bucket requests name no object; the connection wants a key all the same.
constexpr const char kNoKey[] = "none";

}  // namespace

int S3PutObject(const TS3Account& account, std::string_view key, std::string_view body, bool markEncrypted) {
  // UploadLength is an int32_t, so a larger body gets kStatusBodyTooLarge before any connection is
  // built.
  if (body.size() > INT32_MAX) return kStatusBodyTooLarge;
  TS3Connection con(S3OP_WRITE_OBJECT, account.bucket, key, account.accessKey, account.secretKey);
  con.UploadData = body.data();
  con.UploadLength = static_cast<int32_t>(body.size());
  if (markEncrypted) con.MetaOut().Append(kEncryptionMetaKey, kEncryptionMetaValue);
  return con.Perform();
}

int S3GetObject(const TS3Account& account, std::string_view key, std::string* body, bool* markedEncrypted) {
  TS3Connection con(S3OP_READ_OBJECT, account.bucket, key, account.accessKey, account.secretKey);
  int status = con.Perform();
  // The body is read whatever the status, so an error document also reaches the caller.
  con.GetBody(body, nullptr);
  // Only the pair's presence counts; its value is not examined.
  *markedEncrypted = con.MetaIn().Find(kEncryptionMetaKey) != nullptr;
  return status;
}

int S3ListPage(const TS3Account& account, std::string_view marker, std::string* body) {
  TS3Connection con(S3OP_READ_DIR, account.bucket, kNoKey, account.accessKey, account.secretKey);
  // The marker is the key after which this page of the listing begins.
  con.Marker.assign(marker);
  int status = con.Perform();
  con.GetBody(body, nullptr);
  return status;
}

int S3DeleteObject(const TS3Account& account, std::string_view key) {
  TS3Connection con(S3OP_DELETE_OBJECT, account.bucket, key, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3CreateBucket(const TS3Account& account) {
  TS3Connection con(S3OP_CREATE_BUCKET, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}

int S3DeleteBucket(const TS3Account& account) {
  TS3Connection con(S3OP_DELETE_BUCKET, account.bucket, kNoKey, account.accessKey, account.secretKey);
  return con.Perform();
}
