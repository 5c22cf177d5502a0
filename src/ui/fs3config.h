// The account dialog: access keys, bucket name and the S3 service to use.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLargeHtmlLabel;
class TS3Config;

class TFormS3Config : public QDialog {
  Q_OBJECT

 public:
  explicit TFormS3Config(QWidget* owner = nullptr);

  // Fills the controls from the settings.
  void LoadFrom(const TS3Config& config);
  // Copies the controls into the settings, without white space at either
  // end of any text. An empty endpoint means the default service.
  void StoreTo(TS3Config& config) const;

  TLargeHtmlLabel* LargeHtmlLabel1;
  QLabel* Label1;
  QLineEdit* EditAccessId;
  QLabel* Label2;
  QLineEdit* EditSecretKey;
  QLabel* Label3;
  QLineEdit* EditBucketName;
  QCheckBox* CheckBoxCombineBucketName;
  QLabel* LabelEndpoint;
  QLineEdit* EditEndpoint;
  QCheckBox* CheckBoxVerifyTls;
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;
  QPushButton* ButtonHelp;

  void ButtonOkClick();
  void ButtonCancelClick();
  void ButtonHelpClick();
};

// Shows the account dialog over owner. On OK the trimmed values go into
// config, which is saved; true. Cancel changes nothing; false.
bool RunAccountDialog(QWidget* owner, TS3Config& config);

// While access id, secret key or bucket name is missing: says so and opens
// the account dialog again. True once the account is complete, false when
// the user cancels the dialog.
bool EnsureAccountSettings(QWidget* owner, TS3Config& config);
