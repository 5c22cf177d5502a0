/*
 * Edits the account settings: access id, secret key, bucket name, the combine option, the endpoint
 * and the certificate check. LoadFrom fills the controls. ButtonOkClick accepts only if every
 * trimmed text fits kFieldMax bytes. StoreTo copies the trimmed values back and puts the default
 * endpoint in place of an empty one. RunAccountDialog chains load, exec, store and save.
 * EnsureAccountSettings reopens the dialog until the account is complete or the user cancels.
 */
#include "fs3config.h"

#include <QCheckBox>
#include <QFormLayout>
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

// One limit serves twice: as a maximum number of characters in the edit boxes and as a maximum
// number of bytes when OK is checked.
constexpr int kFieldMax = 1023;
// Used as the placeholder and stored in place of an empty endpoint.
const char kDefaultEndpoint[] = "s3.amazonaws.com";

// toStdString yields UTF-8, so the size of the result counts bytes, not characters.
std::string Trimmed(const QLineEdit* edit) { return TrimCopy(edit->text().toStdString()); }

QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(kFieldMax);
  return edit;
}

}  // namespace

TFormS3Config::TFormS3Config(QWidget* owner) : QDialog(owner) {
  setObjectName("FormS3Config");
  setWindowTitle("Amazon S3 Access Keys");

  LargeHtmlLabel1 = new TLargeHtmlLabel(this);
  LargeHtmlLabel1->setObjectName("LargeHtmlLabel1");
  LargeHtmlLabel1->SetWordWrap(true);
  LargeHtmlLabel1->SetLines({
      "In order to use this software, you must first sign up for Amazon S3. ",
      "You can sign up at <hyper>https://aws.amazon.com/s3/</hyper><p>",
      "Once you have signed up, you need to copy your access id and secret key and enter them below.",
  });

  Label1 = new QLabel("AWS Access ID:", this);
  EditAccessId = NewEdit(this, "EditAccessId");
  Label2 = new QLabel("AWS Secret Key:", this);
  EditSecretKey = NewEdit(this, "EditSecretKey");
  Label3 = new QLabel("Bucket Name:", this);
  EditBucketName = NewEdit(this, "EditBucketName");
  CheckBoxCombineBucketName = new QCheckBox("Combine Bucket Name with Access ID", this);
  CheckBoxCombineBucketName->setObjectName("CheckBoxCombineBucketName");

  LabelEndpoint = new QLabel("S3 endpoint", this);
  EditEndpoint = NewEdit(this, "EditEndpoint");
  EditEndpoint->setPlaceholderText(kDefaultEndpoint);
  EditEndpoint->setToolTip(
      "Host name of the S3 service, with \":port\" when it is not the usual one. Leave it empty "
      "for Amazon S3.");
  CheckBoxVerifyTls = new QCheckBox("Verify server certificate", this);
  CheckBoxVerifyTls->setObjectName("CheckBoxVerifyTls");
  CheckBoxVerifyTls->setToolTip(
      "Refuse servers whose certificate cannot be verified. Turn off only for a test server you "
      "run yourself.");

  const TDialogButtons buttons = MakeOkCancelHelp(this);
  ButtonOk = buttons.ok;
  ButtonCancel = buttons.cancel;
  ButtonHelp = buttons.help;
  connect(ButtonOk, &QPushButton::clicked, this, &TFormS3Config::ButtonOkClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormS3Config::ButtonCancelClick);
  connect(ButtonHelp, &QPushButton::clicked, this, &TFormS3Config::ButtonHelpClick);

  auto* form = new QFormLayout;
  form->addRow(Label1, EditAccessId);
  form->addRow(Label2, EditSecretKey);
  form->addRow(Label3, EditBucketName);
  form->addRow(nullptr, CheckBoxCombineBucketName);
  form->addRow(LabelEndpoint, EditEndpoint);
  form->addRow(nullptr, CheckBoxVerifyTls);


  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LargeHtmlLabel1);
  layout->addSpacing(8);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(buttons.row);
  resize(454, 358);
}

void TFormS3Config::LoadFrom(const TS3Config& config) {
  EditAccessId->setText(QString::fromStdString(config.accessId));
  EditSecretKey->setText(QString::fromStdString(config.secretKey));
  EditBucketName->setText(QString::fromStdString(config.bucketName));
  // Any nonzero stored value ticks the box.
  CheckBoxCombineBucketName->setChecked(config.combinebucketname != 0);
  EditEndpoint->setText(QString::fromStdString(config.endpoint));
  CheckBoxVerifyTls->setChecked(config.verifyTls != 0);
}

void TFormS3Config::StoreTo(TS3Config& config) const {
  config.accessId = Trimmed(EditAccessId);
  config.secretKey = Trimmed(EditSecretKey);
  config.bucketName = Trimmed(EditBucketName);
  config.combinebucketname = CheckBoxCombineBucketName->isChecked() ? 1 : 0;
  config.endpoint = Trimmed(EditEndpoint);
  // An empty endpoint is saved as the default host, so the dialog shows that host as text the next
  // time it opens.
  if (config.endpoint.empty()) config.endpoint = kDefaultEndpoint;
  config.verifyTls = CheckBoxVerifyTls->isChecked() ? 1 : 0;
}

void TFormS3Config::ButtonOkClick() {
  // The edit boxes count characters, the settings bytes: a long non-ASCII
  // entry can still be over the limit, and cutting it would change a key.
  const std::pair<QLineEdit*, const char*> fields[] = {
      {EditAccessId, "access id"}, {EditSecretKey, "secret key"},
      {EditBucketName, "bucket name"}, {EditEndpoint, "S3 endpoint"}};
  for (const auto& [edit, what] : fields) {
    // For example, 400 characters that take three UTF-8 bytes each fit the edit box, but make 1200
    // bytes, which is more than 1023.
    if (Trimmed(edit).size() > static_cast<std::size_t>(kFieldMax)) {
      QMessageBox::critical(this, "Error",
                            QString("The %1 is too long (at most %2 bytes).").arg(what).arg(kFieldMax));
      // The first field that is too long gets the focus and the dialog stays open.
      edit->setFocus();
      return;
    }
  }
  accept();
}

void TFormS3Config::ButtonCancelClick() { reject(); }

void TFormS3Config::ButtonHelpClick() { ViewDocumentation("orbisk", StartDirectory(), false); }

bool RunAccountDialog(QWidget* owner, TS3Config& config) {
  TFormS3Config dialog(owner);
  dialog.LoadFrom(config);
  // The dialog is centred on the owner's top-level window, or with no form when there is no owner.
  CenterOnForm(owner ? owner->window() : nullptr, &dialog);
  // Cancel returns before StoreTo, so config keeps its old values and is not saved.
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreTo(config);
  config.Save();
  return true;
}

bool EnsureAccountSettings(QWidget* owner, TS3Config& config) {
  // HasAccount is checked again after each OK, so incomplete entries bring back the error and the
  // dialog.
  while (!config.HasAccount()) {
    QMessageBox::critical(owner, "Error",
                          "Your S3 account settings are not properly configured. We'll take you to "
                          "those settings now.");
    if (!RunAccountDialog(owner, config)) return false;
  }
  return true;
}
