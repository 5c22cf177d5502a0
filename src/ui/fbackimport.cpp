#include "fbackimport.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "importsink.h"
#include "s3config.h"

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

TFormBackImport::TFormBackImport(QWidget* owner, TImportSink* backMan, const TS3Config* config)
    : QDialog(owner), workers_(backMan), config_(config) {
  setObjectName("FormBackImport");
  setWindowTitle("File Importer");
  target_.SetHandler([this](MessageId m, MessageParam w, MessagePayload l) { return WndProc(m, w, l); });

  Label2 = NewLabel(this, "Label2", "Last File Submitted:");
  LabelSubmitFn = NewLabel(this, "LabelSubmitFn", "");
  Label3 = NewLabel(this, "Label3", "Last File Committed:");
  LabelCommitFn = NewLabel(this, "LabelCommitFn", "");
  Label1 = NewLabel(this, "Label1", "Progress:");
  // Long paths must not widen a fixed-size dialog; the tail is what matters.
  for (QLabel* l : {LabelSubmitFn, LabelCommitFn}) {
    l->setMinimumWidth(1);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setTextFormat(Qt::PlainText);
  }
  ProgressBarImport = new QProgressBar(this);
  ProgressBarImport->setObjectName("ProgressBarImport");
  ProgressBarImport->setRange(0, 0);
  ProgressBarImport->setValue(0);
  ProgressBarImport->setFormat("%v of %m");

  ButtonBackground = new QPushButton("Do this in the Background", this);
  ButtonBackground->setObjectName("ButtonBackground");
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonCancel->setObjectName("ButtonCancel");
  ButtonCancel->setAutoDefault(false);
  connect(ButtonBackground, &QPushButton::clicked, this, &TFormBackImport::ButtonBackgroundClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormBackImport::ButtonCancelClick);

  auto* grid = new QGridLayout;
  grid->addWidget(Label2, 0, 0);
  grid->addWidget(LabelSubmitFn, 0, 1);
  grid->addWidget(Label3, 1, 0);
  grid->addWidget(LabelCommitFn, 1, 1);
  grid->addWidget(Label1, 2, 0);
  grid->addWidget(ProgressBarImport, 2, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ButtonBackground);
  buttons->addWidget(ButtonCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(440, 146);
  setFixedSize(size());
}

void TFormBackImport::StartImport() {
  SubmitNextFile();
  SubmitNextFile();
  ProgressBarImport->setRange(0, static_cast<int>(files.size()));
  ProgressBarImport->setValue(0);
}

void TFormBackImport::SubmitNextFile() {
  if (submitted >= static_cast<int>(files.size())) return;
  const std::string& path = files[static_cast<std::size_t>(submitted)];
  LabelSubmitFn->setText(Local(path));
  int flags = kEncryptPayload;
  if (config_ && config_->encryptNames) flags |= kEncryptName;
  ++submitted;
  // A submission the manager refused will never report back; without a
  // result of its own the batch would stop there, so it finishes as failed.
  if (!workers_ || !workers_->QueueImport(Handle(), kImportDoneMessage, path, folder, flags))
    PostTo(Handle(), kImportDoneMessage, static_cast<MessageParam>(kImportNotQueued), 0);
}

void TFormBackImport::ButtonBackgroundClick() { done(QDialog::Accepted); }

void TFormBackImport::ButtonCancelClick() {
  done(QDialog::Rejected);
  if (workers_) workers_->CancelForWindow(Handle());
  // Imports already running still report back; they must not feed more.
  cancelled = 1;
}

MessageResult TFormBackImport::WndProc(MessageId msg, MessageParam param, MessagePayload payload) {
  if (msg == kImportDoneMessage) ImportDone(param, payload);
  return 0;
}

void TFormBackImport::ImportDone(MessageParam /*result*/, MessagePayload work) {
  // The status is not examined: a file that failed is finished all the
  // same, and the connection log already says why.
  if (workers_ && work) LabelCommitFn->setText(Local(workers_->LocalPathOf(work)));
  ++committed;
  if (committed >= static_cast<int>(files.size()) || cancelled) {
    done(QDialog::Accepted);
  } else {
    SubmitNextFile();
    ProgressBarImport->setValue(committed);
  }
  if (workers_ && work) workers_->FreeWork(work);
}
