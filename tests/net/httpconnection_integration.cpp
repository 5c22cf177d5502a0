// The HTTP client against the local S3 server: its certificate must pass
// our checks with the test authority and fail without it.
#include "httpconnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support_peer.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

struct Body {
  ResponseHead* head;
  std::string text;
  static void Tap(LineBuffer* buf) {
    auto* self = static_cast<Body*>(buf->userData);
    if (self->head->state == kResponseBody) self->text.append(buf->cur, buf->left);
  }
};

class LocalS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    https_ = Env("S3_ENDPOINT");
    http_ = Env("S3_ENDPOINT_HTTP");
    ca_ = Env("S3_CA_FILE");
    ASSERT_FALSE(https_.empty() || http_.empty() || ca_.empty())
        << "S3_ENDPOINT, S3_ENDPOINT_HTTP and S3_CA_FILE must be set (scripts/local-s3.sh start)";
  }
  // An anonymous GET of the service root: the server answers with an XML
  // document whatever it thinks of anonymous users.
  int Get(const std::string& url, const TlsOptions& tls, std::string* body) {
    HttpConnection http;
    http.Transport().SetTlsOptions(tls);
    ResponseHead head;
    head.Clear();
    Body collector{&head, {}};
    http.SetBlockTap(&Body::Tap, &collector);
    (void)http.RequestUrl(url.c_str(), nullptr, nullptr, &head, 60, 0, nullptr);
    if (body != nullptr) *body = collector.text;
    return head.status;
  }
  std::string https_, http_, ca_;
};

TEST_F(LocalS3, VerifiedHttpsAndPlainHttpAnswer) {
  for (const std::string& base : {https_, http_}) {
    SCOPED_TRACE(base);
    std::string body;
    int status = Get(base + "/", {true, ca_}, &body);
    EXPECT_TRUE(status == 200 || status == 403) << status;
    EXPECT_NE(body.find("<?xml"), std::string::npos) << body;
  }
}

TEST_F(LocalS3, UntrustedCertificateIsRefused) {
  TestCa stranger("Not the local S3 server's CA");
  EXPECT_EQ(Get(https_ + "/", {true, stranger.PemFile()}, nullptr), kSocketFailTlsConnect);
  // The switch for self-signed local servers lets the same request through.
  int status = Get(https_ + "/", {false, stranger.PemFile()}, nullptr);
  EXPECT_TRUE(status == 200 || status == 403) << status;
}

}  // namespace
