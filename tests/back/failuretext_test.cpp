/*
 * Checks how failure statuses become text for users and for the log. FailureSentence builds one
 * sentence from a status and a FailureScene holding the host, bucket, service code, TLS reason and
 * the system's connect message. FailureLogText must start with that exact sentence and contain the
 * code that FailureCode gives for the same status and service code. ServerName reduces an endpoint
 * setting to the host name those sentences use.
 */
#include <gtest/gtest.h>

#include "failuretext.h"
#include "filemanager.h"
#include "httpconnection.h"
#include "s3connection.h"
#include "socket.h"

namespace {

// One expected sentence for a status; the status is either an HTTP code or one of the named
// socket, HTTP or local statuses.
struct SentenceCase {
  int status;
  // The service's error code from the refusal, which splits one HTTP status into several
  // sentences, as the four 403 rows show.
  const char* code;
  const char* tls;
  const char* sentence;
  // The two kSocketFailConnect rows compare it: empty gives the general refused-or-unreachable
  // sentence, and given text replaces that wording.
  const char* connect = "";  // the system's words for a failed connect
};

// One row per way a user meets a failure; the host and bucket come from the scene.
const SentenceCase kSentences[] = {
    {kSocketFailConnect, "", "",
     "Cannot reach s3.example.com: the connection was refused or the server is unreachable."},
    {kSocketFailConnect, "", "", "Cannot reach s3.example.com: connection refused.", "connection refused"},
    {kSocketFailHostLookup, "", "",
     "Cannot find s3.example.com: the name is not known (check the endpoint and the network)."},
    {kSocketTimedOut, "", "", "s3.example.com did not answer in time."},
    {kSocketRecvClosed, "", "", "The connection to s3.example.com broke off before the answer was complete."},
    {kSocketFailTlsConnect, "", "certificate verify failed: unable to get local issuer certificate",
     "The certificate of s3.example.com was not accepted: certificate verify failed: unable to get local issuer "
     "certificate. Turn the certificate check off only for a server of your own."},
    {kSocketFailTlsConnect, "", "wrong version number",
     "s3.example.com does not speak TLS on this port; write the endpoint as http://s3.example.com if the service "
     "is meant to be used without it."},
    {kSocketFailTlsConnect, "", "", "The secure connection to s3.example.com failed."},
    {kHttpNotHttp, "", "",
     "s3.example.com did not answer as an S3 service does; check the endpoint (http:// or https://, and the "
     "port)."},
    {403, "SignatureDoesNotMatch", "", "The access key or secret key was refused by s3.example.com."},
    {403, "InvalidAccessKeyId", "", "The access key was refused by s3.example.com: it knows no such key."},
    {403, "AccessDenied", "", "The bucket 'photos' belongs to another account, or these keys may not use it."},
    {403, "", "", "The bucket 'photos' belongs to another account, or these keys may not use it."},
    {403, "RequestTimeTooSkewed", "",
     "s3.example.com refused the request because this computer's clock is wrong; set the clock right."},
    {404, "NoSuchBucket", "", "The bucket 'photos' does not exist."},
    {404, "", "", "It is not on s3.example.com."},
    {409, "BucketAlreadyExists", "", "The bucket name 'photos' is taken by another account; choose another name."},
    {400, "InvalidBucketName", "", "s3.example.com does not accept 'photos' as a bucket name."},
    {301, "PermanentRedirect", "",
     "The bucket 'photos' is in another region than the one set; leave the region empty or name the bucket's "
     "own."},
    {503, "SlowDown", "", "s3.example.com reported a fault of its own; try again later."},
    {kStatusTreeBusy, "", "", "Other programs kept changing the folder tree; try again."},
    {kStatusBadHeaderText, "", "", "The access key or secret key holds a line break or another control character."},
    {-99999, "", "", "The request failed."},
};

TEST(FailureText, EveryStatusIsASentence) {
  for (const auto& c : kSentences) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    const FailureScene scene{"s3.example.com", "photos", c.code, c.tls, c.connect};
    const std::string text = FailureSentence(c.status, scene);
    EXPECT_EQ(text, c.sentence);
    // Each sentence ends with a full stop, after which the log text places its code in brackets.
    EXPECT_EQ(text.back(), '.');
    // The log keeps the code after the words.
    const std::string log = FailureLogText(c.status, scene);
    // rfind from position 0 only matches at the start, so this proves the log line begins with the
    // sentence.
    EXPECT_EQ(log.rfind(text, 0), 0u) << log;
    // The code may sit anywhere after the sentence, so a plain find is enough here.
    EXPECT_NE(log.find(FailureCode(c.status, c.code)), std::string::npos) << log;
  }
}

TEST(FailureText, CodesForTheLog) {
  // Negative statuses are written as "error" and the number, HTTP statuses as "HTTP" and the
  // number, followed by the service code when one is given.
  EXPECT_EQ(FailureCode(-4, ""), "error -4");
  EXPECT_EQ(FailureCode(403, "SignatureDoesNotMatch"), "HTTP 403 SignatureDoesNotMatch");
  EXPECT_EQ(FailureCode(500, ""), "HTTP 500");
  // With host "h:1" the log line is the sentence, a space and the bracketed code, giving "(error
  // -7)" for kSocketTimedOut.
  EXPECT_EQ(FailureLogText(kSocketTimedOut, {"h:1", "", "", "", ""}), "h:1 did not answer in time. (error -7)");
}

TEST(FailureText, AServerWithoutANameIsStillNamed) {
  // With an empty scene the host is written as "the server", capitalised because it opens the
  // sentence.
  EXPECT_EQ(FailureSentence(kSocketTimedOut, {}), "The server did not answer in time.");
}

TEST(FailureText, ServerNameOfEndpointSettings) {
  const std::pair<const char*, const char*> kNames[] = {
      {"http://127.0.0.1:7480/", "127.0.0.1:7480"},
      {" s3.example.com:9000 ", "s3.example.com:9000"},
      {"", "s3.amazonaws.com"},
      {"ftp://x", "ftp://x"},
  };
  for (const auto& [endpoint, name] : kNames) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(ServerName(endpoint), name);
  }
}

}  // namespace
