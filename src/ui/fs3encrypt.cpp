/*
 * Edits the encryption settings: the passphrase, the remember, name and metadata options, and the
 * box that enables the rest. LoadFrom and LoadPassphrase set the enable box from whether a
 * passphrase remains after trimming. CheckBoxEnableEncryptClick then enables or disables the
 * dependent controls. On OK the passphrase length is checked in bytes. StoreTo writes an empty key
 * when encryption is off. RunEncryptionDialog loads, runs, stores and saves in that order.
 */
#include "fs3encrypt.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "formutil.h"
#include "largehtmllabel.h"
#include "s3config.h"
#include "strutil.h"
#include "viewdoc.h"

namespace {

// Maximum passphrase length: characters in the edit box, bytes when OK is checked.
constexpr int kFieldMax = 1023;

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

TFormEncryption::TFormEncryption(QWidget* owner) : QDialog(owner) {
  setObjectName("FormEncryption");
  setWindowTitle("Encryption");

  LargeHtmlLabel2 = new TLargeHtmlLabel(this);
  LargeHtmlLabel2->setObjectName("LargeHtmlLabel2");
  LargeHtmlLabel2->SetWordWrap(true);
  LargeHtmlLabel2->SetLines({
      "Tick the <b>Enable Encryption</b> box and enter a passphrase to cause imported",
      "files to be encrypted using AES encryption.",
  });

  CheckBoxEnableEncrypt = NewCheck(this, "CheckBoxEnableEncrypt", "Enable Encryption");
  CheckBoxEncryptFilenames = NewCheck(this, "CheckBoxEncryptFilenames", "Also encrypt filenames");
  CheckBoxEncryptMeta =
      NewCheck(this, "CheckBoxEncryptMeta", "Also encrypt metadata (Folder Tree View, etc)");
  CheckBoxRememberPassphrase = NewCheck(this, "CheckBoxRememberPassphrase",
                                        "Automatically remember my passphrase for the next session");
  LabelPassPhrase = new QLabel("Encryption Passphrase", this);
  LabelPassPhrase->setObjectName("LabelPassPhrase");
  EditPassPhrase = new QLineEdit(this);
  EditPassPhrase->setObjectName("EditPassPhrase");
  EditPassPhrase->setMaxLength(kFieldMax);
  // The label is made the edit's buddy, so focus passes from the label to the edit box.
  LabelPassPhrase->setBuddy(EditPassPhrase);

  LargeHtmlLabel1 = new TLargeHtmlLabel(this);
  LargeHtmlLabel1->setObjectName("LargeHtmlLabel1");
  LargeHtmlLabel1->SetWordWrap(true);
  LargeHtmlLabel1->SetLines({
      "Notes: <br>",
      "1) Encryption only effects files you import <b>after</b> setting the key. ",
      "Previously imported files will not be encrypted. <br>",
      "2) Do not lose your passphrase. If you do, you will be unable to view",
      "encrypted files.<br>",
      "3) Using the 'automatically remember my passphrase' option is insecure",
      "because the passphrase will be available to anyone on your computer.",
  });

  const TDialogButtons buttons = MakeOkCancelHelp(this);
  ButtonOk = buttons.ok;
  ButtonCancel = buttons.cancel;
  ButtonHelp = buttons.help;
  connect(CheckBoxEnableEncrypt, &QCheckBox::clicked, this,
          &TFormEncryption::CheckBoxEnableEncryptClick);
  connect(ButtonOk, &QPushButton::clicked, this, &TFormEncryption::ButtonOkClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormEncryption::ButtonCancelClick);
  connect(ButtonHelp, &QPushButton::clicked, this, &TFormEncryption::ButtonHelpClick);

  auto* options = new QVBoxLayout;
  // A 20-pixel indent sets the dependent options under Enable Encryption.
  options->setContentsMargins(20, 0, 0, 0);
  options->addWidget(CheckBoxEncryptFilenames);
  options->addWidget(CheckBoxEncryptMeta);
  options->addWidget(CheckBoxRememberPassphrase);
  options->addSpacing(6);
  options->addWidget(LabelPassPhrase);
  options->addWidget(EditPassPhrase);


  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LargeHtmlLabel2);
  layout->addSpacing(6);
  layout->addWidget(CheckBoxEnableEncrypt);
  layout->addLayout(options);
  layout->addSpacing(6);
  layout->addWidget(LargeHtmlLabel1);
  layout->addStretch(1);
  layout->addLayout(buttons.row);
  resize(459, 376);
  // The box starts unticked, so this call disables the dependent controls from the start.
  CheckBoxEnableEncryptClick();
}

void TFormEncryption::LoadPassphrase(std::string& passphrase) {
  // The trailing white space is cut from the caller's string itself, while the box shows a copy
  // trimmed at both ends. For example, "  abc  " leaves "  abc" in the caller and shows "abc".
  TrimRight(&passphrase);
  EditPassPhrase->setText(QString::fromStdString(TrimCopy(passphrase)));
  // Ticked exactly when something other than white space remains.
  CheckBoxEnableEncrypt->setChecked(!EditPassPhrase->text().isEmpty());
  // setChecked does not emit clicked, so the enabled states are refreshed directly.
  CheckBoxEnableEncryptClick();
}

void TFormEncryption::ReadPassphrase(std::string& passphrase) const {
  // With encryption off the result is empty, so StoreTo clears the stored key.
  if (CheckBoxEnableEncrypt->isChecked())
    passphrase = TrimCopy(EditPassPhrase->text().toStdString());
  else
    passphrase.clear();
}

void TFormEncryption::LoadFrom(TS3Config& config) {
  // The passphrase comes first because it decides the enable box and the enabled states; the
  // option boxes only take their values.
  LoadPassphrase(config.encryptionKey);
  CheckBoxRememberPassphrase->setChecked(config.rememberKey != 0);
  CheckBoxEncryptFilenames->setChecked(config.encryptNames != 0);
  CheckBoxEncryptMeta->setChecked(config.encryptMeta != 0);
}

void TFormEncryption::StoreTo(TS3Config& config) const {
  ReadPassphrase(config.encryptionKey);
  config.rememberKey = CheckBoxRememberPassphrase->isChecked() ? 1 : 0;
  config.encryptNames = CheckBoxEncryptFilenames->isChecked() ? 1 : 0;
  config.encryptMeta = CheckBoxEncryptMeta->isChecked() ? 1 : 0;
}

void TFormEncryption::CheckBoxEnableEncryptClick() {
  const bool on = CheckBoxEnableEncrypt->isChecked();
  // Only the enabled state changes; values stay, so unticking and ticking again brings them back.
  for (QWidget* w : std::initializer_list<QWidget*>{EditPassPhrase, LabelPassPhrase,
                                                    CheckBoxRememberPassphrase,
                                                    CheckBoxEncryptFilenames, CheckBoxEncryptMeta})
    w->setEnabled(on);
}

void TFormEncryption::ButtonOkClick() {
  // Characters in the box, bytes in the settings: a passphrase cut to fit
  // would silently become another key.
  if (CheckBoxEnableEncrypt->isChecked() &&
      TrimCopy(EditPassPhrase->text().toStdString()).size() > static_cast<std::size_t>(kFieldMax)) {
    QMessageBox::critical(this, "Error",
                          QString("The passphrase is too long (at most %1 bytes).").arg(kFieldMax));
    EditPassPhrase->setFocus();
    return;
  }
  accept();
}

void TFormEncryption::ButtonCancelClick() { reject(); }

void TFormEncryption::ButtonHelpClick() { ViewDocumentation("orbisk", StartDirectory(), false); }

bool RunEncryptionDialog(QWidget* owner, TS3Config& config) {
  TFormEncryption dialog(owner);
  CenterOnForm(owner ? owner->window() : nullptr, &dialog);
  dialog.LoadFrom(config);
  // Cancel returns before StoreTo, so the settings are neither changed nor saved.
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreTo(config);
  config.Save();
  return true;
}
