// The first start against the local S3 server: the account dialog's
// connection test, and the window making the bucket of a new account.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "accountdialog.h"
#include "filemanager.h"
#include "mainwindow_support.h"
#include "network.h"
#include "s3env.h"
#include "s3connection.h"
#include "s3requests.h"

namespace {

constexpr int kSlowMs = 60000;  // a first request to a cold gateway can take a while

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    NetworkInit();
    TlsOptions tls;
    tls.caFile = s3test::S3Env().caFile;
    SetDefaultTlsOptions(tls);
    S3Endpoint endpoint;
    ASSERT_EQ(ParseS3Endpoint(s3test::S3Env().endpoint, &endpoint), 0);
    SetDefaultS3Endpoint(endpoint);
    bucket = s3test::UniqueBucket("setup");
  }

  void TearDown() override {
    SetDefaultTlsOptions(TlsOptions{});
    if (!made || !s3test::S3Env().Complete()) return;
    FileManager cleanup;
    ASSERT_EQ(cleanup.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
    cleanup.DestroyBucket();
  }

  S3Account Account() const { return {bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey, {}}; }

  TempConfigHome home;
  std::string bucket;
  bool made = false;
};

TEST_F(FirstStart, TestConnectionSaysWhatIsWrongInWords) {
  const auto& env = s3test::S3Env();
  const std::string http = env.endpointHttp.substr(7);  // without "http://"
  struct Case {
    const char* what;
    std::string endpoint;
    std::string secretKey;
    bool connected;
    std::string text;
  };
  const Case cases[] = {
      {"bucket not made yet", env.endpointHttp, env.secretKey, true,
       "Connected: bucket '" + bucket + "' does not exist yet and will be created."},
      {"wrong secret key", env.endpointHttp, "not-the-secret", false,
       "The access key or secret key was refused by " + http + "."},
      {"nothing listening", "http://127.0.0.1:1", env.secretKey, false,
       "Cannot reach 127.0.0.1:1: connection refused."},
      {"TLS to a plain port", "https://" + http, env.secretKey, false,
       http + " does not speak TLS on this port; write the endpoint as http://" + http +
           " if the service is meant to be used without it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountDialog dialog;
    QStringList logged;
    dialog.logLine = [&logged](const QString& line) { logged << line; };
    dialog.accessIdEdit->setText(QString::fromStdString(env.accessKey));
    dialog.secretKeyEdit->setText(QString::fromStdString(c.secretKey));
    dialog.bucketEdit->setText(QString::fromStdString(bucket));
    dialog.combineBucketCheck->setChecked(false);
    dialog.serviceCombo->setCurrentIndex(1);
    dialog.endpointEdit->setText(QString::fromStdString(c.endpoint));
    dialog.show();
    dialog.testButton->click();
    // Off the window's thread: the dialog answers while the request runs.
    EXPECT_TRUE(dialog.TestRunning());
    EXPECT_FALSE(dialog.testButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); }, kSlowMs));
    const std::string shown = dialog.testResultLabel->text().toStdString();
    EXPECT_EQ(shown.substr(0, c.text.size()), c.text);
    EXPECT_TRUE(dialog.testButton->isEnabled());
    // The log has the code the words stand for.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(c.connected ? "(HTTP " : "(")) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains(QString::fromStdString(c.text))) << logged[0].toStdString();
  }

  // A bucket that is there, first empty, then with a repository in it.
  ASSERT_EQ(S3CreateBucket(Account()), 200);
  made = true;
  AccountDialog dialog;
  dialog.accessIdEdit->setText(QString::fromStdString(env.accessKey));
  dialog.secretKeyEdit->setText(QString::fromStdString(env.secretKey));
  dialog.bucketEdit->setText(QString::fromStdString(bucket));
  dialog.combineBucketCheck->setChecked(false);
  dialog.serviceCombo->setCurrentIndex(1);
  dialog.endpointEdit->setText(QString::fromStdString(env.endpoint));
  for (bool repository : {false, true}) {
    SCOPED_TRACE(repository);
    if (repository) {
      ASSERT_EQ(S3PutObject(Account(), "meta/folders", std::string("Root\r\n\0", 7), false), 200);
    }
    dialog.testButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); }, kSlowMs));
    EXPECT_EQ(dialog.testResultLabel->text().toStdString(),
              "Connected: bucket '" + bucket + "'" +
                  (repository ? " holds a picture repository." : " is there; the repository will be made in it."));
  }
}

// A first start with a bucket nobody made yet: the window makes it, and the
// log says so instead of showing the listing's 404 as an error.
TEST_F(FirstStart, NewBucketIsCreatedAndTheLogSaysSo) {
  Settings c = LocalAccount(bucket);
  ASSERT_TRUE(c.Save());
  made = true;
  MainWindow mainWindow;
  mainWindow.show();
  const QString created = QString("Created the new bucket '%1'.").arg(QString::fromStdString(bucket));
  ASSERT_TRUE(PumpUntil([&] { return LogHas(mainWindow, created); }, kSlowMs));
  ASSERT_TRUE(WaitIdle(mainWindow, kSlowMs));
  for (int i = 0; i < mainWindow.connectionLog->count(); ++i)
    EXPECT_FALSE(mainWindow.connectionLog->item(i)->text().contains("Error 404"))
        << mainWindow.connectionLog->item(i)->text().toStdString();
  EXPECT_TRUE(LogHas(mainWindow, "Create Bucket " + QString::fromStdString(bucket) + ": Success"));
  // Made, and read: the second listing succeeded.
  EXPECT_TRUE(LogHas(mainWindow, "readdir " + QString::fromStdString(bucket) + " marker : Success"));
}

}  // namespace
