#include "importdialog.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <map>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "failuretext.h"
#include "importsink.h"
#include "settings.h"
#include "fileobject.h"
#include "picturecheck.h"
#include "textlimit.h"

namespace {

// Option word of an import: bit 0 encrypts the payload (when a passphrase
// is set), bit 1 the file name as well.
constexpr int kEncryptPayload = 1;
constexpr int kEncryptName = 2;
// Result of an import the background manager would not take.
constexpr int kImportNotQueued = -1;

QString Local(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

ImportDialog::ImportDialog(QWidget* owner, ImportSink* background, const Settings* config)
    : QDialog(owner), workers_(background), config_(config) {
  setObjectName("ImportDialog");
  setWindowTitle("File Importer");
  target_.SetHandler([this](MessageId m, MessageParam w, MessagePayload l) { return HandleMessage(m, w, l); });

  submittedLabel = NewLabel(this, "submittedLabel", "Last File Submitted:");
  submittedFileLabel = NewLabel(this, "submittedFileLabel", "");
  committedLabel = NewLabel(this, "committedLabel", "Last File Committed:");
  committedFileLabel = NewLabel(this, "committedFileLabel", "");
  progressLabel = NewLabel(this, "progressLabel", "Progress:");
  // Long paths must not widen a fixed-size dialog; the tail is what matters.
  for (QLabel* l : {submittedFileLabel, committedFileLabel}) {
    l->setMinimumWidth(1);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setTextFormat(Qt::PlainText);
  }
  summaryLabel = NewLabel(this, "summaryLabel", "");
  summaryLabel->setTextFormat(Qt::PlainText);
  summaryLabel->setWordWrap(true);
  summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summaryLabel->hide();
  progressBar = new QProgressBar(this);
  progressBar->setObjectName("progressBar");
  progressBar->setRange(0, 0);
  progressBar->setValue(0);
  progressBar->setFormat("%v of %m");

  backgroundButton = new QPushButton("Do this in the Background", this);
  backgroundButton->setObjectName("backgroundButton");
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setAutoDefault(false);
  connect(backgroundButton, &QPushButton::clicked, this, &ImportDialog::BackgroundClicked);
  connect(cancelButton, &QPushButton::clicked, this, &ImportDialog::CancelClicked);

  auto* grid = new QGridLayout;
  grid->addWidget(submittedLabel, 0, 0);
  grid->addWidget(submittedFileLabel, 0, 1);
  grid->addWidget(committedLabel, 1, 0);
  grid->addWidget(committedFileLabel, 1, 1);
  grid->addWidget(progressLabel, 2, 0);
  grid->addWidget(progressBar, 2, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(backgroundButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(summaryLabel);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(440, 146);
  setFixedSize(size());
}

void ImportDialog::StartImport() {
  SubmitNextFile();
  SubmitNextFile();
  progressBar->setRange(0, static_cast<int>(files.size()));
  progressBar->setValue(0);
  if (onProgress) onProgress(committed, static_cast<int>(files.size()));
}

void ImportDialog::SubmitNextFile() {
  while (submitted < static_cast<int>(files.size())) {
    const std::string& path = files[static_cast<std::size_t>(submitted)];
    submittedFileLabel->setText(Local(path));
    ++submitted;
    // Refused here, before anything is uploaded: a file that cannot be shown
    // would be stored for nothing and reported as a success.
    if (const char* problem = PictureHeaderProblem(path)) {
      notImported.emplace_back(path, QString(problem));
      ++committed;
      continue;
    }
    int flags = kEncryptPayload;
    if (config_ && config_->encryptNames) flags |= kEncryptName;
    // A submission the manager refused will never report back; without a
    // result of its own the batch would stop there, so it finishes as failed.
    const std::string& into =
        folders.size() == files.size() ? folders[static_cast<std::size_t>(submitted - 1)] : folder;
    if (!workers_ || !workers_->QueueImport(Handle(), kImportDoneMessage, path, into, flags)) {
      notImported.emplace_back(path, FailureText(kImportNotQueued));
      PostTo(Handle(), kImportDoneMessage, static_cast<MessageParam>(kImportNotQueued), 0);
    }
    return;
  }
  // Every file left was refused on the spot: no result will come to end the batch.
  if (committed >= static_cast<int>(files.size())) Finished();
}

QString ImportDialog::FailureText(int status) const {
  switch (status) {
    case kImportNotQueued: return "could not be queued (out of memory)";
    case kStatusNoLocalFile: return "file not found";
    case kStatusLocalFileIo: return "file cannot be read";
    case kStatusNameNotStorable:
      return "its folder or file name holds a \":\", which only encrypted names can store (turn on name "
             "encryption, or rename it)";
    case kStatusTextTooLong: return "folder path and file name too long to store";
    default: break;
  }
  const std::string why = ItemFailureText(status, config_ ? config_->BucketUsed() : std::string());
  return QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
}

void ImportDialog::Finished() {
  if (notImported.empty() || cancelled) {
    done(QDialog::Accepted);
    return;
  }
  // Results come back in whatever order the workers finish; the summary
  // follows the batch, so the same batch always reads the same.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = files.size(); i-- > 0;) position[files[i]] = i;
  auto place = [&position](const std::string& path) {
    const auto it = position.find(path);
    return it == position.end() ? std::size_t{0} : it->second + 1;
  };
  std::stable_sort(notImported.begin(), notImported.end(),
                   [&place](const auto& a, const auto& b) { return place(a.first) < place(b.first); });
  QStringList lines;
  for (const auto& [path, why] : notImported) {
    const std::size_t slash = path.find_last_of('/');
    lines << QString("%1 \u2014 %2").arg(Local(slash == std::string::npos ? path : path.substr(slash + 1)), why);
  }
  summaryLabel->setText(QString("%1 imported, %2 not imported:\n%3")
                            .arg(imported)
                            .arg(notImported.size())
                            .arg(lines.join("\n")));
  summaryLabel->show();
  progressBar->setValue(committed);
  backgroundButton->hide();
  cancelButton->setText("Close");
  disconnect(cancelButton, nullptr, this, nullptr);
  connect(cancelButton, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  adjustSize();
  // Sent to the background, the batch still ends where the user sees it.
  if (!isVisible()) show();
}

void ImportDialog::BackgroundClicked() { done(QDialog::Accepted); }

void ImportDialog::CancelClicked() {
  done(QDialog::Rejected);
  if (workers_) workers_->CancelForWindow(Handle());
  // Imports already running still report back; they must not feed more.
  cancelled = 1;
  if (onProgress) onProgress(committed, committed);
}

MessageResult ImportDialog::HandleMessage(MessageId msg, MessageParam param, MessagePayload payload) {
  if (msg == kImportDoneMessage) ImportDone(param, payload);
  return 0;
}

void ImportDialog::ImportDone(MessageParam result, MessagePayload work) {
  const int status = static_cast<int>(static_cast<std::intptr_t>(result));
  std::string path;
  if (workers_ && work) {
    path = workers_->LocalPathOf(work);
    committedFileLabel->setText(Local(path));
  }
  if (status == 200 || status == 204)
    ++imported;
  else if (status != kImportNotQueued)  // that one was noted when it was refused
    notImported.emplace_back(path, FailureText(status));
  ++committed;
  if (committed >= static_cast<int>(files.size()) || cancelled) {
    Finished();
  } else {
    SubmitNextFile();
    progressBar->setValue(committed);
  }
  if (workers_ && work) workers_->FreeWork(work);
  if (onProgress) onProgress(committed, cancelled ? committed : static_cast<int>(files.size()));
}
