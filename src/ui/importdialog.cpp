#include "importdialog.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "importsink.h"
#include "settings.h"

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
}

void ImportDialog::SubmitNextFile() {
  if (submitted >= static_cast<int>(files.size())) return;
  const std::string& path = files[static_cast<std::size_t>(submitted)];
  submittedFileLabel->setText(Local(path));
  int flags = kEncryptPayload;
  if (config_ && config_->encryptNames) flags |= kEncryptName;
  ++submitted;
  // A submission the manager refused will never report back; without a
  // result of its own the batch would stop there, so it finishes as failed.
  if (!workers_ || !workers_->QueueImport(Handle(), kImportDoneMessage, path, folder, flags))
    PostTo(Handle(), kImportDoneMessage, static_cast<MessageParam>(kImportNotQueued), 0);
}

void ImportDialog::BackgroundClicked() { done(QDialog::Accepted); }

void ImportDialog::CancelClicked() {
  done(QDialog::Rejected);
  if (workers_) workers_->CancelForWindow(Handle());
  // Imports already running still report back; they must not feed more.
  cancelled = 1;
}

MessageResult ImportDialog::HandleMessage(MessageId msg, MessageParam param, MessagePayload payload) {
  if (msg == kImportDoneMessage) ImportDone(param, payload);
  return 0;
}

void ImportDialog::ImportDone(MessageParam /*result*/, MessagePayload work) {
  // The status is not examined: a file that failed is finished all the
  // same, and the connection log already says why.
  if (workers_ && work) committedFileLabel->setText(Local(workers_->LocalPathOf(work)));
  ++committed;
  if (committed >= static_cast<int>(files.size()) || cancelled) {
    done(QDialog::Accepted);
  } else {
    SubmitNextFile();
    progressBar->setValue(committed);
  }
  if (workers_ && work) workers_->FreeWork(work);
}
