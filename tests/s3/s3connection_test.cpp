// The S3 connection without a server: endpoint parsing, the request as it is
// built and signed, refusals before any connection, response header split.
#include "s3connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "hmacsha1.h"
#include "support_peer.h"
#include "socket.h"
#include "s3sign.h"
#include "textlimit.h"

namespace {

// Tue, 09 Dec 2008 14:03:27 GMT
std::time_t FixedClock() { return 1228831407; }

// Nothing listens on port 1 of loopback: a request that got as far as
// connecting would end with kSocketFailConnect, so any other status shows
// the refusal came first.
constexpr const char* kDeadEndpoint = "http://127.0.0.1:1";

// Base64 of the HMAC-SHA1 of the string to sign under the secret, 28 characters long. It is
// compared with the text after "AWS AKID:" in the Authorization header.
std::string Signature(const std::string& secret, const std::string& stringToSign) {
  std::uint8_t mac[kSha1DigestSize];
  HmacSha1(secret.data(), secret.size(), stringToSign.data(), stringToSign.size(), mac, sizeof mac);
  return Base64Encode(mac, sizeof mac);
}

// No retries here: a refused connection must show at once.
class S3Request : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed clock makes Date headers and signatures the same on every run. TearDown passes
    // nullptr so tests outside this fixture go back to the unfixed clock.
    SetSignClock(FixedClock);
    SetS3RetryPolicy(S3RetryPolicy{1, 1, 1000});
  }
  void TearDown() override {
    SetSignClock(nullptr);
    // A default-built policy is set back so later tests are not left with the single-attempt
    // policy.
    SetS3RetryPolicy(S3RetryPolicy{});
  }
};

// The older scheme as it always went out: Version 2, bucket in the path.
void UseOlderScheme(S3Connection& con) {
  // Only the signing scheme and addressing change. The host and the https flag from the earlier
  // SetEndpoint are kept.
  S3Endpoint ep = con.Endpoint();
  ep.signature = kSignatureV2;
  ep.addressing = kAddressingPath;
  con.SetEndpoint(ep);
}

struct EndpointCase {
  const char* text;
  int status;
  bool https;
  const char* hostPort;
};

// Blank text gives the default host over https. The scheme is matched regardless of case, and one
// trailing '/' is dropped. Ports 1 to 65535 are accepted. Paths, userinfo, queries, spaces, line
// breaks and extra colons are refused.
const EndpointCase kEndpoints[] = {
    {"", 0, true, "s3.amazonaws.com"},
    {"   ", 0, true, "s3.amazonaws.com"},
    {"objects.example.com", 0, true, "objects.example.com"},
    {"https://objects.example.com", 0, true, "objects.example.com"},
    {"http://127.0.0.1:7480", 0, false, "127.0.0.1:7480"},
    {"HTTP://Store.Example:80/", 0, false, "Store.Example:80"},
    {" HttpS://h:65535 ", 0, true, "h:65535"},
    {"ftp://h", kStatusBadEndpoint, true, ""},
    {"http://", kStatusBadEndpoint, true, ""},
    {"https:///", kStatusBadEndpoint, true, ""},
    {":443", kStatusBadEndpoint, true, ""},
    {"h:", kStatusBadEndpoint, true, ""},
    {"h:0", kStatusBadEndpoint, true, ""},
    {"h:65536", kStatusBadEndpoint, true, ""},
    {"h:12x", kStatusBadEndpoint, true, ""},
    {"h:1:2", kStatusBadEndpoint, true, ""},
    {"h/bucket", kStatusBadEndpoint, true, ""},
    {"h//", kStatusBadEndpoint, true, ""},
    {"a b", kStatusBadEndpoint, true, ""},
    {"h\r\nx-evil: 1", kStatusBadEndpoint, true, ""},
    {"user@h", kStatusBadEndpoint, true, ""},
    {"h?x", kStatusBadEndpoint, true, ""},
};

TEST(S3Endpoint, Table) {
  for (const auto& c : kEndpoints) {
    SCOPED_TRACE(c.text);
    S3Endpoint ep;
    // Sentinel values: a refused parse must leave both fields exactly as they were.
    ep.hostPort = "unchanged";
    ep.https = false;
    EXPECT_EQ(ParseS3Endpoint(c.text, &ep), c.status);
    if (c.status == 0) {
      EXPECT_EQ(ep.https, c.https);
      EXPECT_EQ(ep.hostPort, c.hostPort);
    } else {
      EXPECT_EQ(ep.hostPort, "unchanged");
      EXPECT_FALSE(ep.https);
    }
  }
}

TEST(S3Endpoint, OverLongTextIsRefused) {
  S3Endpoint ep;
  // kTextMax - 3 'h' bytes plus ":80" make a text of exactly kTextMax bytes, which is accepted.
  // One byte more is refused.
  EXPECT_EQ(ParseS3Endpoint(std::string(kTextMax - 3, 'h') + ":80", &ep), 0);
  EXPECT_EQ(ParseS3Endpoint(std::string(kTextMax - 2, 'h') + ":80", &ep), kStatusTextTooLong);
}

TEST(S3Endpoint, DefaultFollowsNewConnections) {
  S3Endpoint custom;
  ASSERT_EQ(ParseS3Endpoint("http://127.0.0.1:9000", &custom), 0);
  SetDefaultS3Endpoint(custom);
  // The default is read when the connection is built. This connection keeps the custom endpoint
  // even after the default is reset on the next line.
  S3Connection con(kS3ListBucket, "b", "none", "AK", "SK");
  SetDefaultS3Endpoint(S3Endpoint{});
  EXPECT_FALSE(con.Endpoint().https);
  EXPECT_EQ(con.Endpoint().hostPort, "127.0.0.1:9000");
  S3Connection later(kS3ListBucket, "b", "none", "AK", "SK");
  // A connection built after the reset gets the built-in host over https.
  EXPECT_EQ(later.Endpoint().hostPort, kS3DefaultHost);
  EXPECT_TRUE(later.Endpoint().https);
}

struct ResourceCase {
  int op;
  const char* key;
  const char* marker;
  const char* resource;
};

// The resource is both the request path and, up to its "?", the signed text;
// the server recomputes the signature over the path as it arrived, so one
// byte of difference between the two is a 403.
const ResourceCase kResources[] = {
    {kS3CreateBucket, "none", "", "/photos"},
    {kS3DeleteBucket, "none", "", "/photos"},
    {kS3ListBucket, "none", "", "/photos?max-keys=1000"},
    {kS3ListBucket, "none", "name/a b", "/photos?marker=name%2fa%20b&max-keys=1000"},
    {kS3ListBucket, "none", "a+b%c", "/photos?marker=a%2bb%25c&max-keys=1000"},
    {kS3ListBucket, "none", "x&max-keys=1#y=z", "/photos?marker=x%26max-keys%3d1%23y%3dz&max-keys=1000"},
    {kS3ReadObject, "name/x+y", "", "/photos/name/x%2by"},
    {kS3ReadObject, "a b%c", "", "/photos/a%20b%25c"},
    {kS3ReadObject, "p(1):\xc3\xa9", "", "/photos/p(1):\xc3\xa9"},
    {kS3ReadObject, "what?.jpg#2", "", "/photos/what%3f.jpg%232"},
    {kS3ReadObject, "line\r\nbreak\x7f", "", "/photos/line%0d%0abreak%7f"},
    {kS3DeleteObject, "obj/ab12", "", "/photos/obj/ab12"},
    {kS3WriteObject, "k", "", "/photos/k"},
};

// The prefix rides in the query like the marker, escaped the same way, and
// stays out of the signed resource; HEAD names its object like GET.
TEST_F(S3Request, PrefixListingAndHead) {
  struct Case {
    int op;
    const char* key;
    const char* marker;
    const char* prefix;
    const char* method;
    const char* resource;
  };
  // The query puts marker before max-keys and prefix after it, each escaped with lowercase hex.
  // The last case shows a HEAD request naming its object in the path, like GET.
  const Case cases[] = {
      {kS3ListBucket, "none", "", "ename/", "GET", "/photos?max-keys=1000&prefix=ename%2f"},
      {kS3ListBucket, "none", "ename/3a", "ename/", "GET", "/photos?marker=ename%2f3a&max-keys=1000&prefix=ename%2f"},
      {kS3ListBucket, "none", "", "a&b=#", "GET", "/photos?max-keys=1000&prefix=a%26b%3d%23"},
      {kS3HeadObject, "obj/ab12", "", "", "HEAD", "/photos/obj/ab12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    S3Connection con(c.op, "photos", c.key, "AK", "SK");
    // The path-style, Version 2 form, as the service sees the query.
    S3Endpoint endpoint;
    endpoint.signature = kSignatureV2;
    endpoint.addressing = kAddressingPath;
    con.SetEndpoint(endpoint);
    con.marker = c.marker;
    con.prefix = c.prefix;
    PreparedRequest req;
    ASSERT_EQ(con.BuildRequest(&req), 0);
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.resource, c.resource);
  }
  S3Connection tooLong(kS3ListBucket, "photos", "none", "AK", "SK");
  // 1024 bytes are over the text limit, so BuildRequest refuses with kStatusTextTooLong before any
  // connection.
  tooLong.prefix.assign(1024, 'p');
  PreparedRequest req;
  EXPECT_EQ(tooLong.BuildRequest(&req), kStatusTextTooLong);
}

TEST_F(S3Request, ResourceAndUrl) {
  static const char kBody[] = "hello";
  for (const auto& c : kResources) {
    SCOPED_TRACE(c.key + std::string(" / ") + c.marker);
    S3Connection con(c.op, "photos", c.key, "AK", "SK");
    UseOlderScheme(con);
    con.marker = c.marker;
    // An upload body is set for every operation, so the write case is not refused and the other
    // operations build with it present.
    con.uploadData = kBody;
    con.uploadLength = 5;
    PreparedRequest req;
    ASSERT_EQ(con.BuildRequest(&req), 0);
    EXPECT_EQ(req.resource, c.resource);
    // The endpoint was never set, so the URL is the default https host followed by the resource.
    EXPECT_EQ(req.url, std::string("https://s3.amazonaws.com") + c.resource);
  }
}

TEST_F(S3Request, WriteObjectOnTheWire) {
  static const char kBody[] = "hello";
  S3Connection con(kS3WriteObject, "b", "k", "AKID", "secret");
  ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:7480"), 0);
  UseOlderScheme(con);
  con.MetaOut().Append("encryption", "TLbRijndael");
  con.uploadData = kBody;
  con.uploadLength = 5;
  PreparedRequest req;
  ASSERT_EQ(con.BuildRequest(&req), 0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.url, "http://127.0.0.1:7480/b/k");
  const std::string date = "Tue, 09 Dec 2008 14:03:27 GMT";
  // The lines of the signed text are: the method, an empty line, the content type, the date, each
  // x-amz- header as name:value, and the resource.
  const std::string sig = Signature(
      "secret", "PUT\n\nApplication/Octet\n" + date + "\nx-amz-meta-encryption:TLbRijndael\n/b/k");
  // The headers go out in this order: host, content type, length, metadata, date, Authorization,
  // each line ended with "\n".
  EXPECT_EQ(req.headerText,
            "host: 127.0.0.1:7480\n"
            "content-type: Application/Octet\n"
            "content-length: 5\n"
            "x-amz-meta-encryption: TLbRijndael\n"
            "date: " + date + "\n"
            "Authorization: AWS AKID:" + sig + "\n");
}

TEST_F(S3Request, ReadDirSignsThePathOnly) {
  S3Connection con(kS3ListBucket, "photos", "none", "AKID", "secret");
  UseOlderScheme(con);
  con.marker = "name/a b";
  PreparedRequest req;
  ASSERT_EQ(con.BuildRequest(&req), 0);
  EXPECT_EQ(req.method, "GET");
  // The signed resource is "/photos" alone, even though the request carries the marker query. The
  // content-type line is empty because GET has no body.
  const std::string sig = Signature("secret", "GET\n\n\nTue, 09 Dec 2008 14:03:27 GMT\n/photos");
  EXPECT_EQ(req.headerText,
            "host: s3.amazonaws.com\n"
            "date: Tue, 09 Dec 2008 14:03:27 GMT\n"
            "Authorization: AWS AKID:" + sig + "\n");
}

struct V4RouteCase {
  const char* what;
  const char* endpoint;
  int addressing;
  const char* region;
  const char* bucket;
  int op;
  const char* key;
  const char* marker;
  const char* url;
};

// Version 4 sends the path in the canonical encoding, so the stored key's
// bytes come back unchanged from the service's decoding.
const V4RouteCase kV4Routes[] = {
    {"AWS, DNS-safe bucket in the host", "", kAddressingAuto, "", "photos", kS3ReadObject, "name/x+y z", "",
     "https://photos.s3.amazonaws.com/name/x%2By%20z"},
    {"AWS, region set: regional host", "", kAddressingAuto, "eu-west-2", "photos", kS3ListBucket, "none", "a/b",
     "https://photos.s3.eu-west-2.amazonaws.com/?marker=a%2Fb&max-keys=1000"},
    {"AWS, bucket with dots stays in the path", "", kAddressingAuto, "", "my.photos", kS3ReadObject, "k", "",
     "https://s3.amazonaws.com/my.photos/k"},
    {"AWS, path style asked for", "s3.amazonaws.com", kAddressingPath, "ap-south-1", "photos", kS3DeleteObject,
     "k", "", "https://s3.ap-south-1.amazonaws.com/photos/k"},
    {"AWS regional endpoint kept", "s3.eu-central-1.amazonaws.com", kAddressingAuto, "", "photos",
     kS3CreateBucket, "none", "", "https://photos.s3.eu-central-1.amazonaws.com/"},
    {"other service: path style", "http://127.0.0.1:7480", kAddressingAuto, "", "photos", kS3ReadObject,
     "p(1):\xc3\xa9?#&", "", "http://127.0.0.1:7480/photos/p%281%29%3A%C3%A9%3F%23%26"},
    {"other service, virtual asked for", "minio.example:9000", kAddressingVirtual, "", "photos", kS3ListBucket,
     "none", "", "https://photos.minio.example:9000/?max-keys=1000"},
};

TEST_F(S3Request, V4Routes) {
  static const char kBody[] = "hello";
  for (const auto& c : kV4Routes) {
    SCOPED_TRACE(c.what);
    S3Connection con(c.op, c.bucket, c.key, "AK", "SK");
    ASSERT_EQ(con.SetEndpoint(c.endpoint), 0);
    S3Endpoint ep = con.Endpoint();
    ep.addressing = c.addressing;
    ep.region = c.region;
    con.SetEndpoint(ep);
    con.marker = c.marker;
    con.uploadData = kBody;
    con.uploadLength = 5;
    PreparedRequest req;
    ASSERT_EQ(con.BuildRequest(&req), 0);
    EXPECT_EQ(req.url, c.url);
    const std::string host = req.url.substr(req.url.find("//") + 2, req.url.find('/', 8) - req.url.find("//") - 2);
    EXPECT_NE(req.headerText.find("host: " + host + "\n"), std::string::npos) << req.headerText;
  }
}

// With no region set, the credential scope names us-east-1. x-amz-date is the fixed clock in
// compact form, 20081209T140327Z. SignedHeaders lists the header names in sorted order.
TEST_F(S3Request, V4WriteObjectOnTheWire) {
  static const char kBody[] = "Welcome to Amazon S3.";
  S3Connection con(kS3WriteObject, "b", "k", "AKID", "secret");
  ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:7480"), 0);
  con.MetaOut().Append("encryption", "TLbRijndael");
  con.uploadData = kBody;
  con.uploadLength = static_cast<int32_t>(std::strlen(kBody));
  PreparedRequest req;
  ASSERT_EQ(con.BuildRequest(&req), 0);
  EXPECT_EQ(req.url, "http://127.0.0.1:7480/b/k");
  const std::string prefix =
      "host: 127.0.0.1:7480\n"
      "content-type: Application/Octet\n"
      "content-length: 21\n"
      "x-amz-meta-encryption: TLbRijndael\n"
      "x-amz-content-sha256: 44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
      "x-amz-date: 20081209T140327Z\n"
      "Authorization: AWS4-HMAC-SHA256 Credential=AKID/20081209/us-east-1/s3/aws4_request, "
      "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-encryption, Signature=";
  ASSERT_EQ(req.headerText.substr(0, prefix.size()), prefix);
  // Everything after the prefix must be 64 hex signature characters and the final "\n".
  EXPECT_EQ(req.headerText.size(), prefix.size() + 64 + 1);
}

TEST(S3Settings, SignatureAddressingAndRegionNames) {
  int v = -1;
  // Names are matched regardless of case ("V2", "Path"). Empty text selects Version 4 and auto
  // addressing.
  EXPECT_TRUE(ParseSignatureName("", &v) && v == kSignatureV4);
  EXPECT_TRUE(ParseSignatureName("V2", &v) && v == kSignatureV2);
  EXPECT_TRUE(ParseSignatureName("v4", &v) && v == kSignatureV4);
  EXPECT_FALSE(ParseSignatureName("v3", &v));
  EXPECT_TRUE(ParseAddressingName("virtual", &v) && v == kAddressingVirtual);
  EXPECT_TRUE(ParseAddressingName("Path", &v) && v == kAddressingPath);
  EXPECT_TRUE(ParseAddressingName("", &v) && v == kAddressingAuto);
  EXPECT_FALSE(ParseAddressingName("host", &v));
  EXPECT_TRUE(ValidRegionName(""));
  EXPECT_TRUE(ValidRegionName("eu-west-1"));
  // A region with a space or a '/' is refused, while the empty region is accepted.
  EXPECT_FALSE(ValidRegionName("eu west"));
  EXPECT_FALSE(ValidRegionName("a/b"));
}

struct RetryCauseCase {
  int status;
  const char* body;
  const char* cause;  // empty: not retried
};

// HTTP causes read as the status, followed by the error code when the body names one. Socket
// causes use the socket status name. An empty cause means the status is not retried: auth, missing
// object, success, host lookup, TLS and local refusals.
const RetryCauseCase kRetryCauses[] = {
    {503, "<Error><Code>SlowDown</Code></Error>", "503 SlowDown"},
    {500, "", "500"},
    {502, "", "502"},
    {504, "", "504"},
    {400, "<Error><Code>RequestTimeout</Code></Error>", "400 RequestTimeout"},
    {kSocketFailConnect, "", "socket_fail_connect"},
    {kSocketFailRecv, "", "socket_fail_recv"},
    {kSocketTimedOut, "", "socket_had_timeout"},
    {403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", ""},
    {404, "<Error><Code>NoSuchKey</Code></Error>", ""},
    {200, "", ""},
    {kSocketFailHostLookup, "", ""},
    {kSocketFailTlsConnect, "", ""},
    {kStatusTextTooLong, "", ""},
    {0, "", ""},
};

TEST(S3Retry, WhatIsRetried) {
  for (const auto& c : kRetryCauses) EXPECT_EQ(S3RetryCause(c.status, c.body), c.cause) << c.status;
}

TEST_F(S3Request, RepeatedMetadataNameGoesOutTwice) {
  S3Connection con(kS3DeleteObject, "b", "k", "AK", "SK");
  // The same name appended twice goes out as two headers, in the order appended. This holds even
  // on a delete, which sends no body.
  con.MetaOut().Append("tag", "one");
  con.MetaOut().Append("tag", "two");
  PreparedRequest req;
  ASSERT_EQ(con.BuildRequest(&req), 0);
  EXPECT_NE(req.headerText.find("x-amz-meta-tag: one\nx-amz-meta-tag: two\n"), std::string::npos)
      << req.headerText;
}

struct RefusalCase {
  const char* what;
  int op;
  std::string bucket;
  std::string key;
  std::string accessKey;
  std::string marker;
  const char* metaName;
  const char* metaValue;
  int status;
};

// Each of these must be refused before a connection is attempted.
const RefusalCase kRefusals[] = {
    {"bucket of 1024 bytes", kS3CreateBucket, std::string(1024, 'b'), "none", "AK", "", nullptr, nullptr,
     kStatusTextTooLong},
    {"key of 1024 bytes", kS3ReadObject, "b", std::string(1024, 'k'), "AK", "", nullptr, nullptr,
     kStatusTextTooLong},
    {"access key of 1024 bytes", kS3ReadObject, "b", "k", std::string(1024, 'a'), "", nullptr, nullptr,
     kStatusTextTooLong},
    {"marker of 1024 bytes", kS3ListBucket, "b", "none", "AK", std::string(1024, 'm'), nullptr, nullptr,
     kStatusTextTooLong},
    {"marker escaped past 1023 bytes", kS3ListBucket, "b", "none", "AK", std::string(400, '/'), nullptr, nullptr,
     kStatusTextTooLong},
    {"URL of 1024 bytes", kS3ReadObject, "b", std::string(1010, 'k'), "AK", "", nullptr, nullptr, 0},
    {"access key with LF", kS3ReadObject, "b", "k", "AK\nx-evil: 1", "", nullptr, nullptr,
     kStatusBadHeaderText},
    {"metadata value with CR LF", kS3ReadObject, "b", "k", "AK", "", "m", "v\r\nx-evil: 1",
     kStatusBadHeaderText},
    {"metadata name with colon", kS3ReadObject, "b", "k", "AK", "", "a:b", "v", kStatusBadHeaderText},
    {"empty metadata name", kS3ReadObject, "b", "k", "AK", "", "", "v", kStatusBadHeaderText},
    {"empty key deletes no bucket", kS3DeleteObject, "b", "", "AK", "", nullptr, nullptr, kStatusBadOperation},
    {"empty bucket", kS3ListBucket, "", "none", "AK", "", nullptr, nullptr, kStatusBadOperation},
    {"bucket naming an object", kS3DeleteBucket, "photos/obj", "none", "AK", "", nullptr, nullptr,
     kStatusBadOperation},
    {"bucket with a slash at the end", kS3CreateBucket, "photos/", "none", "AK", "", nullptr, nullptr,
     kStatusBadOperation},
    {"bucket of dots", kS3ListBucket, "..", "none", "AK", "", nullptr, nullptr, kStatusBadOperation},
    {"write without a body", kS3WriteObject, "b", "k", "AK", "", nullptr, nullptr, kStatusBadOperation},
    {"unknown operation", 7, "b", "k", "AK", "", nullptr, nullptr, kStatusBadOperation},
    {"negative operation", -1, "b", "k", "AK", "", nullptr, nullptr, kStatusBadOperation},
};

// Each refusal must return its status without touching the dead endpoint, leaving no headers and a
// body length of 0. For the escaped-marker case, 400 '/' bytes become 1200 bytes once each is
// escaped as "%2f", so the marker is over the limit even though its raw text is not.
TEST_F(S3Request, RefusedBeforeAnyConnection) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.what);
    S3Connection con(c.op, c.bucket, c.key, c.accessKey, "SK");
    // With kDeadEndpoint, a request that slipped past its check would report kSocketFailConnect
    // instead of the expected status.
    ASSERT_EQ(con.SetEndpoint(kDeadEndpoint), 0);
    con.marker = c.marker;
    if (c.metaName != nullptr) con.MetaOut().Append(c.metaName, c.metaValue);
    EXPECT_EQ(con.Perform(), c.status);
    EXPECT_EQ(con.HeadersIn().Count(), 0);
    int32_t length = -1;
    con.GetBody(nullptr, &length);
    EXPECT_EQ(length, 0);
  }
}

TEST_F(S3Request, LongestAcceptedFieldsStillConnect) {
  // 1023 bytes is within the limit: the request is built and only the
  // connection fails. The URL of a 1023-byte key is over its own limit, so
  // a bucket operation carries the long text here.
  S3Connection con(kS3CreateBucket, std::string(990, 'b'), "none", std::string(kTextMax, 'a'), "SK");
  // The access key is exactly kTextMax bytes and the bucket 990 bytes. Both are inside their
  // limits, so the only failure left is the connection.
  ASSERT_EQ(con.SetEndpoint(kDeadEndpoint), 0);
  EXPECT_EQ(con.Perform(), kSocketFailConnect);
}

TEST_F(S3Request, FailedConnectionLeavesResultsEmpty) {
  static const char kBody[] = "x";
  S3Connection con(kS3WriteObject, "b", "k", "AK", "SK");
  ASSERT_EQ(con.SetEndpoint(kDeadEndpoint), 0);
  con.uploadData = kBody;
  con.uploadLength = 1;
  EXPECT_EQ(con.Perform(), kSocketFailConnect);
  EXPECT_EQ(con.HeadersIn().Count(), 0);
  EXPECT_EQ(con.MetaIn().Count(), 0);
  // "stale" and -1 are sentinels: a failed connection must clear both rather than leave them
  // unchanged.
  std::string body = "stale";
  int32_t length = -1;
  con.GetBody(&body, &length);
  EXPECT_EQ(body, "");
  EXPECT_EQ(length, 0);
}

// A listener that never accepts: the kernel completes the connection and
// takes the request into its buffers, and then nothing ever answers.
class SilentListener {
 public:
  // The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it back.
  // On any failure the test records an error and Port() returns 0.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The backlog of 4 lets the kernel complete the client's connection even though accept is
    // never called.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(S3Request, StalledPeerTimesOut) {
  // Plain: the wait for the status line; TLS: the handshake itself.
  for (const char* scheme : {"http://", "https://"}) {
    SCOPED_TRACE(scheme);
    SilentListener peer;
    S3Connection con(kS3ListBucket, "b", "none", "AK", "SK");
    ASSERT_EQ(con.SetEndpoint(scheme + std::string("127.0.0.1:") + std::to_string(peer.Port())), 0);
    // Certificate checking is switched off in the https case so the wait ends by timeout rather
    // than by a certificate refusal.
    con.SetTlsOptions(TlsOptions{false, ""});
    con.timeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(con.Perform(), kSocketTimedOut);
    // The one-second timeout must end the request well within 10 seconds, whichever stage stalls.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
    EXPECT_EQ(con.HeadersIn().Count(), 0);
    EXPECT_EQ(con.Body(), "");
  }
}

// Answers that never end, or end only after a very long time, cost a bounded
// amount of memory and time: a listing page stops at its size limit, a
// trickle at the request's overall budget.
TEST(S3Bounds, EndlessAndTricklingAnswersAreCutOff) {
  struct Case {
    const char* name;
    int op;
    std::string head;
    // The pieces are written in a loop until Write fails, that is, until the client has closed the
    // connection.
    std::string piece;      // written again and again until the client goes
    int pauseMs;            // between pieces
    int status;
  };
  const std::string listingHead = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n<ListBucketResult>";
  // Endless pages must stop at the listing's body limit, with kStatusBodyTooLarge. The chunk size
  // "10000" is hexadecimal for 0x10000, the number of 'x' bytes in each chunk. Pieces sent every
  // 100 ms must stop at the overall budget, with kSocketTimedOut.
  const Case kCases[] = {
      {"endless listing", kS3ListBucket, listingHead,
       std::string(64 * 1024, ' ') + "<Contents><Key>k</Key></Contents>", 0, kStatusBodyTooLarge},
      {"endless chunked listing", kS3ListBucket,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + std::string(0x10000, 'x') + "\r\n", 0, kStatusBodyTooLarge},
      {"listing a byte at a time", kS3ListBucket, listingHead, " ", 100, kSocketTimedOut},
      {"object a byte at a time", kS3ReadObject, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 100,
       kSocketTimedOut},
      {"headers a line at a time", kS3ReadObject, "HTTP/1.1 200 OK\r\n", "X: 1\r\n", 100, kSocketTimedOut},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](PeerConn& conn) {
      conn.ReadRequest();
      if (!conn.Write(c.head)) return;
      while (conn.Write(c.piece)) {
        if (c.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      }
    });
    S3Connection con(c.op, "b", "key", "AK", "SK");
    ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:" + std::to_string(peer.Port())), 0);
    // One second and 1000 bytes a second; the trickles send at most 60, and
    // no single wait is long enough to end them.
    con.timeoutSeconds = 30;
    con.budgetSeconds = 1;
    con.budgetBytesPerSecond = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(con.Perform(), c.status);
    // The budget is one second, so each case must end well within 20 seconds, including the time
    // the peer needs to notice the close.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20);
    // A response that is cut off keeps no partial body.
    EXPECT_EQ(con.Body(), "");
  }
}

TEST(S3Bounds, LimitsOfTheRequestKinds) {
  S3Connection list(kS3ListBucket, "b", "none", "AK", "SK");
  // 16 << 20 is 16777216 bytes for a listing page. An object read may reach INT32_MAX bytes.
  EXPECT_EQ(list.maxBodyBytes, 16 << 20);
  S3Connection read(kS3ReadObject, "b", "k", "AK", "SK");
  EXPECT_EQ(read.maxBodyBytes, INT32_MAX);
  // A stall is reported within a minute, and no request takes longer than
  // a minute plus its bytes at 100 kB/s.
  EXPECT_LE(read.timeoutSeconds, 60);
  EXPECT_EQ(read.budgetSeconds, 60);
  EXPECT_EQ(read.budgetBytesPerSecond, 100000);
}

// A response record filled as the HTTP client fills it.
class HdrinBuilder {
 public:
  // Clear empties the record before any Add. Each name, and each non-null value, is copied into
  // the text area with its NUL, and textNext moves past it. A null value is stored as a null
  // pointer. count indexes the parallel names and values arrays.
  explicit HdrinBuilder(ResponseHead* h) : h_(h) { h_->Clear(); }
  void Add(const char* name, const char* value) {
    char* n = h_->textNext;
    std::strcpy(n, name);
    h_->textNext += std::strlen(name) + 1;
    const char* v = nullptr;
    if (value != nullptr) {
      char* p = h_->textNext;
      std::strcpy(p, value);
      h_->textNext += std::strlen(value) + 1;
      v = p;
    }
    h_->names[h_->count] = n;
    h_->values[h_->count] = v;
    ++h_->count;
  }

 private:
  ResponseHead* h_;
};

TEST(S3ResponseHeaders, SplitIntoHeadersAndMetadata) {
  ResponseHead head;
  HdrinBuilder b(&head);
  b.Add("Date", "first");
  b.Add("x-amz-meta-Colour", "red");
  b.Add("X-AMZ-META-encryption", "TLbRijndael");
  b.Add("ETag", nullptr);
  b.Add("x-amz-metadata", "not metadata");
  b.Add("x-amz-meta-Colour", "blue");
  b.Add("Date", "second");

  HeaderList headers;
  NameValueList meta;
  SplitResponseHeaders(head, headers, meta);

  // The seven entries give 5 headers. A repeated name keeps its first position but takes the last
  // value, so Date ends up at index 0 with "second".
  ASSERT_EQ(headers.Count(), 5);
  EXPECT_STREQ(headers.NameAt(0), "Date");
  EXPECT_STREQ(headers.ValueAt(0), "second");
  EXPECT_STREQ(headers.Find("x-amz-meta-Colour"), "blue");
  // A header that arrived without a value reads back as the empty string.
  EXPECT_STREQ(headers.Find("ETag"), "");
  EXPECT_STREQ(headers.Find("x-amz-metadata"), "not metadata");

  // Only names that start with "x-amz-meta-", matched regardless of case, become metadata, with
  // the prefix stripped. "x-amz-metadata" has no dash after "meta", so it stays an ordinary
  // header. Repeated names are kept in order.
  ASSERT_EQ(meta.Count(), 3);
  EXPECT_STREQ(meta.NameAt(0), "Colour");
  EXPECT_STREQ(meta.ValueAt(0), "red");
  EXPECT_STREQ(meta.NameAt(1), "encryption");
  EXPECT_STREQ(meta.ValueAt(1), "TLbRijndael");
  EXPECT_STREQ(meta.NameAt(2), "Colour");
  EXPECT_STREQ(meta.ValueAt(2), "blue");
  // Find matches names exactly, so "colour" does not find "Colour".
  EXPECT_EQ(meta.Find("colour"), nullptr);
}

TEST(S3OpNames, AsTheSystemKeepsThem) {
  const std::vector<std::string> names = {"create_bucket", "delete_bucket", "write object",
                                          "read object",   "read dir",      "delete object",
                                          "head object"};
  // Operation numbers 0 through 6 map to these names in order. Number 7 and beyond give "unknown".
  for (int op = 0; op < 7; ++op) EXPECT_EQ(S3OpName(op), names[op]);
  EXPECT_STREQ(S3OpName(7), "unknown");
}

}  // namespace

namespace {

// Records what a download sink is handed; refuses at a chosen point.
struct RecordingSink final : S3BodySink {
  // refuseBegin is returned from Begin, so 0 accepts. Write refuses with -4242 once the stored
  // body has grown past refuseAfter. SIZE_MAX means Write never refuses.
  int begins = 0;
  std::string meta;
  std::string body;
  int pieces = 0;
  int refuseBegin = 0;
  std::size_t refuseAfter = SIZE_MAX;
  int Begin(const NameValueList& m) override {
    ++begins;
    const char* v = m.Find("encryption");
    // "(none)" records a download whose headers carried no encryption pair.
    meta = v != nullptr ? v : "(none)";
    return refuseBegin;
  }
  int Write(const char* data, std::size_t size) override {
    ++pieces;
    body.append(data, size);
    return body.size() > refuseAfter ? -4242 : 0;
  }
};

}  // namespace

TEST(S3Sink, BodiesOfSuccessGoToTheSinkInPieces) {
  const std::string big(600 * 1024, 'p');
  const std::string errorBody = "<Error><Code>NoSuchKey</Code></Error>";
  struct Case {
    const char* name;
    std::string response;
    int refuseBegin;
    std::size_t refuseAfter;
    int status;
    std::string sunk;   // what the sink got
    int begins;
    std::string kept;   // what the connection kept
  };
  // Only a successful response opens the sink. A 404 body stays with the connection and the sink
  // is never begun. A sink's refusal code becomes Perform's result, and a refused download keeps
  // no body on the connection.
  const Case kCases[] = {
      {"large body", "HTTP/1.1 200 OK\r\nx-amz-meta-encryption: TLbRijndael\r\nContent-Length: " +
                         std::to_string(big.size()) + "\r\n\r\n" + big,
       0, SIZE_MAX, 200, big, 1, ""},
      {"empty body still begins", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, SIZE_MAX, 200, "", 1, ""},
      {"error body stays with the connection",
       "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(errorBody.size()) + "\r\n\r\n" + errorBody,
       0, SIZE_MAX, 404, "", 0, errorBody},
      {"sink refuses at the start", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", -4343, SIZE_MAX, -4343,
       "", 1, ""},
      {"sink fails midway", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       0, 1000, -4242, "", 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](PeerConn& conn) {
      conn.ReadRequest();
      conn.Write(c.response);
    });
    RecordingSink sink;
    sink.refuseBegin = c.refuseBegin;
    sink.refuseAfter = c.refuseAfter;
    S3Connection con(kS3ReadObject, "b", "key", "AK", "SK");
    ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:" + std::to_string(peer.Port())), 0);
    con.downloadSink = &sink;
    EXPECT_EQ(con.Perform(), c.status);
    // The peer thread is joined before the checks, so it has finished writing.
    peer.Join();
    EXPECT_EQ(sink.begins, c.begins);
    // In the midway case the sink holds a partial body, so its bytes are not compared.
    if (c.refuseAfter == SIZE_MAX) EXPECT_TRUE(sink.body == c.sunk);
    EXPECT_EQ(con.Body(), c.kept);
    if (c.status == 200 && !c.sunk.empty()) {
      EXPECT_EQ(sink.meta, "TLbRijndael");
      // 600 KiB must arrive through more than one Write call rather than a single buffer.
      EXPECT_GT(sink.pieces, 1);
    }
  }
}

TEST(S3Source, UploadLengthComesFromTheSource) {
  const std::string bytes(300 * 1024, 'u');
  // No uploadLength is set. The length comes from the source, 307200 bytes here.
  MemorySource source(bytes.data(), bytes.size());
  std::string received;
  ScriptedPeer peer([&](PeerConn& conn) {
    received = conn.ReadRequest();
    conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  S3Connection con(kS3WriteObject, "b", "key", "AK", "SK");
  ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:" + std::to_string(peer.Port())), 0);
  con.uploadSource = &source;
  EXPECT_EQ(con.Perform(), 200);
  peer.Join();
  EXPECT_NE(received.find("content-length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos);
  // The body must be the last bytes of the request, after the headers, and match the source byte
  // for byte.
  EXPECT_TRUE(received.size() > bytes.size() && received.substr(received.size() - bytes.size()) == bytes);
}
