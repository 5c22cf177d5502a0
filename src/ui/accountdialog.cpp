/*
 * Edits the S3 account part of Settings. LoadFrom fills the controls, CheckFields judges them and
 * shows each fault in a hidden-by-default line under its field, and StoreTo writes the trimmed
 * values back. Test connection copies the typed values through StoreTo into a throwaway Settings
 * and runs TestConnection on a detached thread. That thread shares only a ConnectionTestRun with
 * the dialog, which a 50 ms timer polls on the UI thread. RunAccountDialog drives load, exec,
 * store and Save, and EnsureAccountSettings opens it in first-start form only when the settings
 * hold no account yet.
 */
#include "accountdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "connectiontest.h"
#include "dialogutil.h"
#include "htmllineslabel.h"
#include "s3connection.h"
#include "secretstore.h"
#include "settings.h"
#include "strutil.h"
#include "viewdoc.h"

namespace {

// Limit for every edit box: in characters through setMaxLength, and in bytes in CheckFields'
// tooLong test.
constexpr int kFieldMax = 1023;
// Written by StoreTo for Amazon S3. LoadFrom takes this value, or an empty one, to mean Amazon S3.
const char kDefaultEndpoint[] = "s3.amazonaws.com";
// Item 0 of serviceCombo; the code tests currentIndex against 0, never this text.
const char kAmazonService[] = "Amazon S3";
const char kOtherService[] = "Another S3 service";

// Converts through toStdString, so the result is UTF-8 and its size counts bytes.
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
  // findText matches exactly, so a stored "Path" is not found among "auto", "path", "virtual" and
  // is appended as a fourth item, then selected.
  if (index < 0) {
    combo->addItem(text);
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

// The character limit still lets multibyte text exceed kFieldMax bytes, which CheckFields catches.
QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(kFieldMax);
  return edit;
}

// Characters allowed anywhere in a new bucket name; uppercase letters and underscores are not
// among them.
bool IsLowerBucketChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The naming rule every S3 service accepts for a new bucket.
bool NewBucketNameFits(const std::string& name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (!IsLowerAlnum(name.front()) || !IsLowerAlnum(name.back())) return false;
  for (char c : name)
    if (!IsLowerBucketChar(c)) return false;
  return name.find("..") == std::string::npos;
}

// Bytes from 0x80 up are not rejected, so UTF-8 letters pass. Spaces count only when blanksToo is
// set.
bool HasControlOrBlank(const std::string& text, bool blanksToo) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || (blanksToo && c == ' ')) return true;
  return false;
}

}  // namespace

// A connection test's outcome, shared with the thread that makes it: the
// dialog may be closed before the answer comes, and the thread never touches
// the dialog.
struct ConnectionTestRun {
  // The thread writes result before storing done with release. TestPoll loads done with acquire,
  // so result is complete once done reads true.
  std::atomic<bool> done{false};
  ConnectionTestResult result;
};

// Builds, connects and lays out every control. mode changes only the title, the intro text and the
// initial focus.
AccountDialog::AccountDialog(QWidget* owner, AccountDialogMode mode) : QDialog(owner) {
  setObjectName("AccountDialog");
  setWindowTitle(mode == AccountDialogMode::kFirstStart ? "Set Up Your S3 Account" : "Amazon S3 Access Keys");

  introLabel = new HtmlLinesLabel(this);
  introLabel->setObjectName("introLabel");
  introLabel->SetWordWrap(true);
  if (mode == AccountDialogMode::kFirstStart) {
    introLabel->SetLines({
        "Welcome. Orbisk keeps your pictures in a bucket of your own at Amazon S3 or another S3 service. ",
        "To begin, enter the access id and secret key of your account and the bucket to use, then press ",
        "Test connection.<p>",
        "No account yet? You can sign up at <hyper>https://aws.amazon.com/s3/</hyper>",
    });
  } else {
    introLabel->SetLines({
        "In order to use this software, you must first sign up for Amazon S3. ",
        "You can sign up at <hyper>https://aws.amazon.com/s3/</hyper><p>",
        "Once you have signed up, you need to copy your access id and secret key and enter them below.",
    });
  }

  accessIdLabel = new QLabel("AWS Access ID:", this);
  accessIdEdit = NewEdit(this, "accessIdEdit");
  secretKeyLabel = new QLabel("AWS Secret Key:", this);
  secretKeyEdit = NewEdit(this, "secretKeyEdit");
  secretKeyEdit->setEchoMode(QLineEdit::Password);
  showSecretCheck = new QCheckBox("Show", this);
  showSecretCheck->setObjectName("showSecretCheck");
  // One checkbox switches the secret key between masked and plain text.
  connect(showSecretCheck, &QCheckBox::toggled, this, [this](bool on) {
    secretKeyEdit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  bucketLabel = new QLabel("Bucket Name:", this);
  bucketEdit = NewEdit(this, "bucketEdit");
  combineBucketCheck = new QCheckBox("Combine Bucket Name with Access ID", this);
  combineBucketCheck->setObjectName("combineBucketCheck");

  serviceLabel = new QLabel("Service", this);
  serviceCombo = NewCombo(this, "serviceCombo", {kAmazonService, kOtherService});
  serviceCombo->setToolTip("Amazon S3, or another service that speaks S3 (MinIO, Ceph, Wasabi, ...) at the "
                           "endpoint below.");
  endpointLabel = new QLabel("S3 endpoint", this);
  endpointEdit = NewEdit(this, "endpointEdit");
  endpointEdit->setPlaceholderText("s3.example.com, host:port or http://host:port");
  endpointEdit->setToolTip(
      "Host name of the S3 service, with \":port\" when it is not the usual one, and http:// in front "
      "for a service without TLS.");
  // ServiceChosen runs here whenever the index changes, including through LoadFrom's
  // setCurrentIndex, and once directly at the end of the constructor.
  connect(serviceCombo, &QComboBox::currentIndexChanged, this, &AccountDialog::ServiceChosen);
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

  testButton = new QPushButton("Test connection", this);
  testButton->setObjectName("testButton");
  testButton->setToolTip("Asks the service, with the values as typed, whether the keys and the bucket are usable. "
                         "Nothing is saved.");
  connect(testButton, &QPushButton::clicked, this, &AccountDialog::TestClicked);
  testResultLabel = new QLabel(this);
  testResultLabel->setObjectName("testResultLabel");
  testResultLabel->setWordWrap(true);
  testResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Started by TestClicked and stopped by TestPoll once the thread reports done.
  testTimer_ = new QTimer(this);
  testTimer_->setInterval(50);
  connect(testTimer_, &QTimer::timeout, this, &AccountDialog::TestPoll);

  // The buttons are created as children of this dialog; their row layout is added at the bottom
  // below.
  const DialogButtons buttons = MakeOkCancelHelp(this);
  okButton = buttons.ok;
  cancelButton = buttons.cancel;
  helpButton = buttons.help;
  connect(okButton, &QPushButton::clicked, this, &AccountDialog::OkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &AccountDialog::CancelClicked);
  connect(helpButton, &QPushButton::clicked, this, &AccountDialog::HelpClicked);

  // Each field's fault shows in a line under it, hidden while there is none.
  auto* form = new QFormLayout;
  // The problem label is keyed by the edit, not by shown. So ShowProblem(secretKeyEdit, ...)
  // reaches the line under the box that holds the edit and its Show checkbox.
  auto addField = [this, form](QLabel* label, QLineEdit* edit, QWidget* shown) {
    form->addRow(label, shown ? shown : edit);
    auto* problem = new QLabel(this);
    // Such as "accessIdEditProblem", so each fault line can be found by name.
    problem->setObjectName(edit->objectName() + "Problem");
    problem->setWordWrap(true);
    problem->setStyleSheet("color: #b00020;");
    problem->hide();
    form->addRow(nullptr, problem);
    problemLabels_.emplace_back(edit, problem);
  };
  // The edit takes the stretch, leaving Show at its natural width.
  auto* secretRow = new QHBoxLayout;
  secretRow->setContentsMargins(0, 0, 0, 0);
  secretRow->addWidget(secretKeyEdit, 1);
  secretRow->addWidget(showSecretCheck);
  auto* secretBox = new QWidget(this);
  secretBox->setLayout(secretRow);
  addField(accessIdLabel, accessIdEdit, nullptr);
  addField(secretKeyLabel, secretKeyEdit, secretBox);
  auto* secretsPlaceLabel = new QLabel(QString::fromStdString(SecretsPlaceSentence()), this);
  secretsPlaceLabel->setObjectName("secretsPlaceLabel");
  secretsPlaceLabel->setWordWrap(true);
  form->addRow(nullptr, secretsPlaceLabel);
  addField(bucketLabel, bucketEdit, nullptr);
  // The checkbox has no fault line of its own; faults of the combined name show under the bucket
  // edit.
  form->addRow(nullptr, combineBucketCheck);
  form->addRow(serviceLabel, serviceCombo);
  addField(endpointLabel, endpointEdit, nullptr);
  form->addRow(nullptr, verifyTlsCheck);
  form->addRow(signatureLabel, signatureCombo);
  addField(regionLabel, regionEdit, nullptr);
  form->addRow(addressingLabel, addressingCombo);

  auto* testRow = new QHBoxLayout;
  testRow->addWidget(testButton, 0, Qt::AlignTop);
  testRow->addWidget(testResultLabel, 1);


  auto* layout = new QVBoxLayout(this);
  layout->addWidget(introLabel);
  layout->addSpacing(8);
  layout->addLayout(form);
  layout->addSpacing(4);
  layout->addLayout(testRow);
  layout->addStretch(1);
  layout->addLayout(buttons.row);
  resize(480, 520);
  // The combo starts at index 0 (Amazon S3), so this disables the endpoint edit and its label.
  ServiceChosen();
  if (mode == AccountDialogMode::kFirstStart) accessIdEdit->setFocus();
}

// The test thread holds its own share of the outcome and finishes on its own.
AccountDialog::~AccountDialog() = default;

// For Amazon S3 the endpoint is not judged by CheckFields, so any fault shown for it is cleared.
void AccountDialog::ServiceChosen() {
  const bool other = serviceCombo->currentIndex() != 0;
  endpointEdit->setEnabled(other);
  endpointLabel->setEnabled(other);
  if (!other) ShowProblem(endpointEdit, {});
}

// " s3.amazonaws.com " trims to the default and selects Amazon S3 with an empty endpoint box. Any
// other endpoint selects the other service and shows the stored text untrimmed.
void AccountDialog::LoadFrom(const Settings& config) {
  accessIdEdit->setText(QString::fromStdString(config.accessId));
  secretKeyEdit->setText(QString::fromStdString(config.secretKey));
  bucketEdit->setText(QString::fromStdString(config.bucketName));
  combineBucketCheck->setChecked(config.combinebucketname != 0);
  const std::string endpoint = TrimCopy(config.endpoint);
  const bool amazon = endpoint.empty() || endpoint == kDefaultEndpoint;
  serviceCombo->setCurrentIndex(amazon ? 0 : 1);
  endpointEdit->setText(amazon ? QString() : QString::fromStdString(config.endpoint));
  // CheckFields exempts this name from the new-bucket naming rule while the fields still produce
  // it.
  loadedBucketUsed_ = config.BucketUsed();
  verifyTlsCheck->setChecked(config.verifyTls != 0);
  // SelectWord keeps a word the combo lacks, so StoreTo writes it back unchanged.
  SelectWord(signatureCombo, config.signature);
  regionEdit->setText(QString::fromStdString(config.region));
  SelectWord(addressingCombo, config.addressing);
}

// Amazon S3, or another service with an empty endpoint box, both store kDefaultEndpoint, so the
// stored endpoint is never empty.
void AccountDialog::StoreTo(Settings& config) const {
  config.accessId = Trimmed(accessIdEdit);
  config.secretKey = Trimmed(secretKeyEdit);
  config.bucketName = Trimmed(bucketEdit);
  config.combinebucketname = combineBucketCheck->isChecked() ? 1 : 0;
  config.endpoint = serviceCombo->currentIndex() == 0 ? std::string() : Trimmed(endpointEdit);
  if (config.endpoint.empty()) config.endpoint = kDefaultEndpoint;
  config.verifyTls = verifyTlsCheck->isChecked() ? 1 : 0;
  // The combo's current text, which may be a word SelectWord added.
  config.signature = signatureCombo->currentText().toStdString();
  config.region = Trimmed(regionEdit);
  config.addressing = addressingCombo->currentText().toStdString();
}

// Empty text hides the fault line. An edit without a fault line is ignored.
void AccountDialog::ShowProblem(QLineEdit* edit, const QString& text) {
  for (auto& [field, label] : problemLabels_) {
    if (field != edit) continue;
    label->setText(text);
    label->setVisible(!text.isEmpty());
  }
}

// Returns empty while the label is hidden, even when it still holds an older text.
QString AccountDialog::ProblemShownFor(const QLineEdit* edit) const {
  for (const auto& [field, label] : problemLabels_)
    if (field == edit && !label->isHidden()) return label->text();
  return {};
}

// Every field is judged and every fault is shown at once. The first faulty field in the order
// access id, secret key, bucket, endpoint, region gets the focus. True only when no fault is
// found.
bool AccountDialog::CheckFields() {
  const std::string accessId = Trimmed(accessIdEdit), secretKey = Trimmed(secretKeyEdit);
  const std::string bucket = Trimmed(bucketEdit), endpoint = Trimmed(endpointEdit);
  const bool combine = combineBucketCheck->isChecked();
  const bool otherService = serviceCombo->currentIndex() != 0;
  // Two placeholders: the field's name, then kFieldMax.
  const QString tooLongText = QString("The %1 is too long (at most %2 bytes).");

  // The edit boxes count characters, the settings bytes: a long non-ASCII
  // entry can still be over the limit, and cutting it would change a key.
  auto tooLong = [](const std::string& text) { return text.size() > static_cast<std::size_t>(kFieldMax); };
  QString accessProblem, secretProblem, bucketProblem, endpointProblem, regionProblem;
  // Only the first of empty, too long or bad characters is reported for each field.
  if (accessId.empty()) accessProblem = "The access id is empty.";
  else if (tooLong(accessId)) accessProblem = tooLongText.arg("access id").arg(kFieldMax);
  else if (HasControlOrBlank(accessId, true)) accessProblem = "The access id cannot hold spaces or control characters.";

  // Unlike the access id, the secret key may contain spaces.
  if (secretKey.empty()) secretProblem = "The secret key is empty.";
  else if (tooLong(secretKey)) secretProblem = tooLongText.arg("secret key").arg(kFieldMax);
  else if (HasControlOrBlank(secretKey, false)) secretProblem = "The secret key cannot hold control characters.";

  // Without an access id yet, only the typed part can be judged.
  const std::string used = combine && !accessId.empty() ? accessId + "-" + bucket : bucket;
  const QString quoted = QString("'%1'").arg(QString::fromStdString(used));
  if (bucket.empty()) {
    bucketProblem = "The bucket name is empty.";
  } else if (tooLong(bucket)) {
    bucketProblem = tooLongText.arg("bucket name").arg(kFieldMax);
  } else if (used != loadedBucketUsed_ && !NewBucketNameFits(used)) {
    // A name in use before keeps working as it is; a new one must be one
    // that every service can make.
    bool accessIdAtFault = false;
    // Any character of the access id that IsLowerBucketChar rejects, such as a capital letter,
    // puts the blame on the access id. Otherwise the general naming rule is quoted.
    if (combine) {
      for (char c : accessId) accessIdAtFault = accessIdAtFault || !IsLowerBucketChar(c);
    }
    if (accessIdAtFault)
      bucketProblem = QString("The bucket name %1 holds the access id, which has capital letters or other "
                              "characters a bucket name cannot have: untick \"Combine Bucket Name with Access "
                              "ID\" and choose a name of your own.")
                          .arg(quoted);
    else
      bucketProblem = QString("The bucket name %1 must be 3\u201363 lowercase letters, digits, dots or hyphens, "
                              "beginning and ending with a letter or digit.")
                          .arg(quoted);
  }

  // A nonzero result from ParseS3Endpoint counts as unparsable.
  if (otherService) {
    S3Endpoint parsed;
    if (endpoint.empty())
      endpointProblem = "The endpoint is empty: type the service's host name (such as s3.example.com), or "
                        "choose Amazon S3.";
    else if (tooLong(endpoint)) endpointProblem = tooLongText.arg("S3 endpoint").arg(kFieldMax);
    else if (ParseS3Endpoint(endpoint, &parsed) != 0)
      endpointProblem = QString("The endpoint '%1' is not a host name or host:port (such as s3.example.com, "
                                "s3.example.com:9000 or http://192.168.1.5:9000).")
                            .arg(QString::fromStdString(endpoint));
  }
  // The region is judged for either service, even when the region box is disabled for neither.
  if (!ValidRegionName(Trimmed(regionEdit)))
    regionProblem = "A region name holds only letters, digits and \"-\" (such as eu-west-1); leave it empty to "
                    "find it automatically.";

  // The order of this array decides which faulty field gets the focus.
  const std::pair<QLineEdit*, QString> found[] = {{accessIdEdit, accessProblem},
                                                  {secretKeyEdit, secretProblem},
                                                  {bucketEdit, bucketProblem},
                                                  {endpointEdit, endpointProblem},
                                                  {regionEdit, regionProblem}};
  QLineEdit* first = nullptr;
  for (const auto& [edit, problem] : found) {
    ShowProblem(edit, problem);
    // first stays at the earliest faulty field; later faults are still shown.
    if (!problem.isEmpty() && !first) first = edit;
  }
  if (first) first->setFocus();
  // Fault lines were just shown or hidden, so the needed height may have changed.
  FitHeight();
  return first == nullptr;
}

// Word-wrapped texts need more height the narrower they are, which a dialog
// does not work out by itself: without this, a long fault would be cut off.
void AccountDialog::FitHeight() {
  QLayout* box = layout();
  // A layout without height-for-width has nothing to adapt.
  if (!box || !box->hasHeightForWidth()) return;
  // Makes the layout's size hints reflect the labels just changed.
  box->activate();
  const int wanted = box->totalHeightForWidth(width());
  // Only ever grows the dialog, so a size the user enlarged is kept.
  if (wanted > height()) resize(width(), wanted);
}

// Accepts only when CheckFields passes. The values are stored by RunAccountDialog after exec, not
// here.
void AccountDialog::OkClicked() {
  if (CheckFields()) accept();
}

// testRun_ is set by TestClicked and reset by TestPoll once the thread is done.
bool AccountDialog::TestRunning() const { return testRun_ != nullptr; }

void AccountDialog::TestClicked() {
  // A click while a test runs does nothing. Faulty fields stop the test with their faults shown.
  if (TestRunning() || !CheckFields()) return;
  // The values as typed, through the same reading the saved settings get.
  Settings trial;
  // A throwaway Settings, so testing changes neither config nor the saved file.
  StoreTo(trial);
  ConnectionTestInput input;
  if (trial.RequestEndpoint(&input.endpoint) != 0) return;  // CheckFields let nothing unusable through
  input.accessKey = trial.accessId;
  input.secretKey = trial.secretKey;
  input.bucket = trial.BucketUsed();
  input.tls = DefaultTlsOptions();
  input.tls.verify = trial.verifyTls != 0;

  // Each test gets a fresh outcome. The thread holds its own shared_ptr copy and its own copy of
  // input, so either side can go first.
  testRun_ = std::make_shared<ConnectionTestRun>();
  testButton->setEnabled(false);
  testResultLabel->setStyleSheet({});
  testResultLabel->setText(QString("Testing the connection to %1\u2026").arg(QString::fromStdString(input.endpoint.hostPort)));
  // Detached and never joined; the dialog does not wait for it.
  std::thread([run = testRun_, input] {
    run->result = TestConnection(input);
    run->done.store(true, std::memory_order_release);
  }).detach();
  testTimer_->start();
}

void AccountDialog::TestPoll() {
  // Stray ticks with nothing pending, or before the thread is done, change nothing.
  if (!testRun_ || !testRun_->done.load(std::memory_order_acquire)) return;
  testTimer_->stop();
  // The result is copied before the reset. The reset makes TestRunning false, so a new test can
  // start.
  const ConnectionTestResult result = testRun_->result;
  testRun_.reset();
  testButton->setEnabled(true);
  testResultLabel->setText(QString::fromStdString(result.text));
  testResultLabel->setToolTip(QString::fromStdString(result.logText));
  // Green when connected, red otherwise; TestClicked cleared the colour while testing.
  testResultLabel->setStyleSheet(result.connected ? "color: #1b5e20;" : "color: #b00020;");
  FitHeight();
  // logLine is optional; an empty std::function is skipped.
  if (logLine) logLine(QString::fromStdString("Connection test: " + result.logText));
}

void AccountDialog::CancelClicked() { reject(); }

void AccountDialog::HelpClicked() { ViewDocumentation("orbisk", StartDirectory(), false); }

// config is changed and saved only when the dialog is accepted.
bool RunAccountDialog(QWidget* owner, Settings& config, AccountDialogMode mode,
                      const std::function<void(const QString&)>& log) {
  AccountDialog dialog(owner, mode);
  dialog.LoadFrom(config);
  if (mode == AccountDialogMode::kFirstStart && config.accessId.empty()) {
    // Nothing of an account stored yet: the bucket is the user's to name.
    // Combining it with the access id would make a name with capitals for
    // most Amazon keys, which no new bucket may have.
    dialog.bucketEdit->clear();
    // The placeholder shows in the bucket box that was just cleared.
    dialog.bucketEdit->setPlaceholderText("such as pictures-of-yourname");
    dialog.combineBucketCheck->setChecked(false);
  }
  dialog.logLine = log;
  // Centres over the owner's top-level window; with no owner, CentreOnOwner leaves the dialog
  // where it is.
  CentreOnOwner(owner ? owner->window() : nullptr, &dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreTo(config);
  config.Save();
  return true;
}

// The dialog opens only when HasAccount is false.
bool EnsureAccountSettings(QWidget* owner, Settings& config, const std::function<void(const QString&)>& log) {
  // The dialog accepts no empty key or bucket name, so one OK completes it.
  return config.HasAccount() || RunAccountDialog(owner, config, AccountDialogMode::kFirstStart, log);
}
