// The main window and the S3 account: the offer to set it up, and failures
// of its requests in words.
#include <QListWidget>
#include <QMessageBox>

#include "accountdialog.h"
#include "failuretext.h"
#include "filemanager.h"
#include "mainwindow.h"
#include "socket.h"

bool MainWindow::AccountSetUp() {
  if (config.HasAccount()) return true;
  // Without an account there is no repository to change: the passphrase or
  // the connection log have nothing to do with it.
  const auto answer = QMessageBox::question(
      this, "Set Up the Account",
      "The S3 account is not set up yet, so there is no repository to work with. Set it up now?",
      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) return false;
  if (EnsureAccountSettings(this, config, [this](const QString& line) { Log(line); })) ConnectRepository();
  return false;
}

QString MainWindow::ConnectionFailureText(int result, const std::string& serviceCode, bool withCode) const {
  FailureScene scene{ServerName(config.endpoint), fileManager_->Account().bucket, serviceCode, {}, {}};
  AddNetworkReasons(result, &scene);
  const std::string text = withCode ? FailureLogText(result, scene) : FailureSentence(result, scene);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void MainWindow::ReplaceLastLogLine(const QString& old, const QString& text) {
  // A listing made in several ranges logs the same failure once for each:
  // the newest says what happened, the others go.
  bool replaced = false;
  for (int row = connectionLog->count() - 1; row >= 0; --row) {
    QListWidgetItem* item = connectionLog->item(row);
    // Whatever the log puts before a line (a time) stays.
    const QString line = item->text();
    if (!line.endsWith(old)) continue;
    if (replaced) {
      delete connectionLog->takeItem(row);
      continue;
    }
    item->setText(line.left(line.size() - old.size()) + text);
    replaced = true;
  }
  if (!replaced) Log(text);
}
