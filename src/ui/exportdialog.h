// The export progress dialog, in the import dialog's manner: it writes
// nothing itself but feeds the planned files to the background workers two
// at a time, the next one as each result arrives. Cancel drops what is
// still queued and stops the ones under way before their file is put in
// place; the dialog then waits for them and shows what was done. The
// summary stays until it is closed.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "exportplan.h"
#include "qtmessagetarget.h"

class BackgroundWorkers;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ExportDialog : public QDialog {
  Q_OBJECT

 public:
  // workers must outlive the dialog.
  ExportDialog(QWidget* owner, BackgroundWorkers* workers);

  TargetId Handle() const { return target_.Handle(); }

  // Submits the first files; call after filling root and items.
  void StartExport();
  void CancelClicked();
  // Escape and the title bar's close button cancel, as the button does.
  void reject() override;

  std::string root;                // the chosen local directory
  std::vector<ExportItem> items;   // what to write there
  std::string bucket;              // named when the service refuses a file
  int submitted = 0;
  int finished = 0;                // results received
  int exported = 0;
  bool cancelled = false;
  bool done = false;               // the summary is up
  // Files written under another name than wanted, and files not written,
  // each as one line in words.
  QStringList numberedLines;
  QStringList replacedLines;
  QStringList failedLines;

  QLabel* currentLabel;
  QLabel* currentFileLabel;
  QProgressBar* progressBar;
  QPushButton* cancelButton;
  QPlainTextEdit* summaryText;

  // The summary as shown.
  QString SummaryText() const;

 private:
  void SubmitNext();
  void Finished();
  MessageResult HandleMessage(MessageId msg, MessageParam param, MessagePayload payload);
  void ExportDone(int status, MessagePayload work);

  BackgroundWorkers* workers_;
  std::shared_ptr<std::atomic<bool>> stop_;
  int inFlight_ = 0;
  QtMessageTarget target_;
};
