// Retries of passing faults and region discovery, against a scripted peer
// that plays the S3 service.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "connectionpool.h"
#include "network.h"
#include "s3connection.h"
#include "support_peer.h"

namespace {

std::string Answer(int status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         headers + "\r\n" + body;
}

const std::string kBreakOff = "break off";
const std::string kReset = "reset";

std::string ErrorDocument(const std::string& code, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code>" + extra + "</Error>";
}

// A service that answers the n-th request (over any number of connections)
// with replies[n]; the reply kBreakOff ends the connection after the head of
// an answer that promised more, kReset resets it there.
class FakeService {
 public:
  explicit FakeService(std::vector<std::string> replies)
      : replies_(std::move(replies)),
        peer_(
            [this](PeerConn& c) {
              for (;;) {
                std::string request = c.ReadRequest();
                if (request.empty()) return;
                std::string reply;
                {
                  std::lock_guard lock(mu_);
                  requests_.push_back(request);
                  const std::size_t n = requests_.size() - 1;
                  reply = n < replies_.size() ? replies_[n] : Answer(500, "script ran out");
                }
                if (reply == kBreakOff || reply == kReset) {
                  (void)c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
                  if (reply == kReset) c.ResetOnClose();
                  return;
                }
                if (!c.Write(reply)) return;
              }
            },
            static_cast<int>(replies_.size())) {}
  ~FakeService() { CloseIdleConnections(); }

  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(peer_.Port()); }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::vector<std::string> replies_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  ScriptedPeer peer_;
};

class S3RetryPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetS3RetryPolicy(S3RetryPolicy{5, 5, 10000});
    SetDefaultS3Endpoint(S3Endpoint{});  // forgets learnt regions
  }
  void TearDown() override { SetS3RetryPolicy(S3RetryPolicy{}); }

  // A connection to the service that records its log lines.
  std::unique_ptr<S3Connection> Connect(FakeService& service, int op, const std::string& key) {
    auto con = std::make_unique<S3Connection>(op, "photos", key, "AKID", "secret");
    EXPECT_EQ(con->SetEndpoint(service.Endpoint()), 0);
    con->log = [this](const std::string& line) { log_.push_back(line); };
    return con;
  }

  std::vector<std::string> log_;
};

TEST_F(S3RetryPeer, PassingFaultsAreRetriedAndTheUploadResentWhole) {
  const std::string slowDown = Answer(503, ErrorDocument("SlowDown"));
  FakeService service({slowDown, slowDown, Answer(200, "")});
  auto con = Connect(service, kS3WriteObject, "obj/ab12");
  const std::string data(70000, 'd');
  con->uploadData = data.data();
  con->uploadLength = static_cast<int32_t>(data.size());
  EXPECT_EQ(con->Perform(), 200);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.substr(r.size() - data.size()), data);
  EXPECT_EQ(log_, (std::vector<std::string>{"Retry 2 of 5 for obj/ab12: 503 SlowDown",
                                            "Retry 3 of 5 for obj/ab12: 503 SlowDown"}));
}

TEST_F(S3RetryPeer, ResponseBrokenOffOrResetIsRetried) {
  for (const std::string& fault : {kBreakOff, kReset}) {
    SCOPED_TRACE(fault);
    log_.clear();
    FakeService service({fault, Answer(200, "whole picture")});
    auto con = Connect(service, kS3ReadObject, "obj/cd34");
    EXPECT_EQ(con->Perform(), 200);
    EXPECT_EQ(con->Body(), "whole picture");
    ASSERT_EQ(log_.size(), 1u);
    // A reset may arrive before or after the bytes that came first.
    EXPECT_TRUE(log_[0] == "Retry 2 of 5 for obj/cd34: socket_recv_closed" ||
                log_[0] == "Retry 2 of 5 for obj/cd34: socket_fail_recv")
        << log_[0];
  }
}

TEST_F(S3RetryPeer, RefusalsAreNotRetried) {
  for (const auto& [status, code] : std::vector<std::pair<int, std::string>>{
           {403, "SignatureDoesNotMatch"}, {404, "NoSuchKey"}, {409, "BucketNotEmpty"}}) {
    SCOPED_TRACE(code);
    log_.clear();
    FakeService service({Answer(status, ErrorDocument(code))});
    auto con = Connect(service, kS3ReadObject, "k");
    EXPECT_EQ(con->Perform(), status);
    EXPECT_NE(con->Body().find(code), std::string::npos);
    EXPECT_EQ(service.Requests().size(), 1u);
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(S3RetryPeer, LastCauseReportedAfterTheLastAttempt) {
  const std::string busy = Answer(500, ErrorDocument("InternalError"));
  FakeService service({busy, busy, busy, busy, busy});
  auto con = Connect(service, kS3DeleteObject, "k");
  EXPECT_EQ(con->Perform(), 500);
  EXPECT_NE(con->Body().find("InternalError"), std::string::npos);
  EXPECT_EQ(service.Requests().size(), 5u);
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_.back(), "Retry 5 of 5 for k: 500 InternalError");
}

TEST_F(S3RetryPeer, NoNewAttemptPastTheTotalBound) {
  SetS3RetryPolicy(S3RetryPolicy{5, 200, 300});
  S3Connection con(kS3ListBucket, "photos", "none", "AKID", "secret");
  ASSERT_EQ(con.SetEndpoint("http://127.0.0.1:1"), 0);  // nothing listens: refused at once
  con.log = [this](const std::string& line) { log_.push_back(line); };
  EXPECT_EQ(con.Perform(), kSocketFailConnect);
  // 200 ms, then 400 ms would pass the 300 ms bound.
  EXPECT_EQ(log_, (std::vector<std::string>{"Retry 2 of 5 for photos: socket_fail_connect"}));
}

TEST_F(S3RetryPeer, RegionLearntFromTheServiceAndKept) {
  FakeService service({Answer(301, ErrorDocument("PermanentRedirect"), "x-amz-bucket-region: eu-west-3\r\n"),
                       Answer(200, "<ListBucketResult/>"), Answer(200, "<ListBucketResult/>")});
  auto con = Connect(service, kS3ListBucket, "none");
  EXPECT_EQ(con->Perform(), 200);
  EXPECT_EQ(con->Body(), "<ListBucketResult/>");
  EXPECT_EQ(log_, (std::vector<std::string>{"S3 bucket photos is in region eu-west-3"}));
  // The next request goes to that region at once.
  auto next = Connect(service, kS3ListBucket, "none");
  EXPECT_EQ(next->Perform(), 200);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("/us-east-1/s3/aws4_request"), std::string::npos);
  EXPECT_NE(requests[1].find("/eu-west-3/s3/aws4_request"), std::string::npos);
  EXPECT_NE(requests[2].find("/eu-west-3/s3/aws4_request"), std::string::npos);
}

TEST_F(S3RetryPeer, RegionFromAnAuthorizationErrorDocument) {
  FakeService service({Answer(400, ErrorDocument("AuthorizationHeaderMalformed", "<Region>ap-south-1</Region>")),
                       Answer(200, "")});
  auto con = Connect(service, kS3DeleteObject, "k");
  EXPECT_EQ(con->Perform(), 200);
  EXPECT_NE(service.Requests()[1].find("/ap-south-1/s3/aws4_request"), std::string::npos);
}

TEST_F(S3RetryPeer, RegionSetByTheUserIsNeverReplaced) {
  FakeService service({Answer(301, "", "x-amz-bucket-region: eu-west-3\r\n")});
  auto con = Connect(service, kS3ListBucket, "none");
  S3Endpoint ep = con->Endpoint();
  ep.region = "us-west-2";
  con->SetEndpoint(ep);
  EXPECT_EQ(con->Perform(), 301);
  EXPECT_EQ(service.Requests().size(), 1u);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
