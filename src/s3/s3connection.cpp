#include "s3connection.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>

#include "orbassert.h"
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
};

constexpr std::size_t kHeaderTextSize = 16384;

std::mutex defaultsLock;
S3Endpoint defaultEndpoint;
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

}  // namespace

const char* S3OpName(int op) { return ValidOp(op) ? kOps[op].name : "unknown"; }

int ParseS3Endpoint(std::string_view text, S3Endpoint* out) {
  if (!FitsTextField(text.size())) return kStatusTextTooLong;
  std::string_view rest = Trim(text);
  S3Endpoint parsed;
  if (rest.empty()) {
    *out = parsed;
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
  parsed.hostPort.assign(rest);
  *out = parsed;
  return 0;
}

void SetDefaultS3Endpoint(const S3Endpoint& endpoint) {
  std::lock_guard<std::mutex> lock(defaultsLock);
  defaultEndpoint = endpoint;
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
  head_.Clear();
}

S3Connection::~S3Connection() = default;

int S3Connection::SetEndpoint(std::string_view endpoint) {
  return ParseS3Endpoint(endpoint, &endpoint_);
}

int S3Connection::CheckFields() const {
  if (!ValidOp(op_)) return kStatusBadOperation;
  for (const std::string* field : {&accessKeyId_, &secretKey_, &bucket_, &endpoint_.hostPort, &key_, &marker}) {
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
  if (op_ == kS3WriteObject && (uploadLength < 0 || (uploadLength > 0 && uploadData == nullptr))) {
    return kStatusBadOperation;
  }
  return 0;
}

int S3Connection::BuildRequest(PreparedRequest* out) {
  if (int st = CheckFields(); st != 0) return st;
  const OpInfo& info = kOps[op_];

  HeaderList table;
  std::string resource = "/" + EscapeUnsafe(EscapeKey(bucket_), false);
  if (info.hasKey) resource += "/" + EscapeUnsafe(EscapeKey(key_), false);
  if (op_ == kS3ListBucket) {
    if (!marker.empty()) {
      std::string value = EscapeUnsafe(EscapeQueryValue(marker), true);
      if (!FitsTextField(value.size())) return kStatusTextTooLong;
      resource += "?marker=" + value;
    }
    if (int st = AppendQuery(&resource, "max-keys", "1000"); st != 0) return st;
  }
  if (int st = table.SetMethod(headOnly ? "HEAD" : info.method); st != 0) return st;
  if (int st = table.SetAccessKeyId(accessKeyId_); st != 0) return st;
  if (int st = table.SetSecretKey(secretKey_); st != 0) return st;
  if (int st = table.SetResource(resource); st != 0) return st;

  table.Set("host", endpoint_.hostPort);
  if (op_ == kS3WriteObject) {
    table.Set("Content-Type", "Application/Octet");
    table.Set("Content-Length", std::to_string(uploadLength));
  }
  for (int32_t i = 0; i < metaOut_.Count(); ++i) {
    table.Append(std::string("x-amz-meta-") + metaOut_.NameAt(i), metaOut_.ValueAt(i));
  }
  for (int32_t i = 0; i < headersOut_.Count(); ++i) table.Append(headersOut_.NameAt(i), headersOut_.ValueAt(i));
  if (int st = table.Sign(); st != 0) return st;

  char headerText[kHeaderTextSize];
  if (int st = table.Render(headerText, sizeof headerText); st != 0) return st;

  out->method = table.Method();
  out->resource = std::move(resource);
  out->url = (endpoint_.https ? "https://" : "http://") + endpoint_.hostPort + out->resource;
  out->headerText = headerText;
  return 0;
}

int S3Connection::Perform() {
  ORB_ASSERT(!performed_, "!performed");
  performed_ = true;

  PreparedRequest request;
  if (int st = BuildRequest(&request); st != 0) return st;
  // RequestUrl refuses such a URL too, but only after the request is built
  // and with no status of its own; 0 says "never requested" to our callers.
  if (!FitsTextField(request.url.size())) return 0;

  HttpConnection http;
  http.SetBlockTap(&S3Connection::CollectBody, this);
  http.Transport().SetTlsOptions(tls_);
  http.method = request.method;
  if (op_ == kS3WriteObject) {
    http.body = uploadData;
    http.bodyLength = uploadLength;
  }
  head_.Clear();
  Trace("S3Io: Requesting URL");
  Trace(("  url = " + request.url).c_str());
  (void)http.RequestUrl(request.url.c_str(), nullptr, request.headerText.c_str(), &head_, timeoutSeconds,
                        0, nullptr);
  int status = head_.status;
  Trace(("  RequestURL returned with " + std::to_string(status)).c_str());

  headersIn_.Clear();
  metaIn_.Clear();
  if (status > 0) SplitResponseHeaders(head_, headersIn_, metaIn_);
  Trace("  done converting hdrin");
  // A failed request keeps no half body: callers must not mistake a cut-off
  // picture or listing for the real thing.
  if (status <= 0) body_.clear();
  if (bodyTooLarge_) {
    body_.clear();
    return kStatusBodyTooLarge;
  }
  return status;
}

void S3Connection::CollectBody(LineBuffer* buf) {
  auto* self = static_cast<S3Connection*>(buf->userData);
  if (self->head_.state != kResponseBody || buf->cur == nullptr || buf->left <= 0) return;
  // The body's length travels as a signed 32-bit count; past it we stop
  // keeping bytes rather than grow without bound.
  if (self->bodyTooLarge_ || static_cast<std::size_t>(buf->left) > INT32_MAX - self->body_.size()) {
    self->bodyTooLarge_ = true;
    return;
  }
  self->body_.append(buf->cur, static_cast<std::size_t>(buf->left));
}

void S3Connection::GetBody(std::string* out, int32_t* length) const {
  if (out != nullptr) *out = body_;
  if (length != nullptr) *length = static_cast<int32_t>(body_.size());
}
