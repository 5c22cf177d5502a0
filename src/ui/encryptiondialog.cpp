/*
 * Edits the encryption part of Settings: the passphrase, whether to remember it, and whether names
 * and metadata are encrypted too. LoadFrom shows the stored passphrase and notes it as
 * loadedPassphrase_. OkClicked refuses a passphrase over kFieldMax bytes, and a new passphrase
 * whose confirmation differs. StoreTo writes the trimmed passphrase, or an empty one when
 * encryption is unticked. RunEncryptionDialog centres, loads, runs the dialog modally, and stores
 * and saves only on accept.
 */
#include "encryptiondialog.h"

#include <QHBoxLayout>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogutil.h"
#include "htmllineslabel.h"
#include "settings.h"
#include "strutil.h"
#include "viewdoc.h"

namespace {

// Limit in characters for the edit boxes and in bytes for OkClicked's length check.
constexpr int kFieldMax = 1023;

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// encryptCheck starts unticked, so the closing EncryptToggled call disables every option until
// LoadFrom runs.
EncryptionDialog::EncryptionDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("EncryptionDialog");
  setWindowTitle("Encryption");

  introLabel = new HtmlLinesLabel(this);
  introLabel->setObjectName("introLabel");
  introLabel->SetWordWrap(true);
  introLabel->SetLines({
      "Tick the <b>Enable Encryption</b> box and enter a passphrase to cause imported",
      "files to be encrypted using AES encryption.",
  });

  encryptCheck = NewCheck(this, "encryptCheck", "Enable Encryption");
  encryptNamesCheck = NewCheck(this, "encryptNamesCheck", "Also encrypt filenames");
  encryptFoldersCheck =
      NewCheck(this, "encryptFoldersCheck", "Also encrypt metadata (Folder Tree View, etc)");
  rememberCheck = NewCheck(this, "rememberCheck",
                                        "Automatically remember my passphrase for the next session");
  passphraseLabel = new QLabel("Encryption Passphrase", this);
  passphraseLabel->setObjectName("passphraseLabel");
  passphraseEdit = new QLineEdit(this);
  passphraseEdit->setObjectName("passphraseEdit");
  passphraseEdit->setMaxLength(kFieldMax);
  // Labels are tied to their edits as buddies.
  passphraseLabel->setBuddy(passphraseEdit);
  // Masked like any secret; "Show" is there for checking what was typed.
  passphraseEdit->setEchoMode(QLineEdit::Password);
  showPassphraseCheck = NewCheck(this, "showPassphraseCheck", "Show");
  confirmLabel = new QLabel("Type a new passphrase again", this);
  confirmLabel->setObjectName("confirmLabel");
  confirmEdit = new QLineEdit(this);
  confirmEdit->setObjectName("confirmEdit");
  confirmEdit->setMaxLength(kFieldMax);
  confirmEdit->setEchoMode(QLineEdit::Password);
  confirmLabel->setBuddy(confirmEdit);
  // One Show checkbox unmasks both the passphrase and its confirmation.
  connect(showPassphraseCheck, &QCheckBox::toggled, this, [this](bool show) {
    const QLineEdit::EchoMode mode = show ? QLineEdit::Normal : QLineEdit::Password;
    passphraseEdit->setEchoMode(mode);
    confirmEdit->setEchoMode(mode);
  });

  warningLabel = new HtmlLinesLabel(this);
  warningLabel->setObjectName("warningLabel");
  warningLabel->SetWordWrap(true);
  warningLabel->SetLines({
      "Notes: <br>",
      "1) Encryption only affects files you import <b>after</b> setting the key. ",
      "Previously imported files will not be encrypted. <br>",
      "2) Do not lose your passphrase. If you do, you will be unable to view",
      "encrypted files.<br>",
      "3) Using the 'automatically remember my passphrase' option is insecure",
      "because the passphrase will be available to anyone on your computer.",
  });

  const DialogButtons buttons = MakeOkCancelHelp(this);
  okButton = buttons.ok;
  cancelButton = buttons.cancel;
  helpButton = buttons.help;
  // clicked fires only on user action. LoadPassphrase sets the box itself and calls EncryptToggled
  // directly.
  connect(encryptCheck, &QCheckBox::clicked, this,
          &EncryptionDialog::EncryptToggled);
  connect(okButton, &QPushButton::clicked, this, &EncryptionDialog::OkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &EncryptionDialog::CancelClicked);
  connect(helpButton, &QPushButton::clicked, this, &EncryptionDialog::HelpClicked);

  auto* options = new QVBoxLayout;
  // The 20-pixel left margin indents the options under Enable Encryption.
  options->setContentsMargins(20, 0, 0, 0);
  options->addWidget(encryptNamesCheck);
  options->addWidget(encryptFoldersCheck);
  options->addWidget(rememberCheck);
  options->addSpacing(6);
  options->addWidget(passphraseLabel);
  auto* passphraseRow = new QHBoxLayout;
  passphraseRow->addWidget(passphraseEdit, 1);
  passphraseRow->addWidget(showPassphraseCheck);
  options->addLayout(passphraseRow);
  options->addWidget(confirmLabel);
  options->addWidget(confirmEdit);


  auto* layout = new QVBoxLayout(this);
  layout->addWidget(introLabel);
  layout->addSpacing(6);
  layout->addWidget(encryptCheck);
  layout->addLayout(options);
  layout->addSpacing(6);
  layout->addWidget(warningLabel);
  layout->addStretch(1);
  layout->addLayout(buttons.row);
  resize(459, 376);
  EncryptToggled();
}

// The caller's string is handed to TrimRight, so loading can alter config.encryptionKey itself.
// The box shows the string trimmed at both ends, and that shown text becomes loadedPassphrase_.
void EncryptionDialog::LoadPassphrase(std::string& passphrase) {
  TrimRight(&passphrase);
  passphraseEdit->setText(QString::fromStdString(TrimCopy(passphrase)));
  loadedPassphrase_ = passphraseEdit->text();
  // Encryption is ticked exactly when a non-empty passphrase was loaded.
  encryptCheck->setChecked(!passphraseEdit->text().isEmpty());
  EncryptToggled();
}

// Unticked stores an empty passphrase, which LoadPassphrase reads back as encryption off.
void EncryptionDialog::ReadPassphrase(std::string& passphrase) const {
  if (encryptCheck->isChecked())
    passphrase = TrimCopy(passphraseEdit->text().toStdString());
  else
    passphrase.clear();
}

// config is not const because LoadPassphrase may trim encryptionKey in place.
void EncryptionDialog::LoadFrom(Settings& config) {
  LoadPassphrase(config.encryptionKey);
  rememberCheck->setChecked(config.rememberKey != 0);
  encryptNamesCheck->setChecked(config.encryptNames != 0);
  encryptFoldersCheck->setChecked(config.encryptMeta != 0);
}

void EncryptionDialog::StoreTo(Settings& config) const {
  ReadPassphrase(config.encryptionKey);
  config.rememberKey = rememberCheck->isChecked() ? 1 : 0;
  config.encryptNames = encryptNamesCheck->isChecked() ? 1 : 0;
  config.encryptMeta = encryptFoldersCheck->isChecked() ? 1 : 0;
}

// encryptCheck itself stays enabled, so encryption can always be switched back on.
void EncryptionDialog::EncryptToggled() {
  const bool on = encryptCheck->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{passphraseEdit, passphraseLabel, showPassphraseCheck,
                                                    confirmLabel, confirmEdit, rememberCheck,
                                                    encryptNamesCheck, encryptFoldersCheck})
    w->setEnabled(on);
}

// Both checks apply only while encryption is ticked; unticked, OK always accepts.
void EncryptionDialog::OkClicked() {
  // Characters in the box, bytes in the settings: a passphrase cut to fit
  // would silently become another key.
  if (encryptCheck->isChecked() &&
      TrimCopy(passphraseEdit->text().toStdString()).size() > static_cast<std::size_t>(kFieldMax)) {
    QMessageBox::critical(this, "Error",
                          QString("The passphrase is too long (at most %1 bytes).").arg(kFieldMax));
    passphraseEdit->setFocus();
    return;
  }
  // A mistyped new passphrase would lock away every picture stored under it.
  if (encryptCheck->isChecked() && passphraseEdit->text() != loadedPassphrase_ &&
      confirmEdit->text() != passphraseEdit->text()) {
    QMessageBox::critical(this, "Error", "The two passphrases typed differ. Type the new passphrase twice.");
    confirmEdit->setFocus();
    return;
  }
  accept();
}

void EncryptionDialog::CancelClicked() { reject(); }

void EncryptionDialog::HelpClicked() { ViewDocumentation("orbisk", StartDirectory(), false); }

bool RunEncryptionDialog(QWidget* owner, Settings& config) {
  EncryptionDialog dialog(owner);
  // Centred before loading; CentreOnOwner uses the dialog's size, which loading does not change.
  CentreOnOwner(owner ? owner->window() : nullptr, &dialog);
  dialog.LoadFrom(config);
  // Cancel returns false without StoreTo or Save.
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreTo(config);
  config.Save();
  return true;
}
