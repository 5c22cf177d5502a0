#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "fabouts3.h"
#include "fs3config.h"
#include "fs3encrypt.h"
#include "modal_helper.h"
#include "s3config.h"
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
  static TS3Config Stored() {
    TS3Config c;
    c.Load();
    return c;
  }

  TTempConfigHome home_;
  QStringList opened_;
  TDocOpener oldOpener_;
};

// ---- encryption dialog ----

TEST_F(SettingsDialogTest, EnablingRuleKeepsValues) {
  TFormEncryption d;
  d.CheckBoxEncryptFilenames->setChecked(true);
  d.EditPassPhrase->setText("kept");
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    d.CheckBoxEnableEncrypt->setChecked(on);
    d.CheckBoxEnableEncryptClick();
    for (QWidget* w : {static_cast<QWidget*>(d.EditPassPhrase), static_cast<QWidget*>(d.LabelPassPhrase),
                       static_cast<QWidget*>(d.CheckBoxRememberPassphrase),
                       static_cast<QWidget*>(d.CheckBoxEncryptFilenames),
                       static_cast<QWidget*>(d.CheckBoxEncryptMeta)})
      EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    EXPECT_TRUE(d.CheckBoxEncryptFilenames->isChecked());
    EXPECT_EQ(d.EditPassPhrase->text(), "kept");
  }
  // Clicking the box applies the rule too.
  d.CheckBoxEnableEncrypt->click();
  EXPECT_FALSE(d.CheckBoxEnableEncrypt->isChecked());
  EXPECT_FALSE(d.EditPassPhrase->isEnabled());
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
    TFormEncryption d;
    std::string buf = c.stored;
    d.LoadPassphrase(buf);
    EXPECT_EQ(d.EditPassPhrase->text().toStdString(), c.shown);
    EXPECT_EQ(buf, c.bufferAfterLoad);
    EXPECT_EQ(d.CheckBoxEnableEncrypt->isChecked(), c.enabled);
    EXPECT_EQ(d.EditPassPhrase->isEnabled(), c.enabled);
  }

  TFormEncryption d;
  std::string out = "old";
  d.CheckBoxEnableEncrypt->setChecked(true);
  d.EditPassPhrase->setText("  new one  ");
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "new one");
  d.CheckBoxEnableEncrypt->setChecked(false);  // unticked: empty whatever the box holds
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
  d.CheckBoxEnableEncrypt->setChecked(true);
  d.EditPassPhrase->setText("");
  out = "old";
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
}

TEST_F(SettingsDialogTest, EncryptionOkStoresAndSaves) {
  TS3Config config;
  config.Load();
  config.encryptionKey = " stored ";
  OnModal<TFormEncryption>([](TFormEncryption* d) {
    EXPECT_EQ(d->EditPassPhrase->text(), "stored");
    EXPECT_TRUE(d->CheckBoxEncryptFilenames->isChecked());  // encryptNames defaults to 1
    d->EditPassPhrase->setText(" fresh ");
    d->CheckBoxRememberPassphrase->setChecked(true);
    d->CheckBoxEncryptMeta->setChecked(true);
    d->CheckBoxEncryptFilenames->setChecked(false);
    d->ButtonOk->click();
  });
  ASSERT_TRUE(RunEncryptionDialog(nullptr, config));
  EXPECT_EQ(config.encryptionKey, "fresh");
  const TS3Config s = Stored();
  EXPECT_EQ(s.encryptionKey, "fresh");
  EXPECT_EQ(s.rememberKey, 1);
  EXPECT_EQ(s.encryptMeta, 1);
  EXPECT_EQ(s.encryptNames, 0);
}

TEST_F(SettingsDialogTest, EncryptionUntickedStoresNoPassphraseButKeepsOptions) {
  TS3Config config;
  config.Load();
  config.encryptionKey = "secret";
  config.rememberKey = 1;
  config.encryptMeta = 1;
  OnModal<TFormEncryption>([](TFormEncryption* d) {
    d->CheckBoxEnableEncrypt->click();  // untick, as the user would
    EXPECT_FALSE(d->EditPassPhrase->isEnabled());
    d->ButtonOk->click();
  });
  ASSERT_TRUE(RunEncryptionDialog(nullptr, config));
  EXPECT_EQ(config.encryptionKey, "");
  EXPECT_EQ(config.encryptMeta, 1);
  EXPECT_EQ(config.rememberKey, 1);
}

TEST_F(SettingsDialogTest, CancelAndEscapeChangeNothing) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    TS3Config config;
    config.encryptionKey = "secret";
    config.rememberKey = 1;
    OnModal<TFormEncryption>([escape](TFormEncryption* d) {
      d->EditPassPhrase->setText("other");
      d->CheckBoxEncryptMeta->setChecked(true);
      if (escape) QTest::keyClick(d, Qt::Key_Escape);
      else d->ButtonCancel->click();
    });
    EXPECT_FALSE(RunEncryptionDialog(nullptr, config));
    EXPECT_EQ(config.encryptionKey, "secret");
    EXPECT_EQ(config.encryptMeta, 0);

    OnModal<TFormS3Config>([escape](TFormS3Config* d) {
      d->EditAccessId->setText("other");
      if (escape) QTest::keyClick(d, Qt::Key_Escape);
      else d->ButtonCancel->click();
    });
    EXPECT_FALSE(RunAccountDialog(nullptr, config));
    EXPECT_EQ(config.accessId, "");
  }
  EXPECT_EQ(Stored().encryptionKey, "");  // nothing was saved
}

TEST_F(SettingsDialogTest, HelpLeavesDialogOpenWithItsValues) {
  // The build puts the manual beside the test executable, so Help finds it
  // (and the test's opener records it instead of launching a browser).
  TS3Config config;
  bool stillOpen = false;
  QString textAfter;
  OnModal<TFormEncryption>([&](TFormEncryption* d) {
    d->EditPassPhrase->setText("typed");
    d->ButtonHelp->click();
    stillOpen = d->isVisible();
    textAfter = d->EditPassPhrase->text();
    d->ButtonCancel->click();
  });
  EXPECT_FALSE(RunEncryptionDialog(nullptr, config));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(textAfter, "typed");
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_TRUE(opened_[0].endsWith("/orbisk.html"));

  OnModal<TFormS3Config>([&](TFormS3Config* d) {
    d->ButtonHelp->click();
    stillOpen = d->isVisible();
    d->ButtonCancel->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(opened_.size(), 2);
}

// ---- account dialog ----

TEST_F(SettingsDialogTest, AccountOkTrimsAndSaves) {
  TS3Config config;
  config.Load();
  OnModal<TFormS3Config>([](TFormS3Config* d) {
    EXPECT_EQ(d->EditBucketName->text(), "pixmoor");
    EXPECT_TRUE(d->CheckBoxCombineBucketName->isChecked());
    EXPECT_EQ(d->EditEndpoint->text(), "s3.amazonaws.com");
    EXPECT_TRUE(d->CheckBoxVerifyTls->isChecked());
    d->EditAccessId->setText("  AKID\t");
    d->EditSecretKey->setText(" se cret ");
    d->EditBucketName->setText(" photos ");
    d->CheckBoxCombineBucketName->setChecked(false);
    d->EditEndpoint->setText(" 127.0.0.1:7480 ");
    d->CheckBoxVerifyTls->setChecked(false);
    d->ButtonOk->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  const TS3Config s = Stored();
  EXPECT_EQ(s.accessId, "AKID");
  EXPECT_EQ(s.secretKey, "se cret");
  EXPECT_EQ(s.bucketName, "photos");
  EXPECT_EQ(s.combinebucketname, 0);
  EXPECT_EQ(s.endpoint, "127.0.0.1:7480");
  EXPECT_EQ(s.verifyTls, 0);

  // An emptied endpoint means the default service again.
  OnModal<TFormS3Config>([](TFormS3Config* d) {
    d->EditEndpoint->setText("   ");
    d->ButtonOk->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  EXPECT_EQ(Stored().endpoint, "s3.amazonaws.com");
}

TEST_F(SettingsDialogTest, OverlongFieldKeepsDialogOpen) {
  TS3Config config;
  TSeenBox seen;
  OnModal<TFormS3Config>([&seen](TFormS3Config* d) {
    d->EditAccessId->setText("A");
    d->EditSecretKey->setText(QString(1000, QChar(0xe9)));  // 1000 characters, 2000 bytes
    AnswerMessageBox(seen, QMessageBox::Ok);
    d->ButtonOk->click();
    EXPECT_TRUE(d->isVisible());
    d->ButtonCancel->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_EQ(seen.text, "The secret key is too long (at most 1023 bytes).");
  EXPECT_EQ(config.secretKey, "");
}

TEST_F(SettingsDialogTest, IncompleteAccountReopensDialogUntilComplete) {
  TS3Config config;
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
    OnModal<TFormS3Config>([&](TFormS3Config* d) {
      ++dialogs;
      d->EditAccessId->setText("   ");
      d->EditSecretKey->setText("\t");
      OnModal<QMessageBox>([&](QMessageBox* again) {
        ++boxes;
        OnModal<TFormS3Config>([&](TFormS3Config* d2) {
          ++dialogs;
          d2->EditAccessId->setText("AKID");
          d2->EditSecretKey->setText("SECRET");
          d2->ButtonOk->click();
        });
        again->button(QMessageBox::Ok)->click();
      });
      d->ButtonOk->click();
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
  TS3Config config;
  TSeenBox seen;
  OnModal<QMessageBox>([&](QMessageBox* box) {
    ++seen.shown;
    OnModal<TFormS3Config>([](TFormS3Config* d) { d->ButtonCancel->click(); });
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_FALSE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(seen.shown, 1);
}

// ---- about box ----

TEST_F(SettingsDialogTest, AboutBox) {
  TFormAboutS3 about;
  EXPECT_EQ(about.windowTitle(), "About Orbisk");
  EXPECT_EQ(about.LabelProgName->text(), "Orbisk ver 1.1");
  EXPECT_TRUE(about.ButtonOk->isDefault());
  OnModal<TFormAboutS3>([](TFormAboutS3* d) { d->ButtonOk->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

}  // namespace
