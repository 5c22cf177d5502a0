// The encryption dialog: passphrase and what to encrypt with it.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class HtmlLinesLabel;
class Settings;

class EncryptionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit EncryptionDialog(QWidget* owner = nullptr);

  // Shows a stored passphrase without surrounding white space (the trailing
  // part is cut from passphrase itself) and ticks "Enable Encryption" exactly
  // when one is left.
  void LoadPassphrase(std::string& passphrase);
  // The trimmed passphrase when encryption is enabled, otherwise empty.
  void ReadPassphrase(std::string& passphrase) const;

  // Fills every control from the settings, in the order the settings are
  // meant to be shown: passphrase first, then the three option boxes.
  void LoadFrom(Settings& config);
  void StoreTo(Settings& config) const;

  HtmlLinesLabel* introLabel;
  QCheckBox* encryptCheck;
  QCheckBox* encryptNamesCheck;
  QCheckBox* encryptFoldersCheck;
  QCheckBox* rememberCheck;
  QLabel* passphraseLabel;
  QLineEdit* passphraseEdit;
  QCheckBox* showPassphraseCheck;
  QLabel* confirmLabel;
  QLineEdit* confirmEdit;  // a new passphrase is typed twice
  HtmlLinesLabel* warningLabel;
  QPushButton* okButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;

  // The passphrase controls are usable only while encryption is enabled;
  // their values stay as they are.
  void EncryptToggled();
  void OkClicked();
  void CancelClicked();
  void HelpClicked();

 private:
  QString loadedPassphrase_;  // the one in use: keeping it needs no second typing
};

// Shows the encryption dialog over owner. On OK the values go into config,
// which is saved; true (the caller then applies the new passphrase).
bool RunEncryptionDialog(QWidget* owner, Settings& config);
