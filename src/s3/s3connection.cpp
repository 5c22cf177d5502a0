#include "s3connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "orbassert.h"
#include "s3sign.h"
#include "url.h"
#include "strutil.h"
#include "textlimit.h"

namespace {

struct OpInfo {
  const char* name;
  const char* method;
  bool hasKey;
};

const OpInfo kOps[] = {
    {"create_bucket", "PUT", false},  {"delete_bucket", "DELETE", false}, {"write object", "PUT", true},
    {"read object", "GET", true},     {"read dir", "GET", false},         {"delete object", "DELETE", true},
    {"head object", "HEAD", true},
};

constexpr std::size_t kHeaderTextSize = 16384;

std::mutex defaultsLock;  // guards the four below
S3Endpoint defaultEndpoint;
S3RetryPolicy retryPolicy;
// Regions the service named for buckets since the endpoint was last set.
std::map<std::string, std::string>* const learntRegions = new std::map<std::string, std::string>;
std::atomic<S3TraceHook> traceHook{nullptr};

void Trace(const char* line) {
  if (S3TraceHook hook = traceHook.load(); hook != nullptr) hook(line);
}

bool ValidOp(int op) { return op >= 0 && op < static_cast<int>(std::size(kOps)); }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

// The key escaping leaves "?", "#" and control bytes alone. In a path they
// would cut the path short (a file named "a?b.jpg" would read as the key "a"
// with a query) or break the request line; in a listing marker an "&" or "#"
// would restart the listing at a different key. Escaped, the server decodes
// them back to the same bytes, so the stored key is unchanged; keys without
// them come out exactly as the key escaping makes them, and RGW checks the
// signature over the path as sent.
std::string EscapeUnsafe(std::string escaped, bool query) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(escaped.size());
  for (unsigned char c : escaped) {
    if (IsControl(c) || c == '?' || c == '#' || (query && (c == '&' || c == '='))) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool ParsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view HostOnly(std::string_view hostPort) { return hostPort.substr(0, hostPort.find(':')); }

bool IsAwsHost(std::string_view hostPort) {
  const std::string host = LowerAscii(HostOnly(hostPort));
  static constexpr std::string_view kAws = ".amazonaws.com";
  return host.size() > kAws.size() && host.compare(host.size() - kAws.size(), kAws.size(), kAws) == 0;
}

// The region an AWS host names: s3.REGION.amazonaws.com, s3-REGION.amazonaws.com,
// s3.dualstack.REGION.amazonaws.com; empty for the global s3.amazonaws.com.
std::string RegionOfAwsHost(std::string_view hostPort) {
  std::string host = LowerAscii(HostOnly(hostPort));
  host.resize(host.size() - std::string_view(".amazonaws.com").size());
  for (std::string_view prefix : {"s3.dualstack.", "s3.", "s3-"}) {
    if (host.compare(0, prefix.size(), prefix) == 0) {
      std::string region = host.substr(prefix.size());
      if (region == "external-1") return "us-east-1";
      return ValidRegionName(region) ? region : std::string();
    }
  }
  return {};
}

// A bucket that can be the first label of a host name, and one that the
// service's wildcard certificate covers (no dots).
bool DnsSafeBucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

// The text between <tag> and </tag> of an error document, or empty.
std::string XmlField(std::string_view body, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const std::size_t at = body.find(open);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + open.size();
  const std::size_t end = body.find(close, start);
  if (end == std::string_view::npos || end - start > 128) return {};
  return std::string(body.substr(start, end - start));
}

bool IsRetriedTransportCode(int status) {
  switch (status) {
    case kSocketFailConnect:
    case kSocketFailSend:
    case kSocketTimedOut:
    case kSocketFailGetLine:
    case kSocketFailTlsWrite:
    case kSocketFailRecv:
    case kSocketRecvClosed:
    case kSocketFailTlsRecv:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ParseSignatureName(std::string_view text, int* out) {
  const std::string t = LowerAscii(Trim(text));
  if (t.empty() || t == "v4") *out = kSignatureV4;
  else if (t == "v2") *out = kSignatureV2;
  else return false;
  return true;
}

bool ParseAddressingName(std::string_view text, int* out) {
  const std::string t = LowerAscii(Trim(text));
  if (t.empty() || t == "auto") *out = kAddressingAuto;
  else if (t == "path") *out = kAddressingPath;
  else if (t == "virtual") *out = kAddressingVirtual;
  else return false;
  return true;
}

bool ValidRegionName(std::string_view text) {
  if (text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

void SetS3RetryPolicy(const S3RetryPolicy& policy) {
  std::lock_guard<std::mutex> lock(defaultsLock);
  retryPolicy = policy;
}

S3RetryPolicy CurrentS3RetryPolicy() {
  std::lock_guard<std::mutex> lock(defaultsLock);
  return retryPolicy;
}

std::string S3RetryCause(int status, std::string_view body) {
  if (status < 0) return IsRetriedTransportCode(status) ? SocketErrorName(status) : std::string();
  const std::string code = XmlField(body, "Code");
  const bool retried = status == 500 || status == 502 || status == 503 || status == 504 ||
                       (status >= 400 && (code == "SlowDown" || code == "RequestTimeout" || code == "InternalError"));
  if (!retried) return {};
  return code.empty() ? std::to_string(status) : std::to_string(status) + " " + code;
}

const char* S3OpName(int op) { return ValidOp(op) ? kOps[op].name : "unknown"; }

int ParseS3Endpoint(std::string_view text, S3Endpoint* out) {
  if (!FitsTextField(text.size())) return kStatusTextTooLong;
  std::string_view rest = Trim(text);
  S3Endpoint parsed;
  if (rest.empty()) {
    out->https = parsed.https;
    out->hostPort = parsed.hostPort;
    return 0;
  }
  if (StartsWithIgnoreCase(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (StartsWithIgnoreCase(rest, "http://")) {
    parsed.https = false;
    rest.remove_prefix(7);
  } else if (rest.find("://") != std::string_view::npos) {
    return kStatusBadEndpoint;
  }
  // One "/" at the end is what people paste from a browser; anything after
  // it would be a path, and buckets go in the path themselves.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return kStatusBadEndpoint;
  for (unsigned char c : rest) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c <= ' ' || c == 0x7f) return kStatusBadEndpoint;
  }
  std::string_view host = rest;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    int port = 0;
    if (!ParsePort(rest.substr(colon + 1), &port)) return kStatusBadEndpoint;
  }
  if (host.empty()) return kStatusBadEndpoint;
  out->https = parsed.https;
  out->hostPort.assign(rest);
  return 0;
}

void SetDefaultS3Endpoint(const S3Endpoint& endpoint) {
  std::lock_guard<std::mutex> lock(defaultsLock);
  defaultEndpoint = endpoint;
  learntRegions->clear();
}

S3Endpoint DefaultS3Endpoint() {
  std::lock_guard<std::mutex> lock(defaultsLock);
  return defaultEndpoint;
}

void SetS3TraceHook(S3TraceHook hook) { traceHook.store(hook); }

void SplitResponseHeaders(const ResponseHead& head, HeaderList& headers, NameValueList& meta) {
  static constexpr std::string_view kMetaPrefix = "x-amz-meta-";
  int count = head.count;
  if (count < 0) count = 0;
  if (count > kResponseMaxHeaders) count = kResponseMaxHeaders;
  for (int i = 0; i < count; ++i) {
    const char* name = head.names[i];
    if (name == nullptr) continue;
    const char* value = head.values[i] != nullptr ? head.values[i] : "";
    headers.Set(name, value);
    std::string_view n(name);
    if (StartsWithIgnoreCase(n, kMetaPrefix)) meta.Append(n.substr(kMetaPrefix.size()), value);
  }
}

S3Connection::S3Connection(int op, std::string_view bucket, std::string_view key,
                             std::string_view accessKeyId, std::string_view secretKey)
    : op_(op),
      accessKeyId_(accessKeyId),
      secretKey_(secretKey),
      bucket_(bucket),
      endpoint_(DefaultS3Endpoint()),
      key_(key),
      tls_(DefaultTlsOptions()) {
  maxBodyBytes = op == kS3ListBucket ? kListPageMaxBytes : INT32_MAX;
  head_.Clear();
}

S3Connection::~S3Connection() = default;

int S3Connection::SetEndpoint(std::string_view endpoint) {
  return ParseS3Endpoint(endpoint, &endpoint_);
}

int S3Connection::CheckFields() const {
  if (!ValidOp(op_)) return kStatusBadOperation;
  for (const std::string* field : {&accessKeyId_, &secretKey_, &bucket_, &endpoint_.hostPort, &key_, &marker, &prefix}) {
    if (!FitsTextField(field->size())) return kStatusTextTooLong;
  }
  // These go into header lines as they are; the secret key only into the MAC.
  if (HasControl(accessKeyId_) || HasControl(endpoint_.hostPort)) return kStatusBadHeaderText;
  for (int32_t i = 0; i < metaOut_.Count(); ++i) {
    std::string_view name = metaOut_.NameAt(i), value = metaOut_.ValueAt(i);
    if (name.empty() || HasControl(name) || HasControl(value) || name.find(':') != std::string_view::npos) {
      return kStatusBadHeaderText;
    }
  }
  for (int32_t i = 0; i < headersOut_.Count(); ++i) {
    std::string_view name = headersOut_.NameAt(i), value = headersOut_.ValueAt(i);
    if (name.empty() || HasControl(name) || HasControl(value) || name.find(':') != std::string_view::npos) {
      return kStatusBadHeaderText;
    }
  }
  if (headOnly && op_ != kS3ReadObject) return kStatusBadOperation;
  // An empty bucket or key would turn the request into one on the level
  // above: "DELETE /bucket/" deletes the bucket, "PUT /" is no object write.
  if (bucket_.empty() || (kOps[op_].hasKey && key_.empty())) return kStatusBadOperation;
  // The bucket is the first path segment, and no bucket name holds a "/":
  // with one, "photos/x" would create, list or delete inside the bucket
  // "photos" instead, and the answer would look like success.
  if (bucket_.find('/') != std::string::npos || bucket_ == "." || bucket_ == "..") return kStatusBadOperation;
  if (op_ == kS3WriteObject && uploadSource == nullptr &&
      (uploadLength < 0 || (uploadLength > 0 && uploadData == nullptr))) {
    return kStatusBadOperation;
  }
  return 0;
}

std::string S3Connection::Region() const {
  if (!endpoint_.region.empty()) return endpoint_.region;
  {
    std::lock_guard<std::mutex> lock(defaultsLock);
    if (auto it = learntRegions->find(bucket_); it != learntRegions->end()) return it->second;
  }
  if (IsAwsHost(endpoint_.hostPort)) {
    if (std::string named = RegionOfAwsHost(endpoint_.hostPort); !named.empty()) return named;
  }
  return "us-east-1";
}

int S3Connection::BuildRequest(PreparedRequest* out) {
  if (int st = CheckFields(); st != 0) return st;
  const OpInfo& info = kOps[op_];
  const bool v4 = endpoint_.signature != kSignatureV2;
  const bool aws = IsAwsHost(endpoint_.hostPort);
  const std::string region = Region();

  // AWS's global name serves us-east-1 and redirects the rest; once the
  // bucket's region is known the regional name answers directly.
  std::string host = endpoint_.hostPort;
  if (aws && RegionOfAwsHost(host).empty() && LowerAscii(HostOnly(host)) == kS3DefaultHost &&
      region != "us-east-1") {
    host = "s3." + region + ".amazonaws.com" + host.substr(HostOnly(host).size());
  }
  const bool virtualHost = endpoint_.addressing == kAddressingVirtual ||
                           (endpoint_.addressing == kAddressingAuto && aws && DnsSafeBucket(bucket_));
  if (virtualHost) host = bucket_ + "." + host;

  // The path as sent. Version 4 sends it in the canonical encoding, so that
  // the service's decoding gives back the stored key's exact bytes and its
  // canonical form equals ours. Version 2 keeps the escaping it always had:
  // RGW checks that signature over the path as sent.
  std::string bucketPath = "/" + (v4 ? AwsUriEncode(bucket_, false) : EscapeUnsafe(EscapeKey(bucket_), false));
  std::string path = virtualHost ? "/" : bucketPath;
  if (info.hasKey) {
    std::string key = v4 ? AwsUriEncode(key_, true) : EscapeUnsafe(EscapeKey(key_), false);
    path = (virtualHost ? "/" : bucketPath + "/") + key;
  }
  std::string query;
  if (op_ == kS3ListBucket) {
    if (!marker.empty()) {
      std::string value = v4 ? AwsUriEncode(marker, false) : EscapeUnsafe(EscapeQueryValue(marker), true);
      if (!FitsTextField(value.size())) return kStatusTextTooLong;
      query = "?marker=" + value;
    }
    if (int st = AppendQuery(&query, "max-keys", "1000"); st != 0) return st;
    if (!prefix.empty()) {
      std::string value = v4 ? AwsUriEncode(prefix, false) : EscapeUnsafe(EscapeQueryValue(prefix), true);
      if (!FitsTextField(value.size())) return kStatusTextTooLong;
      query += "&prefix=" + value;
    }
  }
  const std::string resource = path + query;
  // Version 2 signs the bucket's path even when the bucket is in the host name.
  const std::string signedResource = virtualHost && !v4 ? bucketPath + (info.hasKey ? path : "/") : resource;

  HeaderList table;
  if (int st = table.SetMethod(headOnly ? "HEAD" : info.method); st != 0) return st;
  if (int st = table.SetAccessKeyId(accessKeyId_); st != 0) return st;
  if (int st = table.SetSecretKey(secretKey_); st != 0) return st;
  if (int st = table.SetResource(signedResource); st != 0) return st;

  table.Set("host", host);
  if (op_ == kS3WriteObject) {
    table.Set("Content-Type", "Application/Octet");
    table.Set("Content-Length", std::to_string(uploadSource != nullptr ? uploadSource->Length() : uploadLength));
  }
  for (int32_t i = 0; i < metaOut_.Count(); ++i) {
    table.Append(std::string("x-amz-meta-") + metaOut_.NameAt(i), metaOut_.ValueAt(i));
  }
  for (int32_t i = 0; i < headersOut_.Count(); ++i) table.Append(headersOut_.NameAt(i), headersOut_.ValueAt(i));
  if (v4) {
    // The real hash of the body: the service then refuses a body that was
    // damaged on the way instead of storing it.
    // A body read in pieces is read once more for it: the hash goes in the
    // headers, ahead of the body.
    std::string payloadHash = kEmptyPayloadSha256;
    if (op_ == kS3WriteObject && uploadSource != nullptr) {
      if (int st = Sha256HexOfSource(*uploadSource, &payloadHash); st != 0) return st;
    } else if (op_ == kS3WriteObject && uploadLength > 0) {
      payloadHash = Sha256Hex(uploadData, static_cast<std::size_t>(uploadLength));
    }
    table.Set("x-amz-content-sha256", payloadHash);
    if (int st = SignV4(table, region); st != 0) return st;
  } else {
    if (int st = table.Sign(); st != 0) return st;
  }

  char headerText[kHeaderTextSize];
  if (int st = table.Render(headerText, sizeof headerText); st != 0) return st;

  out->method = table.Method();
  out->resource = resource;
  out->url = (endpoint_.https ? "https://" : "http://") + host + resource;
  out->headerText = headerText;
  return 0;
}

void S3Connection::Log(const std::string& line) const {
  if (log) log(line);
}

int S3Connection::Perform() {
  ORB_ASSERT(!performed_, "!performed");
  performed_ = true;

  const S3RetryPolicy policy = CurrentS3RetryPolicy();
  const auto start = std::chrono::steady_clock::now();
  thread_local std::minstd_rand jitter(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::hash<std::thread::id>()(std::this_thread::get_id())));
  bool regionLearnt = false;
  int status = 0;
  for (int attempt = 1;; ++attempt) {
    status = PerformOnce();
    // Answered in the wrong region: once more in the one the service named,
    // which is not a retry of a fault.
    if (!regionLearnt && LearnRegion(status)) {
      regionLearnt = true;
      --attempt;
      continue;
    }
    const std::string cause = S3RetryCause(status, body_);
    if (cause.empty() || attempt >= policy.attempts) break;
    const double base = policy.firstDelayMs * static_cast<double>(1 << std::min(attempt - 1, 16));
    const auto pause = std::chrono::milliseconds(
        static_cast<long long>(base * std::uniform_real_distribution<double>(0.75, 1.25)(jitter)));
    if (std::chrono::steady_clock::now() + pause - start > std::chrono::milliseconds(policy.totalMs)) break;
    const std::string what = kOps[op_].hasKey ? key_ : bucket_;
    Log("Retry " + std::to_string(attempt + 1) + " of " + std::to_string(policy.attempts) + " for " + what + ": " +
        cause);
    std::this_thread::sleep_for(pause);
  }
  return status;
}

bool S3Connection::LearnRegion(int status) {
  if (!endpoint_.region.empty() || status < 300 || status >= 500) return false;
  std::string region;
  if (const char* named = headersIn_.Find("x-amz-bucket-region"); named != nullptr) region = Trim(named);
  if (region.empty()) {
    const std::string code = XmlField(body_, "Code");
    if (code == "AuthorizationHeaderMalformed" || code == "PermanentRedirect") region = XmlField(body_, "Region");
  }
  if (region.empty() || !ValidRegionName(region) || region == Region()) return false;
  {
    std::lock_guard<std::mutex> lock(defaultsLock);
    (*learntRegions)[bucket_] = region;
  }
  Log("S3 bucket " + bucket_ + " is in region " + region);
  return true;
}

int S3Connection::PerformOnce() {
  body_.clear();
  bodyTooLarge_ = false;
  headersIn_.Clear();
  metaIn_.Clear();

  PreparedRequest request;
  if (int st = BuildRequest(&request); st != 0) return st;
  // RequestUrl refuses such a URL too, but only after the request is built
  // and with no status of its own; 0 says "never requested" to our callers.
  if (!FitsTextField(request.url.size())) return 0;

  HttpConnection http;
  http.SetBlockTap(&S3Connection::CollectBody, this);
  http.Transport().SetTlsOptions(tls_);
  http.method = request.method;
  http.budgetSeconds = budgetSeconds;
  http.budgetBytesPerSecond = budgetBytesPerSecond;
  if (op_ == kS3WriteObject) {
    http.body = uploadData;
    http.bodyLength = uploadLength;
    http.bodySource = uploadSource;
  }
  head_.Clear();
  Trace("S3Io: Requesting URL");
  Trace(("  url = " + request.url).c_str());
  (void)http.RequestUrl(request.url.c_str(), nullptr, request.headerText.c_str(), &head_, timeoutSeconds,
                        0, nullptr);
  int status = head_.status;
  Trace(("  RequestURL returned with " + std::to_string(status)).c_str());

  if (status > 0) SplitResponseHeaders(head_, headersIn_, metaIn_);
  Trace("  done converting hdrin");
  if (status == 200 && downloadSink != nullptr && !sinkBegun_ && sinkStatus_ == 0) BeginSink();
  // The sink's own failure is why the body stopped; the transport only saw
  // the reading end early.
  if (sinkStatus_ < 0) {
    body_.clear();
    return sinkStatus_;
  }
  // A failed request keeps no half body: callers must not mistake a cut-off
  // picture or listing for the real thing.
  if (status <= 0) body_.clear();
  if (bodyTooLarge_) {
    body_.clear();
    return kStatusBodyTooLarge;
  }
  return status;
}

void S3Connection::BeginSink() {
  sinkBegun_ = true;
  headersIn_.Clear();
  metaIn_.Clear();
  SplitResponseHeaders(head_, headersIn_, metaIn_);
  sinkStatus_ = downloadSink->Begin(metaIn_);
}

void S3Connection::CollectBody(LineBuffer* buf) {
  auto* self = static_cast<S3Connection*>(buf->userData);
  if (self->head_.state != kResponseBody || buf->cur == nullptr || buf->left <= 0) return;
  if (self->downloadSink != nullptr && self->head_.status == 200) {
    // The sink decides how much it takes; nothing of the body stays here.
    if (!self->sinkBegun_) self->BeginSink();
    if (self->sinkStatus_ == 0)
      self->sinkStatus_ = self->downloadSink->Write(buf->cur, static_cast<std::size_t>(buf->left));
    if (self->sinkStatus_ < 0) buf->eof = true;
    return;
  }
  // The body's length travels as a signed 32-bit count, and a listing page
  // has a size no real one comes near; past the limit we stop keeping bytes
  // and stop reading, rather than grow without bound or wait for the end of
  // a body that may never end.
  const std::int64_t limit = std::min<std::int64_t>(self->maxBodyBytes, INT32_MAX);
  if (self->bodyTooLarge_ || static_cast<std::int64_t>(buf->left) > limit - static_cast<std::int64_t>(self->body_.size())) {
    self->bodyTooLarge_ = true;
    buf->eof = true;
    return;
  }
  self->body_.append(buf->cur, static_cast<std::size_t>(buf->left));
}

void S3Connection::GetBody(std::string* out, int32_t* length) const {
  if (out != nullptr) *out = body_;
  if (length != nullptr) *length = static_cast<int32_t>(body_.size());
}
