// The account dialog: access keys, bucket name and the S3 service to use.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class HtmlLinesLabel;
class Settings;
struct ConnectionTestRun;

// The same dialog serves the first start (no account yet: a welcome and
// the fields to fill) and the Settings menu.
enum class AccountDialogMode { kSettings, kFirstStart };

class AccountDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AccountDialog(QWidget* owner = nullptr, AccountDialogMode mode = AccountDialogMode::kSettings);
  ~AccountDialog() override;

  // Fills the controls from the settings.
  void LoadFrom(const Settings& config);
  // Copies the controls into the settings, without white space at either
  // end of any text. An empty endpoint means the default service.
  // A signature or addressing word the controls do not offer is kept.
  void StoreTo(Settings& config) const;

  // Checks every field and shows each fault beside its field; true when
  // there is none. The first faulty field gets the focus.
  bool CheckFields();
  // The fault shown for a field, empty when none is.
  QString ProblemShownFor(const QLineEdit* edit) const;
  // A connection test is on its way.
  bool TestRunning() const;

  // Receives the outcome of each connection test with its status code.
  std::function<void(const QString&)> logLine;

  HtmlLinesLabel* introLabel;
  QLabel* accessIdLabel;
  QLineEdit* accessIdEdit;
  QLabel* secretKeyLabel;
  QLineEdit* secretKeyEdit;
  QCheckBox* showSecretCheck;
  QLabel* bucketLabel;
  QLineEdit* bucketEdit;
  QCheckBox* combineBucketCheck;
  QLabel* serviceLabel;
  QComboBox* serviceCombo;    // "Amazon S3", or another service at the endpoint
  QLabel* endpointLabel;
  QLineEdit* endpointEdit;
  QCheckBox* verifyTlsCheck;
  QLabel* signatureLabel;
  QComboBox* signatureCombo;  // "v4", "v2"
  QLabel* regionLabel;
  QLineEdit* regionEdit;      // empty: automatic
  QLabel* addressingLabel;
  QComboBox* addressingCombo;  // "auto", "path", "virtual"
  QPushButton* testButton;
  QLabel* testResultLabel;
  QPushButton* okButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;

  void OkClicked();
  void CancelClicked();
  void HelpClicked();
  void TestClicked();

 private:
  void ServiceChosen();
  void ShowProblem(QLineEdit* edit, const QString& text);
  void TestPoll();
  void FitHeight();

  // What was loaded: a bucket name that worked before is kept as it is,
  // even when it breaks today's naming rules.
  std::string loadedBucketUsed_;
  std::vector<std::pair<QLineEdit*, QLabel*>> problemLabels_;
  std::shared_ptr<ConnectionTestRun> testRun_;
  QTimer* testTimer_;
};

// Shows the account dialog over owner. On OK the trimmed values go into
// config, which is saved; true. Cancel changes nothing; false. log receives
// the outcome of connection tests.
bool RunAccountDialog(QWidget* owner, Settings& config, AccountDialogMode mode = AccountDialogMode::kSettings,
                      const std::function<void(const QString&)>& log = {});

// Without access id, secret key or bucket name: the dialog in its first-start
// form. True once the account is complete, false when the user cancels.
bool EnsureAccountSettings(QWidget* owner, Settings& config,
                           const std::function<void(const QString&)>& log = {});
