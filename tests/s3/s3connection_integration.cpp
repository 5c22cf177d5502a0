// The S3 connection against the local RADOS Gateway: https with the
// certificate checked against the test authority, plain http, and the
// server's own answers to missing buckets and wrong keys.
#include "s3connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "socket.h"
#include "s3env.h"
#include "network.h"

namespace {


// Replaces the five predefined XML entities. &amp; comes last, so "&amp;lt;" becomes the text
// "&lt;" rather than "<".
std::string XmlUnescape(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, text] : kEntities) {
    // The search resumes just past the inserted text, so a replacement is never scanned again
    // within the same entity's pass.
    for (std::size_t at = 0; (at = s.find(entity, at)) != std::string::npos; at += std::strlen(text)) {
      s.replace(at, std::strlen(entity), text);
    }
  }
  return s;
}

// The keys of a listing document, in document order.
std::vector<std::string> ListedKeys(const std::string& xml) {
  // Extracts text between each "<Key>" and the next "</Key>". An opening tag with no closing tag
  // ends the scan and keeps the keys found so far.
  std::vector<std::string> keys;
  for (std::size_t at = 0; (at = xml.find("<Key>", at)) != std::string::npos;) {
    // 5 is the length of "<Key>".
    at += 5;
    std::size_t end = xml.find("</Key>", at);
    if (end == std::string::npos) break;
    keys.push_back(XmlUnescape(xml.substr(at, end - at)));
    // The next search starts at the closing tag, so text inside a key is never taken as a tag.
    at = end;
  }
  return keys;
}

// Each test gets its own newly created bucket. TearDown empties and removes it.
class S3Io : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any connection is made.
  static void SetUpTestSuite() { NetworkInit(); }

  void SetUp() override {
    ASSERT_S3_ENV();
    bucket_ = s3test::UniqueBucket("s3io");
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs against
    // a bucket that was not created.
    ASSERT_EQ(Run(kS3CreateBucket, bucket_, "none"), 200);
  }

  // Leaves the server as it was: memstore keeps everything in memory.
  void TearDown() override {
    // Tests that delete the bucket themselves clear bucket_ so that cleanup is skipped.
    if (bucket_.empty()) return;
    std::string listing;
    // Cleanup is best effort. It reads only the first listing page, and each delete's status is
    // ignored so that one failure does not stop the rest.
    if (Run(kS3ListBucket, bucket_, "none", &listing) == 200) {
      for (const std::string& key : ListedKeys(listing)) (void)Run(kS3DeleteObject, bucket_, key);
    }
    (void)Run(kS3DeleteBucket, bucket_, "none");
  }

  // A connection to the https endpoint that trusts only the test authority,
  // signed the way the test asks (Version 4 unless it says otherwise).
  void Configure(S3Connection& con, const std::string& endpoint) {
    // The text is parsed first. Only then can the parsed endpoint be copied, given signature_, and
    // set back, so both signing schemes use the same host and scheme.
    ASSERT_EQ(con.SetEndpoint(endpoint), 0);
    S3Endpoint ep = con.Endpoint();
    ep.signature = signature_;
    con.SetEndpoint(ep);
    con.SetTlsOptions(s3test::LocalTls());
  }

  // Runs one operation with the test credentials and returns the HTTP or socket status. The body
  // is fetched whatever the status is, so callers can search error documents for codes such as
  // NoSuchKey.
  int Run(int op, const std::string& bucket, const std::string& key, std::string* body = nullptr,
          const std::string& marker = "") {
    const auto& env = s3test::S3Env();
    S3Connection con(op, bucket, key, env.accessKey, env.secretKey);
    Configure(con, env.endpoint);
    // An empty marker adds no marker to the listing query, as the ResourceCase table of the unit
    // tests shows.
    con.marker = marker;
    int status = con.Perform();
    if (body != nullptr) con.GetBody(body, nullptr);
    return status;
  }

  // Uploads data as one object. uploadData points into the caller's string, so the string must
  // outlive Perform. The size is narrowed to int32_t.
  int Write(const std::string& key, const std::string& data) {
    const auto& env = s3test::S3Env();
    S3Connection con(kS3WriteObject, bucket_, key, env.accessKey, env.secretKey);
    Configure(con, env.endpoint);
    con.uploadData = data.data();
    con.uploadLength = static_cast<int32_t>(data.size());
    return con.Perform();
  }

  std::string bucket_;
  // Tests change this before calling Run, Write or Configure to sign with the other scheme. It
  // stays in effect for the rest of that test.
  int signature_ = kSignatureV4;
};

TEST_F(S3Io, WriteWithMetadataAndReadBack) {
  const auto& env = s3test::S3Env();
  // Crosses several receive blocks and holds every byte value.
  const std::string data = s3test::RandomBytes(200000, 1);
  {
    S3Connection con(kS3WriteObject, bucket_, "obj/0123abcd", env.accessKey, env.secretKey);
    Configure(con, env.endpoint);
    // The name goes out under the x-amz-meta- prefix and comes back without it through MetaIn.
    con.MetaOut().Append("encryption", "TLbRijndael");
    con.uploadData = data.data();
    con.uploadLength = static_cast<int32_t>(data.size());
    ASSERT_EQ(con.Perform(), 200);
  }
  S3Connection con(kS3ReadObject, bucket_, "obj/0123abcd", env.accessKey, env.secretKey);
  Configure(con, env.endpoint);
  ASSERT_EQ(con.Perform(), 200);
  std::string body;
  // Starts at -1 so the check shows that GetBody really set the length.
  int32_t length = -1;
  con.GetBody(&body, &length);
  EXPECT_EQ(length, static_cast<int32_t>(data.size()));
  EXPECT_TRUE(body == data) << "body differs, " << body.size() << " bytes";
  ASSERT_NE(con.MetaIn().Find("encryption"), nullptr);
  EXPECT_STREQ(con.MetaIn().Find("encryption"), "TLbRijndael");
  // Exactly one pair comes back, so the server added no metadata of its own.
  EXPECT_EQ(con.MetaIn().Count(), 1);
  ASSERT_NE(con.HeadersIn().Find("Content-Length"), nullptr);
  // The header value must be the decimal byte count, "200000".
  EXPECT_EQ(std::string(con.HeadersIn().Find("Content-Length")), std::to_string(data.size()));

  // Written again without metadata, the pair is gone: the repository reads
  // its absence as "not encrypted".
  ASSERT_EQ(Write("obj/0123abcd", "plain"), 200);
  S3Connection again(kS3ReadObject, bucket_, "obj/0123abcd", env.accessKey, env.secretKey);
  Configure(again, env.endpoint);
  ASSERT_EQ(again.Perform(), 200);
  EXPECT_EQ(again.Body(), "plain");
  // An overwrite replaces the stored metadata as a whole, so the pair written earlier is gone.
  EXPECT_EQ(again.MetaIn().Find("encryption"), nullptr);
}

TEST_F(S3Io, EmptyObjectRoundTrips) {
  ASSERT_EQ(Write("empty", ""), 200);
  // Starts with text so the check shows GetBody replaces it with the empty body rather than
  // leaving it alone.
  std::string body = "stale";
  EXPECT_EQ(Run(kS3ReadObject, bucket_, "empty", &body), 200);
  EXPECT_EQ(body, "");
}

// Keys the repository makes from user file and folder names. Each must come
// back as the same object and be listed under exactly its own bytes.
const char* const kAwkwardKeys[] = {
    "name/My Pictures/a b.jpg:0123",
    "x+y",
    "100%",
    "%2f",
    "p(1)",
    "name/Root/a.jpg:ab12",
    "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.jpg",
    "what?.jpg",
    "a#b",
    "a&b=c",
    "dir/",
    "tab\there",
    "name/Root/../x.jpg:ab12",
    "name/./y.jpg",
    "..",
};

// Each scheme sends the keys in its own escaping; both must reach the
// same stored bytes.
TEST_F(S3Io, AwkwardKeysRoundTrip) {
  // Both passes share one bucket. The first step of each pass deletes whatever the previous pass
  // left, so the later listing holds only this pass's keys.
  for (int signature : {kSignatureV4, kSignatureV2}) {
    SCOPED_TRACE(signature == kSignatureV4 ? "v4" : "v2");
    signature_ = signature;
    std::string listing;
    ASSERT_EQ(Run(kS3ListBucket, bucket_, "none", &listing), 200);
    for (const std::string& key : ListedKeys(listing)) ASSERT_EQ(Run(kS3DeleteObject, bucket_, key), 204);
    std::vector<std::string> expected;
    for (const char* key : kAwkwardKeys) {
      SCOPED_TRACE(key);
      // The body embeds the key, so a read that reached the wrong object would show a different
      // body.
      ASSERT_EQ(Write(key, std::string("body of ") + key), 200);
      std::string body;
      EXPECT_EQ(Run(kS3ReadObject, bucket_, key, &body), 200);
      EXPECT_EQ(body, std::string("body of ") + key);
      expected.push_back(key);
    }
    ASSERT_EQ(Run(kS3ListBucket, bucket_, "none", &listing), 200);
    // std::string compares bytes as unsigned char, which matches the listing's byte order. The
    // UTF-8 key therefore sorts after every ASCII key that begins with 'a' or lower.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListedKeys(listing), expected);
    // A marker holding the awkward bytes is signed right in the query too.
    ASSERT_EQ(Run(kS3ListBucket, bucket_, "none", &listing, "a&b=c"), 200);
    // The listing starts after the marker. The sorted keys after "a&b=c" begin with "caf…", since
    // 'c' is above 'a'.
    EXPECT_EQ(ListedKeys(listing).front(), "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.jpg");
  }
}

TEST_F(S3Io, ReadDirStartsAfterMarker) {
  // In byte order, "name/a b" < "name/a b/c" < "name/a&b", because a space (0x20) sorts below '&'
  // (0x26).
  const std::vector<std::string> keys = {"name/a", "name/a b", "name/a b/c", "name/a&b", "name/b", "obj/1"};
  for (const auto& k : keys) ASSERT_EQ(Write(k, "x"), 200);

  struct Case {
    const char* marker;
    std::vector<std::string> listed;
  };
  // The marker itself is excluded. A marker that is no stored key, such as "zzz", still gives the
  // keys above it, which here is none.
  const Case cases[] = {
      {"", keys},
      {"name/a b", {"name/a b/c", "name/a&b", "name/b", "obj/1"}},
      {"name/a&b", {"name/b", "obj/1"}},
      {"name/a b/c", {"name/a&b", "name/b", "obj/1"}},
      {"obj/1", {}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    std::string listing;
    ASSERT_EQ(Run(kS3ListBucket, bucket_, "none", &listing, c.marker), 200);
    EXPECT_EQ(ListedKeys(listing), c.listed);
    // Each page is complete, so one listing call covers every case.
    EXPECT_NE(listing.find("<IsTruncated>false</IsTruncated>"), std::string::npos) << listing;
  }
}

TEST_F(S3Io, DeleteObjectAnswers204EvenForMissingKey) {
  ASSERT_EQ(Write("doomed", "x"), 200);
  EXPECT_EQ(Run(kS3DeleteObject, bucket_, "doomed"), 204);
  std::string body;
  EXPECT_EQ(Run(kS3ReadObject, bucket_, "doomed", &body), 404);
  EXPECT_NE(body.find("NoSuchKey"), std::string::npos) << body;
  // Deleting a key that was never written answers 204 as well, so a 204 does not prove the key
  // existed.
  EXPECT_EQ(Run(kS3DeleteObject, bucket_, "never-written"), 204);
}

TEST_F(S3Io, DeletedBucketIsGone) {
  ASSERT_EQ(Run(kS3DeleteBucket, bucket_, "none"), 204);
  std::string body;
  EXPECT_EQ(Run(kS3ListBucket, bucket_, "none", &body), 404);
  EXPECT_NE(body.find("NoSuchBucket"), std::string::npos) << body;
  // The bucket is gone, so TearDown must not try to list or delete it.
  bucket_.clear();
}

TEST_F(S3Io, NonEmptyBucketIsNotDeleted) {
  ASSERT_EQ(Write("keep", "x"), 200);
  // A bucket that still holds an object answers 409, and the object survives.
  EXPECT_EQ(Run(kS3DeleteBucket, bucket_, "none"), 409);
  std::string body;
  EXPECT_EQ(Run(kS3ReadObject, bucket_, "keep", &body), 200);
  EXPECT_EQ(body, "x");
}

TEST_F(S3Io, MissingBucketGives404) {
  const std::string missing = s3test::UniqueBucket("missing");
  // The bucket is never created, so no cleanup is needed for it. The read passes key "k", which
  // the bucket operations do not need.
  for (int op : {kS3ListBucket, kS3ReadObject, kS3DeleteBucket}) {
    SCOPED_TRACE(S3OpName(op));
    std::string body;
    EXPECT_EQ(Run(op, missing, "k", &body), 404);
    EXPECT_NE(body.find("NoSuchBucket"), std::string::npos) << body;
  }
}

TEST_F(S3Io, WrongSecretGives403) {
  const auto& env = s3test::S3Env();
  for (int signature : {kSignatureV4, kSignatureV2}) {
    signature_ = signature;
    for (int op : {kS3ListBucket, kS3WriteObject}) {
      SCOPED_TRACE(S3OpName(op) + std::string(signature == kSignatureV4 ? " v4" : " v2"));
      // One extra character on the secret changes every signature, under both schemes.
      S3Connection con(op, bucket_, "k", env.accessKey, env.secretKey + "x");
      Configure(con, env.endpoint);
      // The upload body is set for both operations so the write case is not refused before it is
      // sent.
      con.uploadData = "x";
      con.uploadLength = 1;
      EXPECT_EQ(con.Perform(), 403);
      EXPECT_NE(con.Body().find("SignatureDoesNotMatch"), std::string::npos) << con.Body();
    }
  }
  std::string body;
  // Neither refused write may have stored "k".
  EXPECT_EQ(Run(kS3ReadObject, bucket_, "k", &body), 404) << "the refused write must not land";
}

TEST_F(S3Io, UntrustedCertificateIsRefused) {
  const auto& env = s3test::S3Env();
  // The system's store does not know the test authority.
  S3Connection con(kS3ListBucket, bucket_, "none", env.accessKey, env.secretKey);
  ASSERT_EQ(con.SetEndpoint(env.endpoint), 0);
  con.SetTlsOptions(TlsOptions{true, ""});
  // The handshake failure is reported as a socket status, not an HTTP one. Nothing from the server
  // is recorded.
  EXPECT_EQ(con.Perform(), kSocketFailTlsConnect);
  EXPECT_EQ(con.HeadersIn().Count(), 0);
  EXPECT_EQ(con.Body(), "");

  // Switched off for a self-signed local server, the same request passes.
  S3Connection unchecked(kS3ListBucket, bucket_, "none", env.accessKey, env.secretKey);
  ASSERT_EQ(unchecked.SetEndpoint(env.endpoint), 0);
  unchecked.SetTlsOptions(TlsOptions{false, ""});
  EXPECT_EQ(unchecked.Perform(), 200);
}

TEST_F(S3Io, PlainHttpEndpoint) {
  const auto& env = s3test::S3Env();
  ASSERT_EQ(env.endpointHttp.rfind("http://", 0), 0u);
  {
    S3Connection con(kS3WriteObject, bucket_, "over http", env.accessKey, env.secretKey);
    ASSERT_EQ(con.SetEndpoint(env.endpointHttp), 0);
    // Configure is not used here, so this request and the read below run on the connection's
    // default TLS options and signing scheme.
    EXPECT_FALSE(con.Endpoint().https);
    con.MetaOut().Append("encryption", "TLbRijndael");
    con.uploadData = "plain";
    con.uploadLength = 5;
    ASSERT_EQ(con.Perform(), 200);
  }
  S3Connection con(kS3ReadObject, bucket_, "over http", env.accessKey, env.secretKey);
  ASSERT_EQ(con.SetEndpoint(env.endpointHttp), 0);
  ASSERT_EQ(con.Perform(), 200);
  EXPECT_EQ(con.Body(), "plain");
  EXPECT_STREQ(con.MetaIn().Find("encryption"), "TLbRijndael");
}

}  // namespace
