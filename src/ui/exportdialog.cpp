/*
 * Runs an export as a progress dialog that writes nothing itself. It hands items to the background
 * workers, with at most kExportsAtOnce under way. Each result comes back as kExportDoneMessage
 * through target_ into ExportDone. ExportDone tallies the result, frees the work item and submits
 * the next item. Three counters keep the batch straight: submitted (items handed out), inFlight_
 * (items not yet reported) and finished (results counted). Finished replaces the progress lines
 * with the summary, once finished reaches the item count, or after a cancel once inFlight_ drops
 * to zero.
 */
#include "exportdialog.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "backgroundworkers.h"
#include "failuretext.h"
#include "strutil.h"

namespace {

// Files under way at once: the other workers stay free for the window's
// listing and previews.
constexpr int kExportsAtOnce = 2;
// The result of an export the workers would not take.
constexpr int kExportNotQueued = -1;

// Turns bytes in the local file-name encoding into a QString with QFile::decodeName.
QString Local(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Stored names may hold anything; they are shown escaped.
QString Stored(const std::string& text) { return QString::fromStdString(EscapeControls(text)); }

// A name that did not decrypt is known by its content hash alone, as the
// file list shows it.
QString StoredPath(const ExportItem& item) {
  // For example, folder "trip" and name "a.jpg" give "trip/a.jpg", and an empty name shows the
  // hash whatever the folder.
  if (item.storedName.empty()) return Stored(item.hash);
  if (item.storedFolder.empty()) return Stored(item.storedName);
  return Stored(item.storedFolder + "/" + item.storedName);
}

QString Planned(const ExportItem& item) {
  // The local path wanted for the item, relative to root, before any numbering.
  return Local(item.dir.empty() ? item.name : item.dir + "/" + item.name);
}

}  // namespace

ExportDialog::ExportDialog(QWidget* owner, BackgroundWorkers* workers)
    : QDialog(owner), workers_(workers), stop_(std::make_shared<std::atomic<bool>>(false)) {
  setObjectName("ExportDialog");
  setWindowTitle("Export");
  // Worker results reach this dialog only through target_, so the handler must be set before any
  // submission.
  target_.SetHandler([this](MessageId m, MessageParam w, MessagePayload l) { return HandleMessage(m, w, l); });

  currentLabel = new QLabel("Exporting:", this);
  currentFileLabel = new QLabel(this);
  currentFileLabel->setObjectName("currentFileLabel");
  // Long paths must not widen the dialog; the tail is what matters.
  currentFileLabel->setMinimumWidth(1);
  currentFileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  currentFileLabel->setTextFormat(Qt::PlainText);
  auto* progressLabel = new QLabel("Progress:", this);
  progressBar = new QProgressBar(this);
  progressBar->setObjectName("progressBar");
  // A range of 0 to 0 shows a busy bar until StartExport sets the real count.
  progressBar->setRange(0, 0);
  progressBar->setFormat("%v of %m");
  summaryText = new QPlainTextEdit(this);
  summaryText->setObjectName("summaryText");
  summaryText->setReadOnly(true);
  summaryText->setLineWrapMode(QPlainTextEdit::NoWrap);
  summaryText->hide();
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setAutoDefault(false);
  connect(cancelButton, &QPushButton::clicked, this, &ExportDialog::CancelClicked);

  auto* grid = new QGridLayout;
  grid->addWidget(currentLabel, 0, 0);
  grid->addWidget(currentFileLabel, 0, 1);
  grid->addWidget(progressLabel, 1, 0);
  grid->addWidget(progressBar, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(summaryText, 1);
  layout->addLayout(buttons);
  resize(440, 120);
}

void ExportDialog::StartExport() {
  progressBar->setRange(0, static_cast<int>(items.size()));
  progressBar->setValue(0);
  // With a single item the second call returns at once, and with no items both calls do.
  for (int i = 0; i < kExportsAtOnce; ++i) SubmitNext();
  // No result will ever arrive for an empty list, so the summary must be shown here.
  if (items.empty()) Finished();
}

void ExportDialog::SubmitNext() {
  // After a cancel, and after the last item, nothing more is handed out.
  if (cancelled || submitted >= static_cast<int>(items.size())) return;
  const ExportItem& item = items[static_cast<std::size_t>(submitted)];
  // The item is counted as submitted even if the workers refuse it, so it is never offered twice.
  ++submitted;
  currentFileLabel->setText(StoredPath(item));
  // A missing workers object is handled like a refusal.
  if (workers_ && workers_->QueueExport(Handle(), kExportDoneMessage, root, item, stop_)) {
    ++inFlight_;
    return;
  }
  // Refused: no result will come for it, so it ends here as failed.
  failedLines << QString("%1 \u2014 could not be queued (out of memory)").arg(StoredPath(item));
  ++finished;
  // A refused last item can complete the batch here, since no message will come for it.
  if (finished >= static_cast<int>(items.size())) Finished();
}

void ExportDialog::CancelClicked() {
  // Once the summary is up the button reads Close, so the click only closes the dialog.
  if (done) {
    accept();
    return;
  }
  if (cancelled) return;
  cancelled = true;
  // The flag is shared with the queued work, so workers already running can see it and stop.
  stop_->store(true);
  cancelButton->setEnabled(false);
  currentLabel->setText("Cancelling:");
  // Queued ones are dropped without a message; the ones under way report
  // back once they have stopped, and the summary waits for them.
  if (workers_) {
    // Dropped items never report back, so they leave the in-flight count and count as finished
    // here.
    const int dropped = workers_->CancelForWindow(Handle());
    inFlight_ -= dropped;
    finished += dropped;
  }
  // If nothing is still running the summary comes now; otherwise the last ExportDone brings it.
  if (inFlight_ == 0) Finished();
}

// The dialog cannot simply close while workers may still write into root.
void ExportDialog::reject() { CancelClicked(); }

MessageResult ExportDialog::HandleMessage(MessageId msg, MessageParam param, MessagePayload payload) {
  // Messages other than an export result are ignored.
  if (msg == kExportDoneMessage) ExportDone(WorkResult(param), payload);
  return 0;
}

void ExportDialog::ExportDone(int status, MessagePayload payload) {
  // The counters move even without a work item, so the batch can still complete.
  WorkItem* work = WorkItemOf(payload);
  --inFlight_;
  ++finished;
  if (work) {
    const ExportItem& item = work->exportItem;
    // Only status 200 counts as written; a cancelled export is neither written nor listed as
    // failed.
    if (status == 200) {
      ++exported;
      const QString written = Local(work->exported.written);
      if (work->exported.numbered)
        numberedLines << QString("%1 \u2192 %2").arg(Planned(item), written);
      if (item.replaced) replacedLines << QString("%1 \u2192 %2").arg(StoredPath(item), written);
    } else if (status != kStatusExportCancelled) {
      failedLines << QString("%1 \u2014 %2")
                         .arg(StoredPath(item),
                              QString::fromStdString(ExportFailure(status, work->exported.localError, bucket)));
    }
    // The item is a reference into the work, so the work is freed only after its last use.
    BackgroundWorkers::FreeWork(work);
  }
  progressBar->setValue(finished);
  // After a cancel no new file is started; the summary waits until every running export has
  // reported.
  if (cancelled) {
    if (inFlight_ <= 0) Finished();
    return;
  }
  // Submitting before the completion check keeps two exports going. For example, with 3 items the
  // result of item 0 starts item 2, and the third result ends the batch.
  SubmitNext();
  if (finished >= static_cast<int>(items.size())) Finished();
}

QString ExportDialog::SummaryText() const {
  const int total = static_cast<int>(items.size());
  QStringList lines;
  // For example, "Exported 2 of 3 files to /home/u/pics."; a total of 1 says "file".
  QString head = QString("Exported %1 of %2 %3 to %4.")
                     .arg(exported)
                     .arg(total)
                     .arg(total == 1 ? "file" : "files")
                     .arg(Local(root));
  if (cancelled) head = "Cancelled. " + head;
  lines << head;
  if (!numberedLines.isEmpty()) {
    lines << "" << "Saved under a numbered name, as the name was taken:";
    for (const QString& l : numberedLines) lines << "  " + l;
  }
  if (!replacedLines.isEmpty()) {
    lines << "" << "Saved under another name, as the stored name cannot be a file name here:";
    for (const QString& l : replacedLines) lines << "  " + l;
  }
  if (!failedLines.isEmpty()) {
    lines << "" << "Not exported:";
    for (const QString& l : failedLines) lines << "  " + l;
  }
  return lines.join("\n");
}

void ExportDialog::Finished() {
  // Several paths can reach this method (StartExport, SubmitNext, CancelClicked, ExportDone), but
  // the summary is built only once.
  if (done) return;
  done = true;
  // The summary says what happened; the line of the file under way has
  // nothing left to show.
  currentLabel->hide();
  currentFileLabel->hide();
  progressBar->setValue(finished);
  summaryText->setPlainText(SummaryText());
  summaryText->show();
  cancelButton->setText("Close");
  cancelButton->setEnabled(true);
  cancelButton->setDefault(true);
  // The dialog grows to at least 520 by 300 to fit the summary and is never made smaller.
  resize(qMax(width(), 520), qMax(height(), 300));
  // Covers a batch that ends before the dialog was shown, such as an empty item list.
  if (!isVisible()) show();
}
