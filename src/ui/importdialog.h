// The import progress dialog. It imports nothing itself: it feeds the
// chosen files to the background manager two at a time and submits the next
// one as each result arrives at its window. Because the results drive the
// batch, it goes on while the dialog is hidden ("Do this in the Background"),
// so the dialog must live until the program ends.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backgroundworkers.h"
#include "qtmessagetarget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class ImportSink;
class Settings;


class ImportDialog : public QDialog {
  Q_OBJECT

 public:
  // background and config must outlive the dialog; config may be null (names
  // are then not encrypted).
  ImportDialog(QWidget* owner, ImportSink* background, const Settings* config);

  // The window the import results are addressed to.
  TargetId Handle() const { return target_.Handle(); }

  // Submits the first two files and resets the bar; call after filling files
  // and folder, before showing the dialog.
  void StartImport();
  void SubmitNextFile();

  void BackgroundClicked();
  void CancelClicked();

  std::vector<std::string> files;  // local paths in the order chosen
  int submitted = 0;
  int committed = 0;   // files finished, stored or not
  int imported = 0;    // files stored
  // Files not stored, with the reason in words, in the order they finished.
  std::vector<std::pair<std::string, QString>> notImported;
  std::string folder = "root";
  // When it holds one entry per file: the folder each file goes into, in
  // place of folder (a dropped directory's files go into its subfolders).
  std::vector<std::string> folders;
  int cancelled = 0;

  QLabel* submittedLabel;
  QLabel* submittedFileLabel;
  QLabel* committedLabel;
  QLabel* committedFileLabel;
  QLabel* progressLabel;
  QProgressBar* progressBar;
  QPushButton* backgroundButton;
  QPushButton* cancelButton;
  // The closing summary ("28 imported, 2 not imported: ..."); shown once the
  // batch is over and some file was not stored, and it stays until closed.
  QLabel* summaryLabel;
  // Told files finished and files in the batch after each result; the two
  // are equal once the batch is over (or cancelled).
  std::function<void(int done, int total)> onProgress;
  // Why an import result means the file was not stored, in words.
  QString FailureText(int status) const;

 private:
  void Finished();
  MessageResult HandleMessage(MessageId msg, MessageParam param, MessagePayload payload);
  void ImportDone(MessageParam result, MessagePayload work);

  ImportSink* workers_;
  const Settings* config_;
  QtMessageTarget target_;
};
