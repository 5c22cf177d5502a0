#include "accountdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogutil.h"
#include "htmllineslabel.h"
#include "s3connection.h"
#include "secretstore.h"
#include "settings.h"
#include "strutil.h"
#include "viewdoc.h"

namespace {

constexpr int kFieldMax = 1023;
const char kDefaultEndpoint[] = "s3.amazonaws.com";

std::string Trimmed(const QLineEdit* edit) { return TrimCopy(edit->text().toStdString()); }

QComboBox* NewCombo(QWidget* parent, const char* name, const QStringList& words) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->addItems(words);
  return combo;
}

// Selects word, adding it when the list does not hold it (a value written
// by hand into the settings file is shown rather than replaced).
void SelectWord(QComboBox* combo, const std::string& word) {
  const QString text = QString::fromStdString(word);
  int index = combo->findText(text);
  if (index < 0) {
    combo->addItem(text);
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(kFieldMax);
  return edit;
}

}  // namespace

AccountDialog::AccountDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("AccountDialog");
  setWindowTitle("Amazon S3 Access Keys");

  introLabel = new HtmlLinesLabel(this);
  introLabel->setObjectName("introLabel");
  introLabel->SetWordWrap(true);
  introLabel->SetLines({
      "In order to use this software, you must first sign up for Amazon S3. ",
      "You can sign up at <hyper>https://aws.amazon.com/s3/</hyper><p>",
      "Once you have signed up, you need to copy your access id and secret key and enter them below.",
  });

  accessIdLabel = new QLabel("AWS Access ID:", this);
  accessIdEdit = NewEdit(this, "accessIdEdit");
  secretKeyLabel = new QLabel("AWS Secret Key:", this);
  secretKeyEdit = NewEdit(this, "secretKeyEdit");
  secretKeyEdit->setEchoMode(QLineEdit::Password);
  bucketLabel = new QLabel("Bucket Name:", this);
  bucketEdit = NewEdit(this, "bucketEdit");
  combineBucketCheck = new QCheckBox("Combine Bucket Name with Access ID", this);
  combineBucketCheck->setObjectName("combineBucketCheck");

  endpointLabel = new QLabel("S3 endpoint", this);
  endpointEdit = NewEdit(this, "endpointEdit");
  endpointEdit->setPlaceholderText(kDefaultEndpoint);
  endpointEdit->setToolTip(
      "Host name of the S3 service, with \":port\" when it is not the usual one. Leave it empty "
      "for Amazon S3.");
  verifyTlsCheck = new QCheckBox("Verify server certificate", this);
  verifyTlsCheck->setObjectName("verifyTlsCheck");
  verifyTlsCheck->setToolTip(
      "Refuse servers whose certificate cannot be verified. Turn off only for a test server you "
      "run yourself.");

  signatureLabel = new QLabel("Signature", this);
  signatureCombo = NewCombo(this, "signatureCombo", {"v4", "v2"});
  signatureCombo->setToolTip(
      "v4 for Amazon S3 and today's S3-compatible services; v2 only for old services that do not "
      "know v4.");
  regionLabel = new QLabel("Region", this);
  regionEdit = NewEdit(this, "regionEdit");
  regionEdit->setPlaceholderText("automatic");
  regionEdit->setToolTip(
      "The bucket's region, such as eu-west-1. Leave it empty to learn it from Amazon S3 (other "
      "services: us-east-1).");
  addressingLabel = new QLabel("Bucket addressing", this);
  addressingCombo = NewCombo(this, "addressingCombo", {"auto", "path", "virtual"});
  addressingCombo->setToolTip(
      "auto: the bucket in the host name for Amazon S3 when its name allows, in the path otherwise; "
      "path or virtual to choose one for every request.");

  const DialogButtons buttons = MakeOkCancelHelp(this);
  okButton = buttons.ok;
  cancelButton = buttons.cancel;
  helpButton = buttons.help;
  connect(okButton, &QPushButton::clicked, this, &AccountDialog::OkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &AccountDialog::CancelClicked);
  connect(helpButton, &QPushButton::clicked, this, &AccountDialog::HelpClicked);

  auto* form = new QFormLayout;
  form->addRow(accessIdLabel, accessIdEdit);
  form->addRow(secretKeyLabel, secretKeyEdit);
  auto* secretsPlaceLabel = new QLabel(QString::fromStdString(SecretsPlaceSentence()), this);
  secretsPlaceLabel->setObjectName("secretsPlaceLabel");
  secretsPlaceLabel->setWordWrap(true);
  form->addRow(nullptr, secretsPlaceLabel);
  form->addRow(bucketLabel, bucketEdit);
  form->addRow(nullptr, combineBucketCheck);
  form->addRow(endpointLabel, endpointEdit);
  form->addRow(nullptr, verifyTlsCheck);
  form->addRow(signatureLabel, signatureCombo);
  form->addRow(regionLabel, regionEdit);
  form->addRow(addressingLabel, addressingCombo);


  auto* layout = new QVBoxLayout(this);
  layout->addWidget(introLabel);
  layout->addSpacing(8);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(buttons.row);
  resize(454, 440);
}

void AccountDialog::LoadFrom(const Settings& config) {
  accessIdEdit->setText(QString::fromStdString(config.accessId));
  secretKeyEdit->setText(QString::fromStdString(config.secretKey));
  bucketEdit->setText(QString::fromStdString(config.bucketName));
  combineBucketCheck->setChecked(config.combinebucketname != 0);
  endpointEdit->setText(QString::fromStdString(config.endpoint));
  verifyTlsCheck->setChecked(config.verifyTls != 0);
  SelectWord(signatureCombo, config.signature);
  regionEdit->setText(QString::fromStdString(config.region));
  SelectWord(addressingCombo, config.addressing);
}

void AccountDialog::StoreTo(Settings& config) const {
  config.accessId = Trimmed(accessIdEdit);
  config.secretKey = Trimmed(secretKeyEdit);
  config.bucketName = Trimmed(bucketEdit);
  config.combinebucketname = combineBucketCheck->isChecked() ? 1 : 0;
  config.endpoint = Trimmed(endpointEdit);
  if (config.endpoint.empty()) config.endpoint = kDefaultEndpoint;
  config.verifyTls = verifyTlsCheck->isChecked() ? 1 : 0;
  config.signature = signatureCombo->currentText().toStdString();
  config.region = Trimmed(regionEdit);
  config.addressing = addressingCombo->currentText().toStdString();
}

void AccountDialog::OkClicked() {
  // The edit boxes count characters, the settings bytes: a long non-ASCII
  // entry can still be over the limit, and cutting it would change a key.
  const std::pair<QLineEdit*, const char*> fields[] = {
      {accessIdEdit, "access id"}, {secretKeyEdit, "secret key"},
      {bucketEdit, "bucket name"}, {endpointEdit, "S3 endpoint"}};
  for (const auto& [edit, what] : fields) {
    if (Trimmed(edit).size() > static_cast<std::size_t>(kFieldMax)) {
      QMessageBox::critical(this, "Error",
                            QString("The %1 is too long (at most %2 bytes).").arg(what).arg(kFieldMax));
      edit->setFocus();
      return;
    }
  }
  if (!ValidRegionName(Trimmed(regionEdit))) {
    QMessageBox::critical(this, "Error",
                          "A region name holds only letters, digits and \"-\" (such as eu-west-1); leave it "
                          "empty to find it automatically.");
    regionEdit->setFocus();
    return;
  }
  accept();
}

void AccountDialog::CancelClicked() { reject(); }

void AccountDialog::HelpClicked() { ViewDocumentation("orbisk", StartDirectory(), false); }

bool RunAccountDialog(QWidget* owner, Settings& config) {
  AccountDialog dialog(owner);
  dialog.LoadFrom(config);
  CentreOnOwner(owner ? owner->window() : nullptr, &dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreTo(config);
  config.Save();
  return true;
}

bool EnsureAccountSettings(QWidget* owner, Settings& config) {
  while (!config.HasAccount()) {
    QMessageBox::critical(owner, "Error",
                          "Your S3 account settings are not properly configured. We'll take you to "
                          "those settings now.");
    if (!RunAccountDialog(owner, config)) return false;
  }
  return true;
}
