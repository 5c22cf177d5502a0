#include "s3sign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tempdir.h"
#include "textlimit.h"

namespace {

constexpr std::time_t kFixedNow = 1228831407;  // Tue, 09 Dec 2008 14:03:27 GMT
std::time_t FixedClock() { return kFixedNow; }

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every test signs against the fixed clock inside its own working directory,
// since Sign rewrites the dump file there.
class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSignClock(FixedClock);
    ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
    dir_ = PrivateTempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    SetSignClock(nullptr);
    EXPECT_EQ(chdir(oldDir_), 0);
  }

  static void Fill(HeaderList& t, const char* method, const char* resource, const Headers& headers) {
    ASSERT_EQ(t.SetMethod(method), 0);
    ASSERT_EQ(t.SetResource(resource), 0);
    ASSERT_EQ(t.SetAccessKeyId("AKID"), 0);
    ASSERT_EQ(t.SetSecretKey("secret"), 0);
    for (const auto& [name, value] : headers) t.Append(name, value);
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  char oldDir_[4096];
  std::string dir_;
};

struct StringCase {
  const char* what;
  const char* method;
  const char* resource;
  Headers headers;
  const char* want;
};

const StringCase kStrings[] = {
    {"read object", "GET", "/photos/name/x%2by", {{"host", "s3.example"}},
     "GET\n\n\nTue, 09 Dec 2008 14:03:27 GMT\n/photos/name/x%2by"},
    {"write object with metadata", "PUT", "/photos/obj/ab12",
     {{"host", "s3.example"}, {"Content-Type", "Application/Octet"}, {"Content-Length", "5"},
      {"x-amz-meta-encryption", "TLbRijndael"}},
     "PUT\n\nApplication/Octet\nTue, 09 Dec 2008 14:03:27 GMT\nx-amz-meta-encryption:TLbRijndael\n/photos/obj/ab12"},
    {"read dir: query not signed", "GET", "/photos?max-keys=1000&marker=a%3Fb", {{"host", "s3.example"}},
     "GET\n\n\nTue, 09 Dec 2008 14:03:27 GMT\n/photos"},
    {"caller's Date kept", "DELETE", "/photos/obj/1", {{"Date", "Mon, 01 Jan 2001 00:00:00 GMT"}},
     "DELETE\n\n\nMon, 01 Jan 2001 00:00:00 GMT\n/photos/obj/1"},
    {"x-amz names lowered and sorted", "PUT", "/b/k",
     {{"x-amz-meta-c", "3"}, {"X-Amz-Meta-B", "2"}, {"x-amz-acl", "private"}},
     "PUT\n\n\nTue, 09 Dec 2008 14:03:27 GMT\nx-amz-acl:private\nx-amz-meta-b:2\nx-amz-meta-c:3\n/b/k"},
    {"content-md5 before content-type", "PUT", "/b/k",
     {{"CONTENT-TYPE", "text/plain"}, {"Content-MD5", "abc=="}},
     "PUT\nabc==\ntext/plain\nTue, 09 Dec 2008 14:03:27 GMT\n/b/k"},
    {"later duplicate replaces value", "GET", "/b", {{"x-amz-meta-a", "first"}, {"X-AMZ-META-A", "second"}},
     "GET\n\n\nTue, 09 Dec 2008 14:03:27 GMT\nx-amz-meta-a:second\n/b"},
    {"unsigned headers left out", "GET", "/b", {{"host", "h"}, {"content-length", "9"}, {"x-amzfoo", "v"}},
     "GET\n\n\nTue, 09 Dec 2008 14:03:27 GMT\n/b"},
};

TEST_F(SignTest, StringToSign) {
  for (const auto& c : kStrings) {
    SCOPED_TRACE(c.what);
    HeaderList t;
    Fill(t, c.method, c.resource, c.headers);
    std::string text;
    ASSERT_EQ(BuildStringToSign(t, text), 0);
    EXPECT_EQ(text, c.want);
  }
}

struct AuthCase {
  const char* secret;
  const char* method;
  const char* resource;
  Headers headers;
  const char* signature;
};

// Signatures computed independently (openssl dgst -hmac | base64); the first
// is the example of the service's own documentation.
const AuthCase kAuths[] = {
    {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "GET", "/johnsmith/photos/puppy.jpg",
     {{"Host", "johnsmith.s3.amazonaws.com"}, {"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}},
     "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
    {"secret", "PUT", "/photos/obj/ab12",
     {{"host", "h"}, {"content-type", "Application/Octet"}, {"x-amz-meta-encryption", "TLbRijndael"}},
     "tq6bkh/TvA4TYLk1gdyv/F1fFHI="},
    {"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
     "GET", "/photos/name/x%2by", {}, "iIgS9koCwXpF6l6YTEGTWKWCQW8="},
};

TEST_F(SignTest, Authorization) {
  for (const auto& c : kAuths) {
    SCOPED_TRACE(c.resource);
    HeaderList t;
    Fill(t, c.method, c.resource, c.headers);
    ASSERT_EQ(t.SetAccessKeyId("AKIAIOSFODNN7EXAMPLE"), 0);
    ASSERT_EQ(t.SetSecretKey(c.secret), 0);
    ASSERT_EQ(t.Sign(), 0);
    ASSERT_NE(t.Find("Authorization"), nullptr);
    EXPECT_EQ(std::string(t.Find("Authorization")), std::string("AWS AKIAIOSFODNN7EXAMPLE:") + c.signature);
  }
}

TEST_F(SignTest, RequestTableGetsLowerNamesDateAndAuthorizationLast) {
  HeaderList t;
  Fill(t, "PUT", "/b/k", {{"Host", "h"}, {"Content-Type", "Application/Octet"}, {"X-Amz-Meta-Encryption", "x"}});
  ASSERT_EQ(t.Sign(), 0);
  const char* const want[] = {"host", "content-type", "x-amz-meta-encryption", "date", "Authorization"};
  ASSERT_EQ(t.Count(), static_cast<int32_t>(std::size(want)));
  for (int32_t i = 0; i < t.Count(); ++i) EXPECT_STREQ(t.NameAt(i), want[i]);
  EXPECT_STREQ(t.ValueAt(3), "Tue, 09 Dec 2008 14:03:27 GMT");
}

TEST(HttpDate, EnglishNamesTwoDigitDayTwentyFourHourClock) {
  const std::pair<std::time_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {kFixedNow, "Tue, 09 Dec 2008 14:03:27 GMT"},
      {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {1783296000, "Mon, 06 Jul 2026 00:00:00 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(FormatHttpDate(t), want) << t;
}

TEST_F(SignTest, DumpShowsHexThenCharacters) {
  HeaderList t;
  Fill(t, "GET", "/b/\xe9", {{"Date", "D"}});
  ASSERT_EQ(t.Sign(), 0);
  // "GET\n\n\nD\n/b/\xe9": 0xe9 as a signed byte prints as ffffffe9, and
  // control and high bytes show as dots.
  EXPECT_EQ(ReadFile(kSignDumpFile),
            "47 45 54 0a 0a 0a 44 0a 2f 62 2f ffffffe9 \n"
            " G  E  T  .  .  .  D  .  /  b  /  . ");
}

TEST_F(SignTest, DumpRewrittenOnEverySign) {
  HeaderList first;
  Fill(first, "GET", "/long/resource/name", {{"Date", "D"}});
  ASSERT_EQ(first.Sign(), 0);
  HeaderList second;
  Fill(second, "GET", "/", {{"Date", "D"}});
  ASSERT_EQ(second.Sign(), 0);
  EXPECT_EQ(ReadFile(kSignDumpFile), "47 45 54 0a 0a 0a 44 0a 2f \n G  E  T  .  .  .  D  .  / ");
}

TEST_F(SignTest, DumpFromThreadsSigningAtOnceIsOneWholeDump) {
  // Workers sign at the same moment; the one file must end up as the dump of
  // one request, never as pieces of several.
  constexpr int kThreads = 4;
  std::vector<std::string> resources;
  std::set<std::string> wholeDumps;
  for (int t = 0; t < kThreads; ++t) {
    resources.push_back("/b/" + std::string(40 + 300 * t, static_cast<char>('a' + t)));
    std::string text;
    HeaderList probe;
    Fill(probe, "GET", resources.back().c_str(), {{"Date", "D"}});
    ASSERT_EQ(BuildStringToSign(probe, text), 0);
    const std::string path = dir_ + "/probe.txt";
    ASSERT_TRUE(WriteSignDump(text, path.c_str()));
    wholeDumps.insert(ReadFile(path));
  }
  for (int round = 0; round < 100; ++round) {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        HeaderList table;
        Fill(table, "GET", resources[t].c_str(), {{"Date", "D"}});
        start.arrive_and_wait();
        EXPECT_EQ(table.Sign(), 0);
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(wholeDumps.count(ReadFile(kSignDumpFile)), 1u) << "round " << round;
  }
}

TEST_F(SignTest, SigningGoesOnWhenDumpCannotBeWritten) {
  // A directory in the dump file's place makes fopen fail even for root.
  ASSERT_EQ(mkdir(kSignDumpFile, 0700), 0);
  HeaderList t;
  Fill(t, "GET", "/johnsmith/photos/puppy.jpg", {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}});
  ASSERT_EQ(t.SetSecretKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), 0);
  ASSERT_EQ(t.Sign(), 0);
  EXPECT_STREQ(t.Find("Authorization"), "AWS AKID:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
}

TEST_F(SignTest, OverlongStringToSignIsRefusedNotCut) {
  HeaderList t;
  Fill(t, "PUT", "/b/k", {{"x-amz-meta-big", std::string(kStringToSignMax, 'v')}});
  EXPECT_EQ(t.Sign(), kStatusTextTooLong);
  EXPECT_EQ(t.Find("Authorization"), nullptr);

  // The longest accepted text is exactly the limit.
  HeaderList fits;
  const std::string prefix = "PUT\n\n\nTue, 09 Dec 2008 14:03:27 GMT\nx-amz-meta-big:";
  const std::string suffix = "\n/b/k";
  Fill(fits, "PUT", "/b/k",
       {{"x-amz-meta-big", std::string(kStringToSignMax - prefix.size() - suffix.size(), 'v')}});
  std::string text;
  ASSERT_EQ(BuildStringToSign(fits, text), 0);
  EXPECT_EQ(text.size(), kStringToSignMax);
}

// ---- Signature Version 4 ----

struct V4Case {
  const char* what;
  const char* method;
  const char* resource;
  Headers headers;
  const char* signedHeaders;
  const char* signature;
};

// The examples of AWS's own documentation of the v4 signature.
const V4Case kV4Vectors[] = {
    {"GET object with Range", "GET", "/test.txt",
     {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
      {"x-amz-content-sha256", kEmptyPayloadSha256}, {"x-amz-date", "20130524T000000Z"}},
     "host;range;x-amz-content-sha256;x-amz-date",
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"PUT object with Date and storage class", "PUT", "/test%24file.text",
     {{"Host", "examplebucket.s3.amazonaws.com"}, {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
      {"x-amz-date", "20130524T000000Z"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
      {"x-amz-content-sha256", "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
     "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
     "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    {"GET bucket listing with query", "GET", "/?max-keys=2&prefix=J",
     {{"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-content-sha256", kEmptyPayloadSha256},
      {"x-amz-date", "20130524T000000Z"}},
     "host;x-amz-content-sha256;x-amz-date",
     "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
};

TEST_F(SignTest, V4DocumentedExamples) {
  for (const auto& c : kV4Vectors) {
    SCOPED_TRACE(c.what);
    HeaderList t;
    Fill(t, c.method, c.resource, c.headers);
    ASSERT_EQ(t.SetAccessKeyId("AKIAIOSFODNN7EXAMPLE"), 0);
    ASSERT_EQ(t.SetSecretKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), 0);
    ASSERT_EQ(SignV4(t, "us-east-1"), 0);
    EXPECT_EQ(std::string(t.Find("Authorization")),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=") + c.signedHeaders + ", Signature=" + c.signature);
  }
}

TEST_F(SignTest, V4PayloadHashIsSha256OfBody) {
  const std::string body = "Welcome to Amazon S3.";
  EXPECT_EQ(Sha256Hex(body.data(), body.size()), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(Sha256Hex("", 0), kEmptyPayloadSha256);
}

struct CanonicalCase {
  const char* what;
  const char* resource;
  Headers headers;
  const char* wantPathAndQuery;  // first lines of the canonical request after the method
  const char* wantSignedHeaders;
};

// Whatever escaping the caller used on the wire, the canonical form is the
// one the service computes from the decoded path and query.
const CanonicalCase kCanonical[] = {
    {"key escaping of the older scheme re-encoded", "/photos/name/x%2by%20z", {}, "/photos/name/x%2By%20z\n\n",
     "x-amz-content-sha256;x-amz-date"},
    {"raw UTF-8 and reserved bytes encoded, slash kept", "/b/\xc3\xa9t\xc3\xa9:a&b=c", {},
     "/b/%C3%A9t%C3%A9%3Aa%26b%3Dc\n\n", "x-amz-content-sha256;x-amz-date"},
    {"query sorted, slash in a value encoded, bare name gets =", "/b?max-keys=1000&marker=a%2fb%20c&acl", {},
     "/b\nacl=&marker=a%2Fb%20c&max-keys=1000\n", "x-amz-content-sha256;x-amz-date"},
    {"caller headers: x-amz signed, If-Match and content-length not", "/b/k",
     {{"If-Match", "\"abc\""}, {"X-Amz-Meta-Name", "  two   words "}, {"Content-Length", "5"},
      {"content-type", "Application/Octet"}, {"If-None-Match", "*"}},
     "/b/k\n\n", "content-type;x-amz-content-sha256;x-amz-date;x-amz-meta-name"},
};

TEST_F(SignTest, V4CanonicalRequest) {
  for (const auto& c : kCanonical) {
    SCOPED_TRACE(c.what);
    HeaderList t;
    Fill(t, "PUT", c.resource, c.headers);
    SignV4Parts parts;
    ASSERT_EQ(BuildSignV4(t, "eu-west-1", &parts), 0);
    EXPECT_EQ(parts.canonicalRequest.substr(4, std::strlen(c.wantPathAndQuery)), c.wantPathAndQuery);
    EXPECT_EQ(parts.signedHeaders, c.wantSignedHeaders);
    EXPECT_EQ(parts.scope, "20081209/eu-west-1/s3/aws4_request");
  }
  // Blanks inside a value fold to one, as the service folds them.
  HeaderList t;
  Fill(t, "GET", "/b", {{"x-amz-meta-n", "  a   b "}});
  SignV4Parts parts;
  ASSERT_EQ(BuildSignV4(t, "us-east-1", &parts), 0);
  EXPECT_NE(parts.canonicalRequest.find("\nx-amz-meta-n:a b\n"), std::string::npos);
  EXPECT_STREQ(t.Find("x-amz-date"), "20081209T140327Z");
}

}  // namespace
