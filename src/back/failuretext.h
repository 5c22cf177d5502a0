// Statuses in words: what failed, said so that the user knows what to do.
//
// The window and orbisk-cli both tell failures through these, so one
// refusal reads the same in either. The numbers stay for the log:
// FailureLogText adds them after the sentence.
#pragma once

#include <string>

// What a failed request was about; every field may be empty.
struct FailureScene {
  std::string host;         // the server: "s3.example.com" or "host:port"
  std::string bucket;       // the bucket the request went to
  std::string serviceCode;  // the <Code> of the service's error document
  std::string tlsReason;    // why the TLS handshake failed (LastTlsFailure)
  std::string connectReason;  // why the connect failed (LastConnectFailure)
};

// Fills the scene's reasons that only the network layer knows, for a
// status from it.
void AddNetworkReasons(int status, FailureScene* scene);

// One sentence, capital first and full stop last: "Cannot reach
// s3.example.com: the connection was refused.", "The bucket 'x' belongs to
// another account."
std::string FailureSentence(int status, const FailureScene& scene);

// The status as a code for the log: "error -4", "HTTP 403
// SignatureDoesNotMatch".
std::string FailureCode(int status, const std::string& serviceCode);

// The sentence with the code after it: "… refused. (error -4)".
std::string FailureLogText(int status, const FailureScene& scene);

// The host and port part of an endpoint setting ("http://h:9000/" -> "h:9000"),
// for naming the server in a sentence; the text itself when it is no
// endpoint, and the service's own host when it is empty.
std::string ServerName(const std::string& endpoint);

// Why one picture of a batch (an import, an export, a preview's download)
// failed, for a line "NAME — reason" of a summary: the sentence about the
// endpoint in use, small first letter, no full stop.
std::string ItemFailureText(int status, const std::string& bucket);

// Why one export failed: the export's own reason, or else the service's or
// the network's.
std::string ExportFailure(int status, int localError, const std::string& bucket);
