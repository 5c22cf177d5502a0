// The main window on its own: connecting, the folder tree, the file list and
// the messages from the workers. The runner stands in for the network.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>

#include <QAbstractButton>
#include <QImage>
#include <QItemSelectionModel>
#include <QInputDialog>
#include <QTreeView>

#include "mainwindow_support.h"
#include "settings.h"
#include "accountdialog.h"
#include "modal_helper.h"
#include "repocrypt.h"
#include "filemanager.h"

namespace {

using Btn = QMessageBox::StandardButton;

// The first start opens the setup form over the window, with no error box
// before it; cancelled, the window stays idle and says how to set it up.
// New Folder then offers the setup instead of blaming the passphrase.
TEST(Window, FirstStartAsksForTheAccountAndStaysIdleOnCancel) {
  TempConfigHome home;
  RecordingRunner runner;
  BoxScript boxes({Btn::No, Btn::Yes});
  QString title;
  OnModal<AccountDialog>([&title](AccountDialog* d) {
    title = d->windowTitle();
    d->CancelClicked();
  });
  MainWindow mainWindow(nullptr, &runner);
  EXPECT_EQ(mainWindow.windowTitle(), "Orbisk");
  ASSERT_TRUE(PumpUntil([&] { return !title.isEmpty(); }));
  PumpFor(50);
  EXPECT_EQ(title, "Set Up Your S3 Account");
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(LogHas(mainWindow, "The S3 account is not set up yet"));
  EXPECT_TRUE(runner.Items().empty());
  ASSERT_EQ(mainWindow.folderTree->topLevelItemCount(), 1);
  EXPECT_EQ(mainWindow.folderTree->topLevelItem(0)->text(0), "Root");
  EXPECT_EQ(mainWindow.GetSelectedFolder(true), "Root");

  mainWindow.NewFolderClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text,
            "The S3 account is not set up yet, so there is no repository to work with. Set it up now?");
  EXPECT_FALSE(boxes.seen[0].text.contains("passphrase"));
  EXPECT_EQ(mainWindow.folderTree->topLevelItem(0)->childCount(), 0);

  // Yes opens the setup; once filled in, the window connects.
  OnModal<AccountDialog>([](AccountDialog* d) {
    d->accessIdEdit->setText("AKID");
    d->secretKeyEdit->setText("SECRET");
    d->bucketEdit->setText("pics");
    d->okButton->click();
  });
  mainWindow.NewFolderClicked();
  ASSERT_TRUE(PumpUntil([&] { return !runner.Of(kWorkReadDir).empty(); }));
  EXPECT_TRUE(mainWindow.config.HasAccount());
}

// A bucket that stays missing must not send the window into an endless
// create-and-read loop.
TEST(Window, MissingBucketIsCreatedOncePerConnect) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  runner.status[kWorkReadDir] = 404;
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(mainWindow, "still missing"); }));
  EXPECT_TRUE(LogHas(mainWindow, "Create Bucket AKID-pics: failed with error"));
  ASSERT_TRUE(WaitIdle(mainWindow));
  EXPECT_EQ(runner.Of(kWorkReadDir).size(), 2u);

  mainWindow.ConnectRepository();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkReadDir).size() == 4; }));
  ASSERT_TRUE(WaitIdle(mainWindow));
  EXPECT_EQ(runner.Of(kWorkReadDir).size(), 4u);
}

TEST(Window, UnusableEndpointIsLoggedAndNothingIsQueued) {
  TempConfigHome home;
  WriteTestSettings();
  Settings c;
  c.Load();
  c.endpoint = "ftp://127.0.0.1:9";
  ASSERT_TRUE(c.Save());
  RecordingRunner runner;
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(mainWindow, "S3 endpoint \"ftp://127.0.0.1:9\" is not usable"); }));
  ASSERT_TRUE(WaitIdle(mainWindow));
  EXPECT_TRUE(runner.Items().empty());
}

TEST(Window, AuthenticationFailureIsShown) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  runner.status[kWorkGetMeta] = 403;
  BoxScript boxes({Btn::Ok});
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.seen.empty(); }));
  EXPECT_EQ(boxes.seen[0].title, "Error");
  // The runner sends no error code: the keys may be right but not the bucket's.
  EXPECT_EQ(boxes.seen[0].text, "The bucket 'AKID-pics' belongs to another account, or these keys may not use it.");
  EXPECT_TRUE(LogHas(mainWindow, "(HTTP 403)"));
}

TEST(Window, StoredTreeReplacesTheTreeAndShowsTheFirstFolder) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  runner.status[kWorkGetMeta] = 200;
  runner.folders = "Root\r\n\tZoo\r\n\tbeach\r\n\tBirthday\r\n\t\t2007\r\n";
  MainWindow mainWindow(nullptr, &runner);
  mainWindow.Files().Dir().AddKey(NameKey("Root/b.jpg", 'b'));
  mainWindow.Files().Dir().AddKey(NameKey("Root/A.jpg", 'a'));
  mainWindow.Files().Dir().AddKey(NameKey("Root/Zoo/z.jpg", 'z'));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow.folderTree->topLevelItem(0)->childCount() == 3; }));
  PumpFor(30);
  EXPECT_EQ(mainWindow.FolderTreeText(), "Root\r\n\tbeach\r\n\tBirthday\r\n\t\t2007\r\n\tZoo\r\n");
  EXPECT_EQ(mainWindow.GetSelectedFolder(true), "Root");
  ASSERT_EQ(mainWindow.fileList->model()->rowCount(), 2);
  EXPECT_EQ(mainWindow.FileRowText(0), "A.jpg");
  EXPECT_EQ(mainWindow.selectedId, std::string(40, 'a'));
  EXPECT_EQ(mainWindow.selectedName, "A.jpg");

  ASSERT_TRUE(SelectFolder(mainWindow, "Root/Zoo"));
  EXPECT_EQ(mainWindow.selectedId, std::string(40, 'z'));
  ASSERT_TRUE(SelectFolder(mainWindow, "Root/Birthday/2007"));
  EXPECT_EQ(mainWindow.fileList->model()->rowCount(), 0);
  EXPECT_EQ(mainWindow.selectedId, "");
}

TEST(Window, EmptyStoredTreeKeepsTheTopFolder) {
  for (const char* stored : {"", "\r\n  \r\n"}) {
    SCOPED_TRACE(stored);
    TempConfigHome home;
    WriteTestSettings();
    RecordingRunner runner;
    runner.status[kWorkGetMeta] = 200;
    runner.folders = stored;
    MainWindow mainWindow(nullptr, &runner);
    mainWindow.Files().Dir().AddKey(NameKey("Root/a.jpg", 'a'));
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() >= 2; }));
    ASSERT_TRUE(WaitIdle(mainWindow));
    EXPECT_EQ(mainWindow.FolderTreeText(), "Root\r\n");
    EXPECT_EQ(mainWindow.GetSelectedFolder(true), "Root");
    EXPECT_EQ(mainWindow.selectedId, std::string(40, 'a'));
  }
}

// Encryption on, the passphrase not remembered: the start asks for it before
// anything is read, and going on without it is the user's choice there.
TEST(Window, EncryptedRepositoryAsksForItsPassphraseAtConnect) {
  for (const bool give : {true, false}) {
    SCOPED_TRACE(give ? "passphrase given" : "going on without");
    TempConfigHome home;
    WriteTestSettings();
    {
      Settings c;
      c.Load();
      c.encryptionKey = "tulip bulbs";  // used once, not remembered
      ASSERT_TRUE(c.Save());
    }
    RecordingRunner runner;
    bool asked = false;
    OnModal<QInputDialog>([&](QInputDialog* d) {
      asked = true;
      EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
      if (give) {
        d->setTextValue("tulip bulbs");
        d->accept();
      } else {
        d->reject();
      }
    });
    MainWindow mainWindow(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() >= 2; }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(mainWindow.Files().Cipher() != nullptr, give);
    if (!give) EXPECT_TRUE(LogHas(mainWindow, "Going on without the passphrase"));
  }
}

// The passphrase is checked against what is stored once the bucket is
// listed: none for an encrypted repository brings up the question, one that
// opens nothing stored a warning with the choice to keep it.
TEST(Window, PassphraseCheckedAgainstWhatIsStored) {
  {
    SCOPED_TRACE("no passphrase, encrypted names stored");
    TempConfigHome home;
    WriteTestSettings();
    RecordingRunner runner;
    runner.passphraseVerdict = PassphraseCheck::kNoPassphrase;
    runner.passphraseEvidence = "the encrypted names";
    OnModal<QInputDialog>([&runner](QInputDialog* d) {
      runner.passphraseVerdict = PassphraseCheck::kOpens;
      d->setTextValue("tulip bulbs");
      d->accept();
    });
    MainWindow mainWindow(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return mainWindow.Files().Cipher() != nullptr; }));
    ASSERT_TRUE(WaitIdle(mainWindow));
    EXPECT_EQ(runner.Of(kWorkCheckPassphrase).size(), 2u);  // and checked again
    EXPECT_EQ(runner.Of(kWorkGetMeta).size(), 2u);          // the tree read with it
  }
  {
    SCOPED_TRACE("a passphrase that opens nothing, kept on purpose");
    TempConfigHome home;
    WriteTestSettings();
    {
      Settings c;
      c.Load();
      c.encryptionKey = "daffodils";
      c.rememberKey = 1;
      ASSERT_TRUE(c.Save());
    }
    RecordingRunner runner;
    runner.passphraseVerdict = PassphraseCheck::kDoesNotOpen;
    runner.passphraseEvidence = "the folder tree";
    QString said;
    OnModal<QMessageBox>([&said](QMessageBox* box) {
      said = box->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == "Keep this one") b->click();
    });
    MainWindow mainWindow(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return LogHas(mainWindow, "Keeping a passphrase that opens none"); }));
    EXPECT_EQ(said, "This passphrase does not open the pictures already stored (the folder tree).");
    EXPECT_NE(mainWindow.Files().Cipher(), nullptr);
  }
}

TEST(Window, TooDeepTreeLineKeepsTheFoldersBeforeIt) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  runner.status[kWorkGetMeta] = 200;
  runner.folders = "Root\r\n\tA\r\n\t\t\tDeep\r\n\tB\r\n";
  BoxScript boxes({Btn::Ok});
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.seen.empty(); }));
  EXPECT_EQ(boxes.seen[0].title, "Error");
  EXPECT_EQ(mainWindow.FolderTreeText(), "Root\r\n\tA\r\n");
}

TEST(FolderTreeText, TellsTextFromScrambledBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"plain tree", "Root\r\n\tHoliday\r\n", true},
      {"accented name", "Root\r\n\tCaf\xc3\xa9\r\n", true},
      {"empty", "", true},
      {"zero byte ends the text", std::string("Root\r\n\0\x01\xff", 9), true},
      {"control byte", "Ro\x01ot\r\n", false},
      {"delete byte", "Ro\x7fot\r\n", false},
      {"not UTF-8", "Root\r\n\t\xe9t\xe9\r\n", false},
      {"cut UTF-8 sequence", "Root\xc3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsFolderTreeText(c.bytes), c.text);
  }
}

// A tree that could not be read must not be replaced by the one on screen:
// the folders missing from it, and their pictures, would be out of reach.
TEST(Window, UnreadStoredTreeIsNeverOverwritten) {
  struct Case {
    const char* what;
    int status;
    std::string stored;
    const char* logLine;
  };
  const Case cases[] = {
      {"scrambled by a wrong passphrase", 200, "\x8a\x13\xd2\x7f\x90Q\x05\xee\x1c",
       "The stored folder tree cannot be read. Is your passphrase correct?"},
      {"server unreachable", -4, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempConfigHome home;
    WriteTestSettings();
    RecordingRunner runner;
    runner.status[kWorkGetMeta] = c.status;
    runner.folders = c.stored;
    MainWindow mainWindow(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() >= 2; }));
    ASSERT_TRUE(WaitIdle(mainWindow));
    if (c.logLine) EXPECT_TRUE(LogHas(mainWindow, c.logLine));
    EXPECT_EQ(mainWindow.FolderTreeText(), "Root\r\n");

    ASSERT_TRUE(SelectFolder(mainWindow, "Root"));
    {
      // A name prompt must not come up; should one, it is turned down so the
      // test fails instead of waiting, and the watch ends with this scope.
      bool asked = false;
      QObject scope;
      auto* watch = new QTimer(&scope);
      QObject::connect(watch, &QTimer::timeout, [&asked] {
        if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
          asked = true;
          d->reject();
        }
      });
      watch->start(5);
      BoxScript boxes({Btn::Ok, Btn::Ok});
      mainWindow.NewFolderClicked();
      mainWindow.DeleteFolderClicked();  // an empty folder: would save the tree
      ASSERT_EQ(boxes.seen.size(), 2u);
      EXPECT_EQ(boxes.seen[0].title, "Error");
      EXPECT_TRUE(boxes.seen[0].text.startsWith("The folder tree has not been read from the repository"));
      EXPECT_FALSE(asked);
      ASSERT_TRUE(WaitIdle(mainWindow));
      EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
    }

    // Once a connect reads the tree, folders can be made again.
    runner.status[kWorkGetMeta] = 200;
    runner.folders = "Root\r\n\tKept\r\n";
    mainWindow.ConnectRepository();
    ASSERT_TRUE(PumpUntil([&] { return SelectFolder(mainWindow, "Root/Kept"); }));
    ASSERT_TRUE(SelectFolder(mainWindow, "Root"));
    OnModal<QInputDialog>([](QInputDialog* d) {
      d->setTextValue("New");
      d->accept();
    });
    mainWindow.NewFolderClicked();
    ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
    EXPECT_EQ(runner.Of(kWorkPutMeta).front().text, "Root\r\n\tKept\r\n\tNew\r\n");
  }
}

TEST(Window, SelectionFollowsTheFileAcrossRefreshes) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkReadDir).size() == 1; }));
  // Files that arrive after their folder was selected: the first is shown.
  mainWindow.Files().Dir().AddKey(NameKey("Root/m.jpg", 'm'));
  PumpFor(30);
  EXPECT_EQ(mainWindow.selectedId, std::string(40, 'm'));
  // A new file sorts before the selected one; the selection stays on it.
  mainWindow.Files().Dir().AddKey(NameKey("Root/a.jpg", 'a'));
  PumpFor(30);
  ASSERT_EQ(mainWindow.fileList->model()->rowCount(), 2);
  EXPECT_EQ(mainWindow.selectedId, std::string(40, 'm'));
  EXPECT_TRUE(mainWindow.fileList->selectionModel()->isRowSelected(1, {}));
  // Files that sort after all others join at the end, as a listing's pages
  // bring them; the rows above and the selection stay as they are.
  mainWindow.Files().Dir().AddKey(NameKey("Root/z.jpg", 'z'));
  mainWindow.Files().Dir().AddKey(NameKey("Root/y.jpg", 'y'));
  PumpFor(30);
  ASSERT_EQ(mainWindow.fileList->model()->rowCount(), 4);
  EXPECT_EQ(mainWindow.FileRowText(2), "y.jpg");
  EXPECT_EQ(mainWindow.FileRowText(3), "z.jpg");
  EXPECT_EQ(mainWindow.selectedId, std::string(40, 'm'));
  EXPECT_TRUE(mainWindow.fileList->selectionModel()->isRowSelected(1, {}));
  EXPECT_EQ(mainWindow.fileList->selectionModel()->selectedRows().size(), 1);
}

TEST(Window, UndecryptableNamesWarnUntilThePassphraseFits) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  MainWindow mainWindow(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkReadDir).size() == 1; }));
  CipherRef cipher = MakeRepoCipher("right");
  mainWindow.Files().Dir().AddKey("ename/" + EncryptPathHex(*cipher, "Root/secret.jpg") + ":" + std::string(40, 's'));
  ASSERT_TRUE(PumpUntil(
      [&] { return LogHas(mainWindow, "Warning: Failed to decrypt 1 dir entries. Is your passphrase correct?"); }));
  EXPECT_EQ(mainWindow.decryptWarned, 1);
  EXPECT_EQ(mainWindow.fileList->model()->rowCount(), 0);
  // Refreshes do not repeat it.
  mainWindow.RefreshFileList();
  mainWindow.RefreshFileList();
  int warnings = 0;
  for (int i = 0; i < mainWindow.connectionLog->count(); ++i)
    warnings += mainWindow.connectionLog->item(i)->text().mid(9).startsWith("Warning: Failed to decrypt");
  EXPECT_EQ(warnings, 1);

  // The record shows in a node of its own, by content hash, and is deletable
  // there; the node is no folder and never part of the stored tree.
  ASSERT_TRUE(SelectFolder(mainWindow, "Unreadable names (1)"));
  ASSERT_EQ(mainWindow.fileList->model()->rowCount(), 1);
  EXPECT_EQ(mainWindow.FileRowText(0), QString(40, 's'));
  EXPECT_EQ(mainWindow.FolderTreeText(), "Root\r\n");
  {
    BoxScript boxes({Btn::Ok});
    mainWindow.NewFolderClicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("is no folder"));
  }
  mainWindow.fileList->selectionModel()->setCurrentIndex(mainWindow.fileList->model()->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect);
  mainWindow.DeleteFileClicked();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkDelete).size() == 1; }));
  EXPECT_EQ(runner.Of(kWorkDelete)[0].name.rfind("ename/", 0), 0u);
  ASSERT_TRUE(SelectFolder(mainWindow, "Root"));

  mainWindow.Files().SetPassphrase("right");
  mainWindow.Files().ForgetDecryptions();
  mainWindow.RefreshFileList();
  EXPECT_TRUE(LogHas(mainWindow, "Passphrase accepted"));
  EXPECT_EQ(mainWindow.decryptWarned, 0);
  ASSERT_EQ(mainWindow.fileList->model()->rowCount(), 1);
  EXPECT_EQ(mainWindow.FileRowText(0), "secret.jpg");
  EXPECT_FALSE(SelectFolder(mainWindow, "Unreadable names (1)"));  // gone once every name reads
}

TEST(Window, NothingSelectedShowsTheBoxColour) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  MainWindow mainWindow(nullptr, &runner);
  mainWindow.show();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkReadDir).size() == 1; }));
  ASSERT_EQ(mainWindow.selectedId, "");
  mainWindow.setWindowTitle("something else");
  const QImage shown = mainWindow.previewBox->grab().toImage();
  EXPECT_EQ(mainWindow.windowTitle(), "Orbisk");
  ASSERT_FALSE(shown.isNull());
  for (QPoint p : {QPoint(0, 0), QPoint(shown.width() / 2, shown.height() / 2),
                   QPoint(shown.width() - 1, shown.height() - 1)})
    EXPECT_EQ(shown.pixelColor(p), mainWindow.drawContext.colour);
}

TEST(Window, LogLinesFromOtherThreadsReachTheLog) {
  TempConfigHome home;
  WriteTestSettings();
  RecordingRunner runner;
  MainWindow mainWindow(nullptr, &runner);
  std::thread([&mainWindow] { mainWindow.Files().Log("from a worker %d", 7); }).join();
  EXPECT_TRUE(PumpUntil([&] { return LogHas(mainWindow, "from a worker 7"); }));
}

}  // namespace
