/*
 * Builds the status bar's labels once and refreshes them from a StatusState through ConnectionText
 * and WorkText. The other helpers format parts of that text: locale-grouped counts, an endpoint
 * with its bucket, and a failed listing's status in words.
 */
#include "statusline.h"

#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QStatusBar>
#include <QStringList>

#include "socket.h"

QString CountText(long long n) {
  QLocale locale;
  // The C locale writes no group separator; 12000 names read worse than 12,000.
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  return locale.toString(n);
}

QString EndpointAndBucket(const std::string& endpoint, const std::string& bucket) {
  QString host = QString::fromStdString(endpoint).trimmed();
  for (const char* scheme : {"https://", "http://"})
    if (host.startsWith(scheme, Qt::CaseInsensitive)) host = host.mid(static_cast<int>(qstrlen(scheme)));
  while (host.endsWith('/')) host.chop(1);
  return host + '/' + QString::fromStdString(bucket);
}

// Positive values are HTTP statuses, tested from most to least specific; zero and negatives down
// to -18 go to SocketErrorName, and anything lower gets a generic line with its number.
QString ConnectionProblem(int status, const std::string& bucket) {
  if (status == 403) return "the server refused the access keys";
  if (status == 404)
    return QString("the bucket \"%1\" does not exist and could not be created").arg(QString::fromStdString(bucket));
  if (status >= 500) return QString("the server is not working right (it answered %1)").arg(status);
  if (status > 0) return QString("the server answered %1").arg(status);
  if (status >= -18) return QString::fromStdString(SocketErrorName(status));
  return QString("the listing could not be read (error %1)").arg(status);
}

QString ConnectionText(const StatusState& state) {
  switch (state.connection) {
    case StatusState::kConnected: return "Connected to " + state.where;
    case StatusState::kConnecting: return QString("Connecting to %1\u2026").arg(state.where);
    case StatusState::kNotConnected: break;
  }
  return state.reason.isEmpty() ? QString("Not connected") : "Not connected: " + state.reason;
}

QString WorkText(const StatusState& state) {
  QStringList parts;
  if (state.connection == StatusState::kConnecting)
    parts << QString("Listing\u2026 %1 %2").arg(CountText(state.listed), state.listed == 1 ? "name" : "names");
  // Sums over every import dialog under way, so one at 3 of 10 and another at 5 of 20 show as
  // "Importing 8 of 30".
  int done = 0, total = 0;
  for (const auto& [dialog, counts] : state.imports) {
    done += counts.first;
    total += counts.second;
  }
  if (total > 0) parts << QString("Importing %1 of %2").arg(CountText(done), CountText(total));
  if (state.deletesTotal > 0)
    parts << QString("Deleting %1 of %2").arg(CountText(state.deletesDone), CountText(state.deletesTotal));
  return parts.join(" \u00b7 ");
}

StatusLabels BuildStatusBar(QMainWindow* window) {
  QStatusBar* bar = window->statusBar();
  bar->setObjectName("statusBar");
  StatusLabels labels;
  labels.connection = new QLabel(bar);
  labels.connection->setObjectName("connectionStatus");
  labels.encryption = new QLabel("[ENC]", bar);
  labels.encryption->setObjectName("encryptionStatus");
  labels.encryption->setToolTip("Pictures and names are encrypted with the passphrase.");
  labels.encryption->hide();
  labels.work = new QLabel(bar);
  labels.work->setObjectName("workStatus");
  // The connection label takes the stretch on the left; the work and encryption labels sit on the
  // right, with encryption added last.
  bar->addWidget(labels.connection, 1);
  bar->addPermanentWidget(labels.work);
  bar->addPermanentWidget(labels.encryption);
  return labels;
}

void ShowStatus(const StatusLabels& labels, const StatusState& state) {
  // Does nothing until BuildStatusBar has filled the labels.
  if (!labels.connection) return;
  const QString connection = ConnectionText(state), work = WorkText(state);
  // Only on change: this runs after every window message.
  if (labels.connection->text() != connection) labels.connection->setText(connection);
  if (labels.work->text() != work) labels.work->setText(work);
  // Compares the label's own visibility within its parent, so a hidden main window does not
  // trigger a setVisible on every call.
  if (labels.encryption->isVisibleTo(labels.encryption->parentWidget()) != state.encrypted)
    labels.encryption->setVisible(state.encrypted);
}
