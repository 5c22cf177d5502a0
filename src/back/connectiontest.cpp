#include "connectiontest.h"

#include "failuretext.h"
#include "repokeys.h"
#include "s3requests.h"
#include "socket.h"

ConnectionTestResult TestConnection(const ConnectionTestInput& input) {
  NetworkInit();
  S3Connection con(kS3ListBucket, input.bucket, "none", input.accessKey, input.secretKey);
  con.SetEndpoint(input.endpoint);
  con.SetTlsOptions(input.tls);
  // One key at most comes back, whatever the bucket holds.
  const std::string treeKey = std::string(kMetaPrefix) + "/" + kFoldersMetaName;
  con.prefix = treeKey;
  con.maxBodyBytes = kListPageMaxBytes;
  // Someone is waiting at the dialog: a server that says nothing is given
  // up on sooner than a worker's request would be.
  con.timeoutSeconds = 15;
  con.budgetSeconds = 20;

  ConnectionTestResult result;
  result.status = con.Perform();
  FailureScene scene{input.endpoint.hostPort, input.bucket, ServiceErrorCode(con.Body()), {}, {}};
  AddNetworkReasons(result.status, &scene);
  const std::string name = "'" + input.bucket + "'";
  if (result.status == 200) {
    result.connected = true;
    const bool repository = con.Body().find("<Key>" + treeKey + "</Key>") != std::string::npos;
    result.text = "Connected: bucket " + name +
                  (repository ? " holds a picture repository." : " is there; the repository will be made in it.");
  } else if (result.status == 404 && scene.serviceCode == "NoSuchBucket") {
    result.connected = true;
    result.text = "Connected: bucket " + name + " does not exist yet and will be created.";
  } else {
    result.text = FailureSentence(result.status, scene);
  }
  result.logText = result.text + " (" + FailureCode(result.status, scene.serviceCode) + ")";
  return result;
}
