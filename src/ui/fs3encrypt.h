// The encryption dialog: passphrase and what to encrypt with it.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLargeHtmlLabel;
class TS3Config;

class TFormEncryption : public QDialog {
  Q_OBJECT

 public:
  explicit TFormEncryption(QWidget* owner = nullptr);

  // Shows a stored passphrase without surrounding white space (the trailing
  // part is cut from passphrase itself) and ticks "Enable Encryption" exactly
  // when one is left.
  void LoadPassphrase(std::string& passphrase);
  // The trimmed passphrase when encryption is enabled, otherwise empty.
  void ReadPassphrase(std::string& passphrase) const;

  // Fills every control from the settings, in the order the settings are
  // meant to be shown: passphrase first, then the three option boxes.
  void LoadFrom(TS3Config& config);
  void StoreTo(TS3Config& config) const;

  TLargeHtmlLabel* LargeHtmlLabel2;
  QCheckBox* CheckBoxEnableEncrypt;
  QCheckBox* CheckBoxEncryptFilenames;
  QCheckBox* CheckBoxEncryptMeta;
  QCheckBox* CheckBoxRememberPassphrase;
  QLabel* LabelPassPhrase;
  QLineEdit* EditPassPhrase;
  TLargeHtmlLabel* LargeHtmlLabel1;
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;
  QPushButton* ButtonHelp;

  // The passphrase controls are usable only while encryption is enabled;
  // their values stay as they are.
  void CheckBoxEnableEncryptClick();
  void ButtonOkClick();
  void ButtonCancelClick();
  void ButtonHelpClick();
};

// Shows the encryption dialog over owner. On OK the values go into config,
// which is saved; true (the caller then applies the new passphrase).
bool RunEncryptionDialog(QWidget* owner, TS3Config& config);
