// The account dialog's "Test connection": one small request with the keys,
// bucket and endpoint as typed, before anything is saved.
#pragma once

#include <string>

#include "network.h"
#include "s3connection.h"

struct ConnectionTestInput {
  std::string accessKey;
  std::string secretKey;
  std::string bucket;  // as the requests name it (combined with the access key when set so)
  S3Endpoint endpoint;
  TlsOptions tls;
};

struct ConnectionTestResult {
  // The service took the keys: the bucket is there, or missing and ours to make.
  bool connected = false;
  int status = 0;
  std::string text;     // one or two sentences for the dialog
  std::string logText;  // the same with the status code, for the log
};

// Lists at most the folder tree's key of the bucket: cheap on any bucket,
// and it tells keys, bucket and endpoint apart. Blocks for the request and
// its retries; call it off the window's thread.
ConnectionTestResult TestConnection(const ConnectionTestInput& input);
