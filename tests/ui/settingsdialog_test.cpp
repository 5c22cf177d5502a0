#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "aboutdialog.h"
#include "accountdialog.h"
#include "encryptiondialog.h"
#include "modal_helper.h"
#include "settings.h"
#include "tempconfig.h"
#include "viewdoc.h"

namespace {

// Settings saved by the dialogs land in a throwaway config directory, and
// nothing is launched when Help finds a manual.
class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldOpener_ = SetDocumentOpener([this](const QString& t) {
      opened_ << t;
      return true;
    });
  }
  void TearDown() override {
    SetDocumentOpener(oldOpener_);
  }
  static Settings Stored() {
    Settings c;
    c.Load();
    return c;
  }

  TempConfigHome home_;
  QStringList opened_;
  DocumentOpener oldOpener_;
};

// ---- encryption dialog ----

TEST_F(SettingsDialogTest, EnablingRuleKeepsValues) {
  EncryptionDialog d;
  d.encryptNamesCheck->setChecked(true);
  d.passphraseEdit->setText("kept");
  d.confirmEdit->setText("kept");
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    d.encryptCheck->setChecked(on);
    d.EncryptToggled();
    for (QWidget* w : {static_cast<QWidget*>(d.passphraseEdit), static_cast<QWidget*>(d.passphraseLabel),
                       static_cast<QWidget*>(d.rememberCheck),
                       static_cast<QWidget*>(d.encryptNamesCheck),
                       static_cast<QWidget*>(d.encryptFoldersCheck)})
      EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    EXPECT_TRUE(d.encryptNamesCheck->isChecked());
    EXPECT_EQ(d.passphraseEdit->text(), "kept");
  }
  // Clicking the box applies the rule too.
  d.encryptCheck->click();
  EXPECT_FALSE(d.encryptCheck->isChecked());
  EXPECT_FALSE(d.passphraseEdit->isEnabled());
}

TEST_F(SettingsDialogTest, PassphraseLoadAndReadTrim) {
  struct Case {
    const char* stored;
    const char* shown;
    const char* bufferAfterLoad;
    bool enabled;
  };
  const Case kCases[] = {
      {"  two words \t ", "two words", "  two words", true},
      {"plain", "plain", "plain", true},
      {"   ", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    EncryptionDialog d;
    std::string buf = c.stored;
    d.LoadPassphrase(buf);
    EXPECT_EQ(d.passphraseEdit->text().toStdString(), c.shown);
    EXPECT_EQ(buf, c.bufferAfterLoad);
    EXPECT_EQ(d.encryptCheck->isChecked(), c.enabled);
    EXPECT_EQ(d.passphraseEdit->isEnabled(), c.enabled);
  }

  EncryptionDialog d;
  std::string out = "old";
  d.encryptCheck->setChecked(true);
  d.passphraseEdit->setText("  new one  ");
  d.confirmEdit->setText("  new one  ");
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "new one");
  d.encryptCheck->setChecked(false);  // unticked: empty whatever the box holds
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
  d.encryptCheck->setChecked(true);
  d.passphraseEdit->setText("");
  d.confirmEdit->setText("");
  out = "old";
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
}

TEST_F(SettingsDialogTest, EncryptionOkStoresAndSaves) {
  Settings config;
  config.Load();
  config.encryptionKey = " stored ";
  OnModal<EncryptionDialog>([](EncryptionDialog* d) {
    EXPECT_EQ(d->passphraseEdit->text(), "stored");
    EXPECT_TRUE(d->encryptNamesCheck->isChecked());  // encryptNames defaults to 1
    d->passphraseEdit->setText(" fresh ");
    d->confirmEdit->setText(" fresh ");
    d->rememberCheck->setChecked(true);
    d->encryptFoldersCheck->setChecked(true);
    d->encryptNamesCheck->setChecked(false);
    d->okButton->click();
  });
  ASSERT_TRUE(RunEncryptionDialog(nullptr, config));
  EXPECT_EQ(config.encryptionKey, "fresh");
  const Settings s = Stored();
  EXPECT_EQ(s.encryptionKey, "fresh");
  EXPECT_EQ(s.rememberKey, 1);
  EXPECT_EQ(s.encryptMeta, 1);
  EXPECT_EQ(s.encryptNames, 0);
}

TEST_F(SettingsDialogTest, EncryptionUntickedStoresNoPassphraseButKeepsOptions) {
  Settings config;
  config.Load();
  config.encryptionKey = "secret";
  config.rememberKey = 1;
  config.encryptMeta = 1;
  OnModal<EncryptionDialog>([](EncryptionDialog* d) {
    d->encryptCheck->click();  // untick, as the user would
    EXPECT_FALSE(d->passphraseEdit->isEnabled());
    d->okButton->click();
  });
  ASSERT_TRUE(RunEncryptionDialog(nullptr, config));
  EXPECT_EQ(config.encryptionKey, "");
  EXPECT_EQ(config.encryptMeta, 1);
  EXPECT_EQ(config.rememberKey, 1);
}

TEST_F(SettingsDialogTest, CancelAndEscapeChangeNothing) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    Settings config;
    config.encryptionKey = "secret";
    config.rememberKey = 1;
    OnModal<EncryptionDialog>([escape](EncryptionDialog* d) {
      d->passphraseEdit->setText("other");
      d->confirmEdit->setText("other");
      d->encryptFoldersCheck->setChecked(true);
      if (escape) QTest::keyClick(d, Qt::Key_Escape);
      else d->cancelButton->click();
    });
    EXPECT_FALSE(RunEncryptionDialog(nullptr, config));
    EXPECT_EQ(config.encryptionKey, "secret");
    EXPECT_EQ(config.encryptMeta, 0);

    OnModal<AccountDialog>([escape](AccountDialog* d) {
      d->accessIdEdit->setText("other");
      if (escape) QTest::keyClick(d, Qt::Key_Escape);
      else d->cancelButton->click();
    });
    EXPECT_FALSE(RunAccountDialog(nullptr, config));
    EXPECT_EQ(config.accessId, "");
  }
  EXPECT_EQ(Stored().encryptionKey, "");  // nothing was saved
}

TEST_F(SettingsDialogTest, HelpLeavesDialogOpenWithItsValues) {
  // The build puts the manual beside the test executable, so Help finds it
  // (and the test's opener records it instead of launching a browser).
  Settings config;
  bool stillOpen = false;
  QString textAfter;
  OnModal<EncryptionDialog>([&](EncryptionDialog* d) {
    d->passphraseEdit->setText("typed");
    d->confirmEdit->setText("typed");
    d->helpButton->click();
    stillOpen = d->isVisible();
    textAfter = d->passphraseEdit->text();
    d->cancelButton->click();
  });
  EXPECT_FALSE(RunEncryptionDialog(nullptr, config));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(textAfter, "typed");
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_TRUE(opened_[0].endsWith("/orbisk.html"));

  OnModal<AccountDialog>([&](AccountDialog* d) {
    d->helpButton->click();
    stillOpen = d->isVisible();
    d->cancelButton->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(opened_.size(), 2);
}

// ---- account dialog ----

TEST_F(SettingsDialogTest, AccountOkTrimsAndSaves) {
  Settings config;
  config.Load();
  OnModal<AccountDialog>([](AccountDialog* d) {
    EXPECT_EQ(d->bucketEdit->text(), "pixmoor");
    EXPECT_TRUE(d->combineBucketCheck->isChecked());
    EXPECT_EQ(d->endpointEdit->text(), "s3.amazonaws.com");
    EXPECT_TRUE(d->verifyTlsCheck->isChecked());
    EXPECT_EQ(d->signatureCombo->currentText(), "v4");
    EXPECT_EQ(d->regionEdit->text(), "");
    EXPECT_EQ(d->addressingCombo->currentText(), "auto");
    d->signatureCombo->setCurrentText("v2");
    d->regionEdit->setText(" eu-west-1 ");
    d->addressingCombo->setCurrentText("path");
    d->accessIdEdit->setText("  AKID\t");
    d->secretKeyEdit->setText(" se cret ");
    d->bucketEdit->setText(" photos ");
    d->combineBucketCheck->setChecked(false);
    d->endpointEdit->setText(" 127.0.0.1:7480 ");
    d->verifyTlsCheck->setChecked(false);
    d->okButton->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  const Settings s = Stored();
  EXPECT_EQ(s.accessId, "AKID");
  EXPECT_EQ(s.secretKey, "se cret");
  EXPECT_EQ(s.bucketName, "photos");
  EXPECT_EQ(s.combinebucketname, 0);
  EXPECT_EQ(s.endpoint, "127.0.0.1:7480");
  EXPECT_EQ(s.verifyTls, 0);
  EXPECT_EQ(s.signature, "v2");
  EXPECT_EQ(s.region, "eu-west-1");
  EXPECT_EQ(s.addressing, "path");

  // An emptied endpoint means the default service again.
  OnModal<AccountDialog>([](AccountDialog* d) {
    d->endpointEdit->setText("   ");
    d->okButton->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  EXPECT_EQ(Stored().endpoint, "s3.amazonaws.com");
}

TEST_F(SettingsDialogTest, OverlongFieldKeepsDialogOpen) {
  Settings config;
  SeenBox seen;
  OnModal<AccountDialog>([&seen](AccountDialog* d) {
    d->accessIdEdit->setText("A");
    d->secretKeyEdit->setText(QString(1000, QChar(0xe9)));  // 1000 characters, 2000 bytes
    AnswerMessageBox(seen, QMessageBox::Ok);
    d->okButton->click();
    EXPECT_TRUE(d->isVisible());
    d->cancelButton->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_EQ(seen.text, "The secret key is too long (at most 1023 bytes).");
  EXPECT_EQ(config.secretKey, "");
}

TEST_F(SettingsDialogTest, BadRegionKeepsDialogOpen) {
  Settings config;
  SeenBox seen;
  OnModal<AccountDialog>([&seen](AccountDialog* d) {
    d->regionEdit->setText("eu west 1");
    AnswerMessageBox(seen, QMessageBox::Ok);
    d->okButton->click();
    EXPECT_TRUE(d->isVisible());
    d->cancelButton->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_TRUE(seen.text.contains("region name")) << seen.text.toStdString();
  EXPECT_EQ(config.region, "");
}

TEST_F(SettingsDialogTest, IncompleteAccountReopensDialogUntilComplete) {
  Settings config;
  config.Load();
  int boxes = 0;
  int dialogs = 0;
  // Box, then blank fields confirmed, box again, then real values.
  OnModal<QMessageBox>([&](QMessageBox* box) {
    ++boxes;
    EXPECT_EQ(box->text(),
              "Your S3 account settings are not properly configured. We'll take you to those "
              "settings now.");
    EXPECT_EQ(box->windowTitle(), "Error");
    OnModal<AccountDialog>([&](AccountDialog* d) {
      ++dialogs;
      d->accessIdEdit->setText("   ");
      d->secretKeyEdit->setText("\t");
      OnModal<QMessageBox>([&](QMessageBox* again) {
        ++boxes;
        OnModal<AccountDialog>([&](AccountDialog* d2) {
          ++dialogs;
          d2->accessIdEdit->setText("AKID");
          d2->secretKeyEdit->setText("SECRET");
          d2->okButton->click();
        });
        again->button(QMessageBox::Ok)->click();
      });
      d->okButton->click();
    });
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_TRUE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(Stored().accessId, "AKID");
  EXPECT_EQ(config.BucketUsed(), "AKID-pixmoor");

  // Complete settings: no box, no dialog.
  EXPECT_TRUE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(boxes, 2);
}

TEST_F(SettingsDialogTest, CancellingIncompleteAccountGivesUp) {
  Settings config;
  SeenBox seen;
  OnModal<QMessageBox>([&](QMessageBox* box) {
    ++seen.shown;
    OnModal<AccountDialog>([](AccountDialog* d) { d->cancelButton->click(); });
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_FALSE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(seen.shown, 1);
}

// ---- about box ----

TEST_F(SettingsDialogTest, AboutBox) {
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About Orbisk");
  EXPECT_EQ(about.programLabel->text(), "Orbisk ver 1.1");
  EXPECT_TRUE(about.okButton->isDefault());
  OnModal<AboutDialog>([](AboutDialog* d) { d->okButton->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

// The passphrase is masked unless "Show" is ticked, and a new one must be
// typed twice; the one already in use is kept without a second typing.
TEST(EncryptionDialogTest, NewPassphraseIsMaskedAndTypedTwice) {
  EncryptionDialog d;
  std::string stored = "in use";
  d.LoadPassphrase(stored);
  EXPECT_EQ(d.passphraseEdit->echoMode(), QLineEdit::Password);
  d.showPassphraseCheck->setChecked(true);
  EXPECT_EQ(d.passphraseEdit->echoMode(), QLineEdit::Normal);
  d.showPassphraseCheck->setChecked(false);
  EXPECT_EQ(d.confirmEdit->echoMode(), QLineEdit::Password);

  d.OkClicked();  // unchanged: no second typing
  EXPECT_EQ(d.result(), QDialog::Accepted);

  d.setResult(0);
  d.passphraseEdit->setText("new one");
  d.confirmEdit->setText("new onw");
  bool refused = false;
  OnModal<QMessageBox>([&refused](QMessageBox* box) {
    refused = box->text().contains("differ");
    box->accept();
  });
  d.OkClicked();
  EXPECT_TRUE(refused);
  EXPECT_NE(d.result(), QDialog::Accepted);
  d.confirmEdit->setText("new one");
  d.OkClicked();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(AccountDialogTest, SecretKeyIsMasked) {
  AccountDialog d;
  EXPECT_EQ(d.secretKeyEdit->echoMode(), QLineEdit::Password);
}

}  // namespace
