/*
 * Drives the encryption, account and about dialogs as a user would, then checks what each leaves
 * in the Settings object passed in and in the settings file. Each dialog is shown modally through
 * a Run function, and a callback queued beforehand with OnModal does the typing and clicking for
 * the dialog that call opens. Afterward the test checks the return value, the in-memory config
 * and, through Stored(), a fresh load from disk. Each fixture test runs under its own temporary
 * config home and swaps in a document opener that only records paths, restoring the previous
 * opener at teardown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>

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
    // The replacement records the path and reports success, so Help can be checked by count and
    // path without launching anything; the previous opener is kept for TearDown.
    oldOpener_ = SetDocumentOpener([this](const QString& t) {
      opened_ << t;
      return true;
    });
  }
  void TearDown() override {
    // Restoring the opener stops the recorder, which captures this test's opened_, from outliving
    // the fixture.
    SetDocumentOpener(oldOpener_);
  }
  // Reads through a fresh object, so the checks see what reached the file rather than what a
  // dialog left in memory.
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
  // Going on, off and on again shows that the values survive both directions of the toggle.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    d.encryptCheck->setChecked(on);
    // Applies the enabling rule for the new state; each listed widget must then be enabled exactly
    // when encryption is on.
    d.EncryptToggled();
    for (QWidget* w : {static_cast<QWidget*>(d.passphraseEdit), static_cast<QWidget*>(d.passphraseLabel),
                       static_cast<QWidget*>(d.rememberCheck),
                       static_cast<QWidget*>(d.encryptNamesCheck),
                       static_cast<QWidget*>(d.encryptFoldersCheck)})
      EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    // Disabling only greys the widgets out; their checked state and text stay as they were.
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
  // Loading trims both ends for display but only trailing whitespace from the buffer, so '  two
  // words \t ' shows as 'two words' and leaves '  two words'. A blank or empty passphrase leaves
  // encryption unticked and the field disabled.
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
  // Reading trims both ends and replaces out, so '  new one  ' becomes 'new one'.
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "new one");
  d.encryptCheck->setChecked(false);  // unticked: empty whatever the box holds
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
  d.encryptCheck->setChecked(true);
  d.passphraseEdit->setText("");
  d.confirmEdit->setText("");
  out = "old";
  // Ticked but empty also yields empty, overwriting the earlier 'old'.
  d.ReadPassphrase(out);
  EXPECT_EQ(out, "");
}

TEST_F(SettingsDialogTest, EncryptionOkStoresAndSaves) {
  Settings config;
  config.Load();
  // Set in memory only, after Load; the dialog shows it trimmed.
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
  // OK both updates the passed config and saves it, which Stored() confirms below.
  ASSERT_TRUE(RunEncryptionDialog(nullptr, config));
  EXPECT_EQ(config.encryptionKey, "fresh");
  const Settings s = Stored();
  EXPECT_EQ(s.encryptionKey, "fresh");
  EXPECT_EQ(s.rememberKey, 1);
  // The folders box is saved as encryptMeta and the names box as encryptNames.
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
  // The passphrase is cleared, but the remember and folder options keep their values for when
  // encryption is ticked again.
  EXPECT_EQ(config.encryptionKey, "");
  EXPECT_EQ(config.encryptMeta, 1);
  EXPECT_EQ(config.rememberKey, 1);
}

TEST_F(SettingsDialogTest, CancelAndEscapeChangeNothing) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    // Not loaded, so accessId starts empty and any change made by the account dialog would show.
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
    // Still 0, because the folders box ticked in the dialog was discarded.
    EXPECT_EQ(config.encryptMeta, 0);

    OnModal<AccountDialog>([escape](AccountDialog* d) {
      d->accessIdEdit->setText("other");
      if (escape) QTest::keyClick(d, Qt::Key_Escape);
      else d->cancelButton->click();
    });
    EXPECT_FALSE(RunAccountDialog(nullptr, config));
    EXPECT_EQ(config.accessId, "");
  }
  // Stored() loads from the fixture's fresh home; the empty passphrase there shows that neither
  // dialog wrote the file.
  EXPECT_EQ(Stored().encryptionKey, "");  // nothing was saved
}

TEST_F(SettingsDialogTest, HelpLeavesDialogOpenWithItsValues) {
  // The build puts the manual beside the test executable, so Help finds it
  // (and the test's opener records it instead of launching a browser).
  Settings config;
  // Captured inside the callback while the dialog is still shown, since it is closed once Run
  // returns.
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
  // The opener was called exactly once, with the manual's path.
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_TRUE(opened_[0].endsWith("/orbisk.html"));

  OnModal<AccountDialog>([&](AccountDialog* d) {
    d->helpButton->click();
    stillOpen = d->isVisible();
    d->cancelButton->click();
  });
  EXPECT_FALSE(RunAccountDialog(nullptr, config));
  EXPECT_TRUE(stillOpen);
  // The account dialog's Help adds one more recorded open through the same opener.
  EXPECT_EQ(opened_.size(), 2);
}

// ---- account dialog ----

TEST_F(SettingsDialogTest, AccountOkTrimsAndSaves) {
  Settings config;
  config.Load();
  OnModal<AccountDialog>([](AccountDialog* d) {
    // The form starts from the loaded defaults: the default bucket, combining ticked, and Amazon
    // S3 with the endpoint field locked.
    EXPECT_EQ(d->bucketEdit->text(), "pixmoor");
    EXPECT_TRUE(d->combineBucketCheck->isChecked());
    // Amazon S3 is the service until another is chosen.
    EXPECT_EQ(d->serviceCombo->currentText(), "Amazon S3");
    EXPECT_FALSE(d->endpointEdit->isEnabled());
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
    // Index 1 is another service, and choosing it unlocks the endpoint field.
    d->serviceCombo->setCurrentIndex(1);
    EXPECT_TRUE(d->endpointEdit->isEnabled());
    d->endpointEdit->setText(" 127.0.0.1:7480 ");
    d->verifyTlsCheck->setChecked(false);
    d->okButton->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  const Settings s = Stored();
  // Every text field is trimmed on save: '  AKID\t' becomes 'AKID', and ' se cret ' keeps its
  // inner space.
  EXPECT_EQ(s.accessId, "AKID");
  EXPECT_EQ(s.secretKey, "se cret");
  EXPECT_EQ(s.bucketName, "photos");
  EXPECT_EQ(s.combinebucketname, 0);
  EXPECT_EQ(s.endpoint, "127.0.0.1:7480");
  EXPECT_EQ(s.verifyTls, 0);
  EXPECT_EQ(s.signature, "v2");
  EXPECT_EQ(s.region, "eu-west-1");
  EXPECT_EQ(s.addressing, "path");

  // Another service's endpoint shows as typed; choosing Amazon S3 again
  // stores its own.
  OnModal<AccountDialog>([](AccountDialog* d) {
    // A non-default stored endpoint reopens the dialog on the other-service entry, showing the
    // text as saved.
    EXPECT_EQ(d->serviceCombo->currentIndex(), 1);
    EXPECT_EQ(d->endpointEdit->text(), "127.0.0.1:7480");
    d->serviceCombo->setCurrentIndex(0);
    d->okButton->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  EXPECT_EQ(Stored().endpoint, "s3.amazonaws.com");
}

// Each bad value is named beside its own field, the dialog stays open, and
// nothing reaches the settings file.
TEST_F(SettingsDialogTest, EveryFieldIsCheckedBeforeAnythingIsSaved) {
  struct FieldCase {
    const char* what;
    std::function<void(AccountDialog*)> change;
    // Pointer to the edit that must carry the message, read through d->*field once the dialog
    // exists.
    QLineEdit* AccountDialog::*field;
    const char* message;
  };
  const QString longText(1000, QChar(0xe9));  // 1000 characters, 2000 bytes
  // Each row starts from the valid baseline set in the callback and breaks one field; a null
  // message only requires that some message is shown. A 64-character bucket is one past the 63
  // limit, and the combined row fails because the baseline AKID has capitals. Port 99999 lies
  // beyond 65535.
  const FieldCase kCases[] = {
      {"empty access id", [](AccountDialog* d) { d->accessIdEdit->setText("  "); }, &AccountDialog::accessIdEdit,
       "The access id is empty."},
      {"blank in access id", [](AccountDialog* d) { d->accessIdEdit->setText("AK ID"); },
       &AccountDialog::accessIdEdit, "The access id cannot hold spaces or control characters."},
      {"empty secret key", [](AccountDialog* d) { d->secretKeyEdit->setText("\t"); }, &AccountDialog::secretKeyEdit,
       "The secret key is empty."},
      {"overlong secret key", [&](AccountDialog* d) { d->secretKeyEdit->setText(longText); },
       &AccountDialog::secretKeyEdit, "The secret key is too long (at most 1023 bytes)."},
      {"empty bucket", [](AccountDialog* d) { d->bucketEdit->setText(""); }, &AccountDialog::bucketEdit,
       "The bucket name is empty."},
      {"capitals in bucket", [](AccountDialog* d) { d->bucketEdit->setText("Photos"); }, &AccountDialog::bucketEdit,
       "The bucket name 'Photos' must be 3\u201363 lowercase letters, digits, dots or hyphens, beginning and ending "
       "with a letter or digit."},
      {"short bucket", [](AccountDialog* d) { d->bucketEdit->setText("ab"); }, &AccountDialog::bucketEdit,
       "The bucket name 'ab' must be 3\u201363 lowercase letters, digits, dots or hyphens, beginning and ending "
       "with a letter or digit."},
      {"bucket ends in a hyphen", [](AccountDialog* d) { d->bucketEdit->setText("photos-"); },
       &AccountDialog::bucketEdit,
       "The bucket name 'photos-' must be 3\u201363 lowercase letters, digits, dots or hyphens, beginning and "
       "ending with a letter or digit."},
      {"bucket of 64", [](AccountDialog* d) { d->bucketEdit->setText(QString(64, 'a')); }, &AccountDialog::bucketEdit,
       nullptr},
      {"combined with a capital access id",
       [](AccountDialog* d) { d->combineBucketCheck->setChecked(true); }, &AccountDialog::bucketEdit,
       "The bucket name 'AKID-photos' holds the access id, which has capital letters or other characters a "
       "bucket name cannot have: untick \"Combine Bucket Name with Access ID\" and choose a name of your own."},
      {"other service, no endpoint", [](AccountDialog* d) { d->serviceCombo->setCurrentIndex(1); },
       &AccountDialog::endpointEdit,
       "The endpoint is empty: type the service's host name (such as s3.example.com), or choose Amazon S3."},
      {"endpoint with another scheme",
       [](AccountDialog* d) {
         // Another service must be chosen first, since Amazon S3 keeps the endpoint field locked.
         d->serviceCombo->setCurrentIndex(1);
         d->endpointEdit->setText("ftp://s3.example.com");
       },
       &AccountDialog::endpointEdit,
       "The endpoint 'ftp://s3.example.com' is not a host name or host:port (such as s3.example.com, "
       "s3.example.com:9000 or http://192.168.1.5:9000)."},
      {"endpoint port out of range",
       [](AccountDialog* d) {
         d->serviceCombo->setCurrentIndex(1);
         d->endpointEdit->setText("s3.example.com:99999");
       },
       &AccountDialog::endpointEdit, nullptr},
      {"endpoint with a path",
       [](AccountDialog* d) {
         d->serviceCombo->setCurrentIndex(1);
         d->endpointEdit->setText("http://s3.example.com/photos");
       },
       &AccountDialog::endpointEdit, nullptr},
      {"region with blanks", [](AccountDialog* d) { d->regionEdit->setText("eu west 1"); }, &AccountDialog::regionEdit,
       "A region name holds only letters, digits and \"-\" (such as eu-west-1); leave it empty to find it "
       "automatically."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Settings config;
    bool open = false;
    QString shown;
    QStringList others;
    OnModal<AccountDialog>([&](AccountDialog* d) {
      // The valid, uncombined baseline, so only the change below can fail.
      d->accessIdEdit->setText("AKID");
      d->secretKeyEdit->setText("SECRET");
      d->bucketEdit->setText("photos");
      d->combineBucketCheck->setChecked(false);
      c.change(d);
      d->okButton->click();
      open = d->isVisible();
      // Read after OK while the dialog is still open, since the messages belong to it.
      shown = d->ProblemShownFor(d->*c.field);
      for (QLineEdit* e : {d->accessIdEdit, d->secretKeyEdit, d->bucketEdit, d->endpointEdit, d->regionEdit})
        if (e != d->*c.field && !d->ProblemShownFor(e).isEmpty()) others << d->ProblemShownFor(e);
      // Focus must be on the broken field; when the window is not active, focus cannot be observed
      // and the check is waived.
      EXPECT_TRUE(QApplication::focusWidget() == d->*c.field || !d->isActiveWindow());
      d->cancelButton->click();
    });
    EXPECT_FALSE(RunAccountDialog(nullptr, config));
    EXPECT_TRUE(open);
    if (c.message) EXPECT_EQ(shown.toStdString(), c.message);
    else EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();
    // The config passed in stays untouched and nothing is saved, as Stored() shows.
    EXPECT_EQ(config.accessId, "");
    EXPECT_EQ(Stored().accessId, "");
  }
}

// A bucket name that was in use before is kept as it is: an old repository
// stays reachable even where today's naming rule would refuse its name.
TEST_F(SettingsDialogTest, BucketNameInUseIsKeptEvenWhenOldStyle) {
  Settings config;
  config.Load();
  config.accessId = "AKID";
  config.secretKey = "SECRET";
  // The capital and underscore break the current bucket rule, yet the name is saved before the
  // dialog opens.
  config.bucketName = "Old_Photos";
  ASSERT_TRUE(config.Save());
  OnModal<AccountDialog>([](AccountDialog* d) {
    // Only the region changes; the bucket field is left as shown.
    d->regionEdit->setText("us-east-1");
    d->okButton->click();
  });
  ASSERT_TRUE(RunAccountDialog(nullptr, config));
  // Combined because combinebucketname defaults to 1, and the name in use keeps its capitals.
  EXPECT_EQ(Stored().BucketUsed(), "AKID-Old_Photos");
  EXPECT_EQ(Stored().region, "us-east-1");
}

// The first start: the welcome form, no error box; blank fields are named all
// at once and the dialog stays until they are filled.
TEST_F(SettingsDialogTest, FirstStartFormStaysUntilTheAccountIsComplete) {
  Settings config;
  config.Load();
  QStringList problems;
  QString title;
  OnModal<AccountDialog>([&](AccountDialog* d) {
    // Read inside the callback, since the title belongs to the open dialog.
    title = d->windowTitle();
    // Nothing stored: the bucket is the user's to name, uncombined.
    EXPECT_EQ(d->bucketEdit->text(), "");
    EXPECT_FALSE(d->combineBucketCheck->isChecked());
    // OK with all three fields blank names each of them at once and keeps the form open.
    d->okButton->click();
    for (QLineEdit* e : {d->accessIdEdit, d->secretKeyEdit, d->bucketEdit}) problems << d->ProblemShownFor(e);
    d->accessIdEdit->setText("AKID");
    d->secretKeyEdit->setText("SECRET");
    d->bucketEdit->setText("my-pictures");
    d->okButton->click();
  });
  // Returns true once the second OK saves a complete account.
  EXPECT_TRUE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(title, "Set Up Your S3 Account");
  EXPECT_EQ(problems, QStringList({"The access id is empty.", "The secret key is empty.", "The bucket name is empty."}));
  // The bucket is used as typed, because combining was left unticked.
  EXPECT_EQ(Stored().BucketUsed(), "my-pictures");

  // Complete settings: no dialog.
  EXPECT_TRUE(EnsureAccountSettings(nullptr, config));
}

TEST_F(SettingsDialogTest, CancellingTheFirstStartGivesUp) {
  Settings config;
  // Counts dialogs to show that cancelling ends the first start instead of opening the form again.
  int dialogs = 0;
  OnModal<AccountDialog>([&](AccountDialog* d) {
    ++dialogs;
    d->cancelButton->click();
  });
  EXPECT_FALSE(EnsureAccountSettings(nullptr, config));
  EXPECT_EQ(dialogs, 1);
  // Nothing was saved, so a fresh load still has no account.
  EXPECT_FALSE(Stored().HasAccount());
}

// ---- about box ----

TEST_F(SettingsDialogTest, AboutBox) {
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About Orbisk");
  EXPECT_EQ(about.programLabel->text(), "Orbisk ver 1.1");
  // OK is the default button, so Enter accepts the box.
  EXPECT_TRUE(about.okButton->isDefault());
  OnModal<AboutDialog>([](AboutDialog* d) { d->okButton->click(); });
  // exec runs the queued callback, whose click ends the dialog with Accepted.
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

// The passphrase is masked unless "Show" is ticked, and a new one must be
// typed twice; the one already in use is kept without a second typing.
TEST(EncryptionDialogTest, NewPassphraseIsMaskedAndTypedTwice) {
  EncryptionDialog d;
  std::string stored = "in use";
  // A passphrase loaded this way counts as the one already in use.
  d.LoadPassphrase(stored);
  EXPECT_EQ(d.passphraseEdit->echoMode(), QLineEdit::Password);
  d.showPassphraseCheck->setChecked(true);
  EXPECT_EQ(d.passphraseEdit->echoMode(), QLineEdit::Normal);
  d.showPassphraseCheck->setChecked(false);
  EXPECT_EQ(d.confirmEdit->echoMode(), QLineEdit::Password);

  d.OkClicked();  // unchanged: no second typing
  EXPECT_EQ(d.result(), QDialog::Accepted);

  // The result is reset to 0 so that each later check on Accepted shows the effect of one
  // OkClicked alone.
  d.setResult(0);
  d.passphraseEdit->setText("new one");
  // One letter off, so the two entries differ and OK must refuse with a message box.
  d.confirmEdit->setText("new onw");
  bool refused = false;
  // The queued callback answers the box and records whether its text mentions the mismatch.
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

TEST(AccountDialogTest, SecretKeyIsMaskedUnlessShown) {
  AccountDialog d;
  // Masked by default; the Show box switches the echo mode both ways.
  EXPECT_EQ(d.secretKeyEdit->echoMode(), QLineEdit::Password);
  d.showSecretCheck->setChecked(true);
  EXPECT_EQ(d.secretKeyEdit->echoMode(), QLineEdit::Normal);
  d.showSecretCheck->setChecked(false);
  EXPECT_EQ(d.secretKeyEdit->echoMode(), QLineEdit::Password);
}

}  // namespace
