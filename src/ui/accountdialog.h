// The account dialog: access keys, bucket name and the S3 service to use.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class HtmlLinesLabel;
class Settings;

class AccountDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AccountDialog(QWidget* owner = nullptr);

  // Fills the controls from the settings.
  void LoadFrom(const Settings& config);
  // Copies the controls into the settings, without white space at either
  // end of any text. An empty endpoint means the default service.
  // A signature or addressing word the controls do not offer is kept.
  void StoreTo(Settings& config) const;

  HtmlLinesLabel* introLabel;
  QLabel* accessIdLabel;
  QLineEdit* accessIdEdit;
  QLabel* secretKeyLabel;
  QLineEdit* secretKeyEdit;
  QLabel* bucketLabel;
  QLineEdit* bucketEdit;
  QCheckBox* combineBucketCheck;
  QLabel* endpointLabel;
  QLineEdit* endpointEdit;
  QCheckBox* verifyTlsCheck;
  QLabel* signatureLabel;
  QComboBox* signatureCombo;  // "v4", "v2"
  QLabel* regionLabel;
  QLineEdit* regionEdit;      // empty: automatic
  QLabel* addressingLabel;
  QComboBox* addressingCombo;  // "auto", "path", "virtual"
  QPushButton* okButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;

  void OkClicked();
  void CancelClicked();
  void HelpClicked();
};

// Shows the account dialog over owner. On OK the trimmed values go into
// config, which is saved; true. Cancel changes nothing; false.
bool RunAccountDialog(QWidget* owner, Settings& config);

// While access id, secret key or bucket name is missing: says so and opens
// the account dialog again. True once the account is complete, false when
// the user cancels the dialog.
bool EnsureAccountSettings(QWidget* owner, Settings& config);
