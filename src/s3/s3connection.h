// One signed S3 REST request: create or delete a bucket, write, read or
// delete an object, or read one page of the bucket listing.
//
//   S3Connection con(kS3ReadObject, "photos", "obj/ab12", accessKey, secretKey);
//   int status = con.Perform();          // HTTP status or a negative code
//   std::string body;
//   con.GetBody(&body, nullptr);
//   const char* enc = con.MetaIn().Find("encryption");
//
// A connection serves exactly one Perform and belongs to one thread. Every
// request opens its own connection; nothing is retried here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "httpconnection.h"
#include "namevaluelist.h"
#include "network.h"

enum : int {
  kS3CreateBucket = 0,
  kS3DeleteBucket = 1,
  kS3WriteObject = 2,
  kS3ReadObject = 3,
  kS3ListBucket = 4,
  kS3DeleteObject = 5,
};

// "create_bucket", "delete_bucket", "write object", "read object",
// "read dir", "delete object"; "unknown" outside the table.
const char* S3OpName(int op);

// Local refusals, apart from the transport codes (-1..-18), the URL limit
// (-1001, or 0 from Perform) and kStatusTextTooLong (-1002):
// an endpoint text that names no usable host, port or scheme;
inline constexpr int kStatusBadEndpoint = -1010;
// a header value (credentials, metadata) holding CR, LF or another control
// byte, which would end its header line early and let the rest pass as
// headers of its own;
inline constexpr int kStatusBadHeaderText = -1011;
// a response body that does not fit the 32-bit body length.
inline constexpr int kStatusBodyTooLarge = -1012;
// an operation code outside the table.
inline constexpr int kStatusBadOperation = -1013;

// Where requests go: the URL's scheme and authority, and the "host" header.
struct S3Endpoint {
  bool https = true;
  std::string hostPort = "s3.amazonaws.com";  // "host" or "host:port"
};

// The service's own endpoint, used when no other is configured.
inline constexpr const char* kS3DefaultHost = "s3.amazonaws.com";

// Reads "host", "host:port", with an optional "http://" or "https://" in
// front (any letter case; https when there is none) and an optional "/" at
// the end. Blanks around it are ignored; an empty text is the service's own
// endpoint. Returns 0, kStatusTextTooLong (over 1023 bytes) or
// kStatusBadEndpoint (another scheme, a path, blanks inside, a port that is
// not 1 to 65535, no host); out is changed only on success.
[[nodiscard]] int ParseS3Endpoint(std::string_view text, S3Endpoint* out);

// The endpoint and TLS checks that new connections start with. The program
// sets them from its settings; both are thread-safe.
void SetDefaultS3Endpoint(const S3Endpoint& endpoint);
S3Endpoint DefaultS3Endpoint();

// Receives the trace lines of requests; null (the default) discards them.
using S3TraceHook = void (*)(const char* line);
void SetS3TraceHook(S3TraceHook hook);

// What Perform hands to the HTTP client, built before any connection.
struct PreparedRequest {
  std::string method;
  std::string resource;    // path and query, as on the request line and signed
  std::string url;         // scheme, authority and resource
  std::string headerText;  // "name: value\n" lines, signature last
};

// Splits the response headers: every header into headers (a repeated name
// keeps its first place and takes the last value), and each "x-amz-meta-"
// header (that prefix in any letter case) into meta under the rest of its
// name, as the server spelled it. A header without a value gets "".
void SplitResponseHeaders(const ResponseHead& head, HeaderList& headers, NameValueList& meta);

class S3Connection {
 public:
  // bucket, key and the credentials are copied; the key is not used by the
  // bucket operations and "read dir" (callers pass "none"). Text over 1023
  // bytes makes Perform return kStatusTextTooLong.
  S3Connection(int op, std::string_view bucket, std::string_view key, std::string_view accessKeyId,
                std::string_view secretKey);
  ~S3Connection();
  S3Connection(const S3Connection&) = delete;
  S3Connection& operator=(const S3Connection&) = delete;

  // Starts as DefaultS3Endpoint(); see ParseS3Endpoint.
  [[nodiscard]] int SetEndpoint(std::string_view endpoint);
  void SetEndpoint(const S3Endpoint& endpoint) { endpoint_ = endpoint; }
  const S3Endpoint& Endpoint() const { return endpoint_; }
  // Starts as DefaultTlsOptions().
  void SetTlsOptions(const TlsOptions& options) { tls_ = options; }

  // User metadata to send, name without the "x-amz-meta-" prefix. Every
  // entry becomes one header, so a name given twice goes out twice.
  NameValueList& MetaOut() { return metaOut_; }
  // Further request headers sent as given: conditions such as "If-Match".
  // Signed like the rest, so an "x-amz-" one is covered by the signature.
  NameValueList& HeadersOut() { return headersOut_; }
  // "read object" asks for the headers only (HEAD): existence, ETag and
  // Last-Modified without the payload.
  bool headOnly = false;
  // The body of "write object"; not owned, must outlive Perform.
  const void* uploadData = nullptr;
  int32_t uploadLength = -1;
  // "read dir" lists the keys after this one; empty for the first page.
  // At most 1023 bytes.
  std::string marker;
  // Bounds every wait of Perform: connect, TLS handshake, each send and each
  // wait for response data. A peer that accepts and then says nothing holds
  // a worker no longer than this.
  int timeoutSeconds = 300;

  // Signs and performs the request; blocks until the response is read to
  // its end, the connection fails or a wait of timeoutSeconds times out.
  // Returns the HTTP status, a negative transport code when no status line
  // arrived, 0 when the URL is 1024 bytes or longer, or a local refusal
  // (text over its limit, control bytes in a header) made before any
  // connection is opened.
  [[nodiscard]] int Perform();

  // Builds the signed request as Perform sends it. Returns 0, or the local
  // refusal Perform would return.
  [[nodiscard]] int BuildRequest(PreparedRequest* out);

  // The received body: a copy in *out when out is given, its length in
  // *length when that is given. Any number of calls.
  void GetBody(std::string* out, int32_t* length) const;
  const std::string& Body() const { return body_; }

  // After Perform: every response header, and the user metadata with its
  // prefix removed. Empty when no response arrived.
  const HeaderList& HeadersIn() const { return headersIn_; }
  const NameValueList& MetaIn() const { return metaIn_; }
  // The raw response record (status, state, byte count).
  const ResponseHead& Head() const { return head_; }

 private:
  static void CollectBody(LineBuffer* buf);
  int CheckFields() const;

  ResponseHead head_;
  int op_;
  std::string accessKeyId_;
  std::string secretKey_;
  std::string bucket_;
  S3Endpoint endpoint_;
  std::string key_;
  TlsOptions tls_;
  NameValueList metaOut_;
  NameValueList headersOut_;
  HeaderList headersIn_;
  NameValueList metaIn_;
  std::string body_;
  bool bodyTooLarge_ = false;
  bool performed_ = false;
};
