// One signed S3 REST request: create or delete a bucket, write, read or
// delete an object, or read one page of the bucket listing.
//
//   S3Connection con(kS3ReadObject, "photos", "obj/ab12", accessKey, secretKey);
//   int status = con.Perform();          // HTTP status or a negative code
//   std::string body;
//   con.GetBody(&body, nullptr);
//   const char* enc = con.MetaIn().Find("encryption");
//
// A connection serves exactly one Perform and belongs to one thread. The
// HTTP layer reuses the thread's open connection to the same server. Passing
// faults (refused, reset or timed-out connections, 500/502/503/504, SlowDown,
// RequestTimeout, InternalError) are retried with backoff; see S3RetryPolicy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bodysource.h"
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
  kS3HeadObject = 6,
};

// "create_bucket", "delete_bucket", "write object", "read object",
// "read dir", "delete object", "head object"; "unknown" outside the table.
const char* S3OpName(int op);

// Local refusals, apart from the transport codes (-1..-18), the URL limit
// (-1001, or 0 from Perform) and kStatusTextTooLong (-1002):
// an endpoint text that names no usable host, port or scheme;
inline constexpr int kStatusBadEndpoint = -1010;
// a header value (credentials, metadata) holding CR, LF or another control
// byte, which would end its header line early and let the rest pass as
// headers of its own;
inline constexpr int kStatusBadHeaderText = -1011;
// a response body that does not fit the 32-bit body length, or is longer
// than maxBodyBytes.
inline constexpr int kStatusBodyTooLarge = -1012;
// an operation code outside the table.
inline constexpr int kStatusBadOperation = -1013;

// The most a "read dir" response may hold.
inline constexpr std::int64_t kListPageMaxBytes = 16 << 20;

// How requests are signed: Signature Version 4 (every service today) or the
// older Version 2 (kept for old services).
enum : int { kSignatureV4 = 0, kSignatureV2 = 1 };
// Where the bucket goes: automatic (in the host name for AWS when the bucket
// name allows it, in the path otherwise), always in the path, always in the
// host name.
enum : int { kAddressingAuto = 0, kAddressingPath = 1, kAddressingVirtual = 2 };

// "v4"/"v2" and "auto"/"path"/"virtual" (any letter case; empty is the
// default) into *out; false for anything else, *out unchanged.
bool ParseSignatureName(std::string_view text, int* out);
bool ParseAddressingName(std::string_view text, int* out);
// A region name: empty (automatic), or letters, digits and "-".
bool ValidRegionName(std::string_view text);

// Where requests go: the URL's scheme and authority, and the "host" header;
// how they are signed and where the bucket is named.
struct S3Endpoint {
  bool https = true;
  std::string hostPort = "s3.amazonaws.com";  // "host" or "host:port"
  int signature = kSignatureV4;
  // Empty: learnt from the service for AWS (once per SetDefaultS3Endpoint),
  // "us-east-1" elsewhere unless the service names another.
  std::string region;
  int addressing = kAddressingAuto;
};

// The service's own endpoint, used when no other is configured.
inline constexpr const char* kS3DefaultHost = "s3.amazonaws.com";

// Reads "host", "host:port", with an optional "http://" or "https://" in
// front (any letter case; https when there is none) and an optional "/" at
// the end. Blanks around it are ignored; an empty text is the service's own
// endpoint. Returns 0, kStatusTextTooLong (over 1023 bytes) or
// kStatusBadEndpoint (another scheme, a path, blanks inside, a port that is
// not 1 to 65535, no host); only out's scheme and host change, and only on
// success.
[[nodiscard]] int ParseS3Endpoint(std::string_view text, S3Endpoint* out);

// The endpoint and TLS checks that new connections start with. The program
// sets them from its settings; both are thread-safe. Setting the endpoint
// forgets the regions learnt so far.
void SetDefaultS3Endpoint(const S3Endpoint& endpoint);
S3Endpoint DefaultS3Endpoint();

// Receives the trace lines of requests; null (the default) discards them.
using S3TraceHook = void (*)(const char* line);
void SetS3TraceHook(S3TraceHook hook);

// Retries of passing faults: attempts in all (the first included), the
// first pause (doubled for each further one, with +-25% jitter) and the time
// after which no new attempt starts. Process-wide; tests shorten it.
struct S3RetryPolicy {
  int attempts = 5;
  int firstDelayMs = 200;
  int totalMs = 60000;
};
void SetS3RetryPolicy(const S3RetryPolicy& policy);
S3RetryPolicy CurrentS3RetryPolicy();

// Why a result is worth another attempt ("503 SlowDown", "socket_fail_connect"),
// or empty when it is not. body is the response's body (its <Code>).
std::string S3RetryCause(int status, std::string_view body);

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

// Takes the body of a successful read (status 200) in pieces as it arrives,
// instead of the connection keeping it whole. Any other body (an error
// document) stays with the connection, for its error code.
class S3BodySink {
 public:
  virtual ~S3BodySink() = default;
  // Once per response, before the first piece (for an empty body, once the
  // response has ended): its user metadata, as MetaIn() will give it. A
  // negative status refuses the body and ends the request with that status.
  [[nodiscard]] virtual int Begin(const NameValueList& meta) = 0;
  // The next piece of the body: 0 to go on, or a negative status that stops
  // reading and ends the request with that status.
  [[nodiscard]] virtual int Write(const char* data, std::size_t size) = 0;
};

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
  // Or a body of "write object" read in pieces while it is sent, in place of
  // uploadData; not owned, must outlive Perform. Its Length() is the
  // Content-Length.
  BodySource* uploadSource = nullptr;
  // Where the body of a successful "read object" goes, when not kept; not
  // owned. The sink is not told how the request ended: Perform's status says
  // whether what it got was the whole body.
  S3BodySink* downloadSink = nullptr;
  // "read dir" lists the keys after this one; empty for the first page.
  // At most 1023 bytes.
  std::string marker;
  // "read dir" lists only keys that begin with this, when set. At most 1023
  // bytes.
  std::string prefix;
  // Bounds every wait of Perform: connect, TLS handshake, each send and each
  // wait for response data. A peer that accepts and then says nothing holds
  // a worker no longer than this.
  int timeoutSeconds = 60;
  // Bounds the whole of Perform: budgetSeconds plus the time the bytes sent
  // and received take at budgetBytesPerSecond (see Socket::StartBudget). A
  // server that trickles its answer is cut off instead of being waited for
  // one byte at a time.
  int budgetSeconds = 60;
  long long budgetBytesPerSecond = 100'000;
  // The most body bytes kept; past it Perform stops reading and returns
  // kStatusBodyTooLarge. A listing page holds 1000 keys of at most 1 KiB
  // each, so kListPageMaxBytes is far above any real one.
  std::int64_t maxBodyBytes;
  // Receives the lines the user's log should show (retries, a region
  // learnt); may be empty.
  std::function<void(const std::string&)> log;

  // Signs and performs the request; blocks until the response is read to
  // its end, the connection fails or a wait of timeoutSeconds times out.
  // Passing faults are tried again (S3RetryPolicy, each retry in the log),
  // and an answer naming another region for the bucket is followed once.
  // Returns the last attempt's HTTP status, a negative transport code when
  // no status line arrived, 0 when the URL is 1024 bytes or longer, or a
  // local refusal (text over its limit, control bytes in a header) made
  // before any connection is opened.
  [[nodiscard]] int Perform();

  // Builds the signed request as Perform sends it. Returns 0, or the local
  // refusal Perform would return.
  [[nodiscard]] int BuildRequest(PreparedRequest* out);
  // The region the next request is signed for.
  std::string Region() const;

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
  void BeginSink();
  int CheckFields() const;
  int PerformOnce();
  bool LearnRegion(int status);
  void Log(const std::string& line) const;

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
  bool sinkBegun_ = false;
  int sinkStatus_ = 0;
  bool performed_ = false;
};
