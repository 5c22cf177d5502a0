/*
 * Turns a failed request's status, plus what is known of that request, into a sentence for the
 * user and a code for the log. SentenceOf picks the sentence by status: network and local statuses
 * from a fixed list, and other positive statuses through ServiceSentence, which reads the
 * service's error code before the HTTP status. FailureSentence capitalises the result when no host
 * is known, FailureLogText appends FailureCode, and ItemFailureText reshapes the sentence into a
 * summary fragment. The TLS and connect sentences read reasons that AddNetworkReasons must put
 * into the scene first.
 */
#include "failuretext.h"

#include "backgroundworkers.h"
#include "bodysource.h"
#include "exportplan.h"
#include "filemanager.h"
#include "fileobject.h"
#include "httpconnection.h"
#include "listingcache.h"
#include "s3connection.h"
#include "socket.h"
#include "strutil.h"
#include "textlimit.h"
#include "transfer.h"

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// An empty host becomes "the server", so a sentence that begins with it begins in lower case;
// FailureSentence raises that first letter again.
std::string Server(const FailureScene& scene) { return scene.host.empty() ? "the server" : scene.host; }

std::string Bucket(const FailureScene& scene) {
  return scene.bucket.empty() ? "the bucket" : "the bucket " + Quoted(scene.bucket);
}

// Only an ASCII a-z first letter is raised, and empty text comes back as it is; for example "the
// bucket 'x' is not empty." becomes "The bucket 'x' is not empty.".
std::string Capital(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// OpenSSL's reason for a plain-HTTP server answering a TLS hello.
bool PlainHttpPeer(const std::string& reason) {
  // A reason counts as a plain-HTTP answer when it contains any of the three phrases anywhere in
  // it.
  return reason.find("wrong version number") != std::string::npos ||
         reason.find("packet length too long") != std::string::npos ||
         reason.find("http request") != std::string::npos;
}

std::string TlsSentence(const FailureScene& scene) {
  const std::string& why = scene.tlsReason;
  // The plain-HTTP test comes first, then the certificate words, then the generic sentence; for
  // example, host "h" with reason "certificate verify failed" gives "The certificate of h was not
  // accepted: certificate verify failed. Turn ...".
  if (PlainHttpPeer(why))
    return Server(scene) + " does not speak TLS on this port; write the endpoint as http://" + Server(scene) +
           " if the service is meant to be used without it.";
  if (why.find("certificate") != std::string::npos || why.find("hostname mismatch") != std::string::npos ||
      why.find("self-signed") != std::string::npos || why.find("self signed") != std::string::npos)
    return "The certificate of " + Server(scene) + " was not accepted: " + why +
           ". Turn the certificate check off only for a server of your own.";
  // With an empty reason this reads "The secure connection to h failed.", with no colon.
  return "The secure connection to " + Server(scene) + " failed" + (why.empty() ? "" : ": " + why) + ".";
}

// What the service's answer says, by its error code first: one status
// (403, 400) covers faults the user mends in different places.
std::string ServiceSentence(int status, const FailureScene& scene) {
  // Every code test comes before the bare status tests, so a 403 carrying SignatureDoesNotMatch
  // gets the key sentence rather than the generic 403 one.
  const std::string& code = scene.serviceCode;
  if (code == "InvalidAccessKeyId")
    return "The access key was refused by " + Server(scene) + ": it knows no such key.";
  if (code == "SignatureDoesNotMatch")
    return "The access key or secret key was refused by " + Server(scene) + ".";
  if (code == "RequestTimeTooSkewed")
    return Server(scene) + " refused the request because this computer's clock is wrong; set the clock right.";
  if (code == "NoSuchBucket") return Capital(Bucket(scene)) + " does not exist.";
  if (code == "BucketAlreadyExists")
    return "The bucket name " + Quoted(scene.bucket) + " is taken by another account; choose another name.";
  if (code == "BucketNotEmpty") return Capital(Bucket(scene)) + " is not empty.";
  if (code == "InvalidBucketName")
    return Server(scene) + " does not accept " + Quoted(scene.bucket) + " as a bucket name.";
  if (code == "PermanentRedirect" || code == "AuthorizationHeaderMalformed" || code == "IllegalLocationConstraintException")
    return Capital(Bucket(scene)) + " is in another region than the one set; leave the region empty or name the " +
           "bucket's own.";
  if (code == "TooManyBuckets") return Server(scene) + " allows this account no further bucket.";
  // A 403 with no code at all is read as a bucket that belongs to someone else; a 403 with an
  // unlisted code falls through to the generic 403 sentence further down.
  if (code == "AccessDenied" || code == "AllAccessDisabled" || (status == 403 && code.empty()))
    return Capital(Bucket(scene)) + " belongs to another account, or these keys may not use it.";
  if (code == "NoSuchKey") return "It is not on " + Server(scene) + ".";
  // A 412 is told this way even when the error body gave no code.
  if (code == "PreconditionFailed" || status == 412) return "Another program changed it meanwhile; try again.";
  if (status == 404) return "It is not on " + Server(scene) + ".";
  if (status == 403) return Server(scene) + " refused the request: these keys may not do this.";
  // Every status of 500 and above, with no code matched above, is blamed on the server; 300 to 399
  // point at the endpoint or the region.
  if (status >= 500) return Server(scene) + " reported a fault of its own; try again later.";
  if (status >= 300 && status < 400)
    return Server(scene) + " sent the request elsewhere; check the endpoint and the region.";
  // Anything left reaches this line, for example a 400 whose code is not listed.
  return Server(scene) + " refused the request.";
}

}  // namespace

namespace {

// The program's own statuses are handled here before any HTTP reading; status 0 is told the same
// way as an address that is too long.
std::string SentenceOf(int status, const FailureScene& scene) {
  switch (status) {
    case kSocketFailHostLookup:
      return "Cannot find " + Server(scene) + ": the name is not known (check the endpoint and the network).";
    case kSocketBlankHostname:
    case kStatusBadEndpoint:
      return "The endpoint names no server that can be used.";
    case kSocketFailConnect:
      if (!scene.connectReason.empty()) return "Cannot reach " + Server(scene) + ": " + scene.connectReason + ".";
      return "Cannot reach " + Server(scene) + ": the connection was refused or the server is unreachable.";
    case kSocketTimedOut:
      return Server(scene) + " did not answer in time.";
    case kSocketFailTlsConnect:
      return TlsSentence(scene);
    case kSocketFailSend:
    case kSocketFailGetLine:
    case kSocketFailTlsWrite:
    case kSocketFailRecv:
    case kSocketRecvClosed:
    case kSocketFailTlsRecv:
      return "The connection to " + Server(scene) + " broke off before the answer was complete.";
    case kSocketNotCreated:
    case kSocketFailCreate:
    case kSocketBufferNotCreated:
    case kSocketTlsNotInit:
    case kSocketNotSupported:
      return "This computer could not open a network connection.";
    case kHttpNotHttp:
      return Server(scene) + " did not answer as an S3 service does; check the endpoint (http:// or https://, "
                             "and the port).";
    case kStatusBadHeaderText:
      return "The access key or secret key holds a line break or another control character.";
    case kStatusTextTooLong:
      return "A name, path or key is longer than 1023 bytes.";
    case 0:
    case kHttpUrlTooLong:
      return "The request would be too long (its address is 1024 bytes or more).";
    case kStatusBodyTooLarge:
      return Server(scene) + " sent an answer far larger than any the program expects.";
    case kStatusNoMemory:
      return "The computer ran out of memory.";
    case kStatusNoLocalFile:
      return "The local file cannot be found.";
    case kStatusLocalFileIo:
      return "The local file cannot be read or written.";
    case kStatusBodySource:
      return "The local file changed or became unreadable while it was sent.";
    case kStatusFileTooLarge:
      return "The file is 2 GiB or larger; pictures that large are not imported.";
    case kStatusNameNotStorable:
      return "A plain folder or file name cannot hold ':' (encrypted names can).";
    case kStatusDamaged:
      return "The picture was damaged in storage or on the way.";
    case kStatusEncryptedNoKey:
      return "The picture is encrypted and no passphrase is set.";
    case kStatusNotDecryptable:
      return "The picture does not decrypt with this passphrase.";
    case kStatusTreeUnreadable:
      return "The stored folder tree cannot be read (is the passphrase right?).";
    case kStatusTreeBusy:
      return "Other programs kept changing the folder tree; try again.";
    case kStatusListingCut:
      return "The bucket listing arrived cut short.";
    case kStatusBadListing:
      return Server(scene) + " sent a bucket listing that cannot be read.";
    case kStatusListingTooLong:
      return "The bucket listing holds more names than any repository can.";
    default:
      break;
  }
  // Only positive statuses missing from the list reach ServiceSentence; an unlisted status of zero
  // or below gets the bare sentence.
  if (status > 0) return ServiceSentence(status, scene);
  return "The request failed.";
}

}  // namespace

std::string FailureSentence(int status, const FailureScene& scene) {
  // A host name is written as it is, even at the start; "the server" in its
  // place is a word like any other.
  const std::string text = SentenceOf(status, scene);
  // With an empty host, "the server did not answer in time." becomes "The server did not answer in
  // time."; with host "h:9000" the text stays "h:9000 did not answer in time.".
  return scene.host.empty() ? Capital(text) : text;
}

std::string FailureCode(int status, const std::string& serviceCode) {
  // Statuses of zero or below are the program's own and read as "error -4"; positive ones read as
  // HTTP, with the service code appended when there is one, for example 403 and "AccessDenied"
  // give "HTTP 403 AccessDenied".
  if (status <= 0) return "error " + std::to_string(status);
  std::string text = "HTTP " + std::to_string(status);
  if (!serviceCode.empty()) text += " " + serviceCode;
  return text;
}

std::string FailureLogText(int status, const FailureScene& scene) {
  return FailureSentence(status, scene) + " (" + FailureCode(status, scene.serviceCode) + ")";
}

std::string ServerName(const std::string& endpoint) {
  S3Endpoint parsed;
  // A nonzero result means the text did not parse as an endpoint, so the trimmed text itself names
  // the server.
  if (ParseS3Endpoint(endpoint, &parsed) != 0) return TrimCopy(endpoint);
  return parsed.hostPort;
}

std::string ItemFailureText(int status, const std::string& bucket) {
  FailureScene scene;
  // The host is always the default endpoint's, whatever endpoint the failed request used.
  scene.host = DefaultS3Endpoint().hostPort;
  scene.bucket = bucket;
  AddNetworkReasons(status, &scene);
  std::string text = FailureSentence(status, scene);
  // The full stop is dropped. The first letter is lowered only when the second letter is also
  // lower case: "Cannot reach h: ..." becomes "cannot reach h: ...", while "A name, path ..."
  // keeps its capital because its second character is a space.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // Sentences begin with a capital or with the server's name, which is
  // written as the user wrote it.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string ExportFailure(int status, int localError, const std::string& bucket) {
  // An empty text from ExportOwnFailureText means the export layer has no reason of its own, so
  // the network's or the service's sentence is used.
  std::string own = ExportOwnFailureText(status, localError);
  return own.empty() ? ItemFailureText(status, bucket) : own;
}

void AddNetworkReasons(int status, FailureScene* scene) {
  // Only these two statuses fill a reason; for any other status the scene is left unchanged.
  if (status == kSocketFailTlsConnect) scene->tlsReason = LastTlsFailure();
  if (status == kSocketFailConnect) scene->connectReason = LastConnectFailure();
}
