// The main window's commands with their questions, answered by the tests.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include "aboutdialog.h"
#include "importdialog.h"
#include "mainwindow_support.h"
#include "accountdialog.h"
#include "encryptiondialog.h"
#include "modal_helper.h"
#include "filemanager.h"
#include "viewdoc.h"

namespace {

using Btn = QMessageBox::StandardButton;

// A window connected (through the runner) and idle, with settings of its own.
class Commands : public ::testing::Test {
 protected:
  // Each test starts with a window freshly built by Make, with default settings.
  void SetUp() override { Make(); }

  void Make(int encryptMeta = 0) {
    // The old window is destroyed before the settings are written, so only one MainWindow exists
    // at a time, and the new one reads the settings written for it.
    mainWindow.reset();
    WriteTestSettings(encryptMeta);
    mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
    // The tree, the listing, and the passphrase check and sweep that follow it.
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
    ASSERT_TRUE(WaitIdle(*mainWindow));
    // Clearing the startup work leaves the runner holding only what the test's own commands queue.
    runner.Clear();
  }

  // Puts name records into the in-memory listing, as a listing page would.
  void AddFiles(const std::vector<std::string>& keys) {
    // Each key goes straight into the files view's directory, and PumpFor then lets the window
    // react before the test goes on.
    for (const std::string& k : keys) mainWindow->Files().Dir().AddKey(k);
    PumpFor(20);
  }

  std::vector<std::string> DeletedKeys() {
    // Waits for the window to be idle first, so that every deletion it queued has reached the
    // runner.
    EXPECT_TRUE(WaitIdle(*mainWindow));
    std::vector<std::string> keys;
    // Only the name of each kWorkDelete item is kept, and it is sorted so that comparisons do not
    // depend on which worker ran first.
    for (const auto& i : runner.Of(kWorkDelete)) keys.push_back(i.name);
    // Four workers take them in queue order but may start them in any.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  TempConfigHome home;
  RecordingRunner runner;
  std::unique_ptr<MainWindow> mainWindow;
};

TEST_F(Commands, NewFolderIsAddedAndStored) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  OnModal<QInputDialog>([](QInputDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Folder Name");
    EXPECT_EQ(d->labelText(), "Enter a name for your new folder");
    EXPECT_EQ(d->textValue(), "New Folder");
    d->setTextValue("Holiday");
    d->accept();
  });
  mainWindow->NewFolderClicked();
  // Once the name is accepted, the whole folder tree is stored with a single put of the "folders"
  // record.
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  const auto put = runner.Of(kWorkPutMeta).front();
  EXPECT_EQ(put.name, "folders");
  // In the stored form each folder takes one line ending in CRLF, indented by one tab for each
  // level below Root.
  EXPECT_EQ(put.text, "Root\r\n\tHoliday\r\n");
  // The flags are 0 with unencrypted metadata; the next test, which has it encrypted, gets 1.
  EXPECT_EQ(put.flags, 0);
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
}

TEST_F(Commands, NewFolderTreeIsEncryptedWhenMetadataIs) {
  Make(/*encryptMeta=*/1);
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  // Accepting without typing keeps the default name "New Folder", as the stored text shows.
  OnModal<QInputDialog>([](QInputDialog* d) { d->accept(); });
  mainWindow->NewFolderClicked();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  EXPECT_EQ(runner.Of(kWorkPutMeta).front().flags, 1);
  EXPECT_EQ(runner.Of(kWorkPutMeta).front().text, "Root\r\n\tNew Folder\r\n");
}

TEST_F(Commands, NewFolderCancelledAddsNothing) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  OnModal<QInputDialog>([](QInputDialog* d) { d->reject(); });
  mainWindow->NewFolderClicked();
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
  // Root still has no child folder, so nothing was added to the tree on screen.
  EXPECT_EQ(mainWindow->folderTree->topLevelItem(0)->childCount(), 0);
}

TEST_F(Commands, NewFolderNeedsASelectedFolder) {
  mainWindow->folderTree->clearSelection();
  // BoxScript answers message boxes in turn with the buttons given and records each box's title
  // and text in seen.
  BoxScript boxes({Btn::Ok});
  mainWindow->NewFolderClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Error");
  EXPECT_EQ(boxes.seen[0].text, "Please select an item in the folder list");
}

// Names that would put the folder's pictures out of the tree's reach.
TEST_F(Commands, NewFolderRefusesUnsafeNames) {
  // A slash, a colon, a tab, a CR, an LF, the empty name and a leading space are each refused with
  // exactly one error box.
  const char* const kNames[] = {"a/b", "a:b", "a\tb", "a\rb", "a\nb", "", " lead"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
    OnModal<QInputDialog>([name](QInputDialog* d) {
      d->setTextValue(QString::fromUtf8(name));
      d->accept();
    });
    BoxScript boxes({Btn::Ok});
    mainWindow->NewFolderClicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Error");
    EXPECT_EQ(mainWindow->folderTree->topLevelItem(0)->childCount(), 0);
  }
  // After all seven refusals, no folder tree has been stored.
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
}

TEST(FolderName, Rules) {
  struct Case {
    const char* name;
    bool ok;
  };
  // A trailing space is allowed but a leading one is not. FolderNameProblem returns nullptr only
  // for an accepted name.
  const Case kCases[] = {{"Holiday", true}, {"New Folder", true}, {"2007 summer ", true}, {"a/b", false},
                         {"a:b", false},    {"tab\t", false},     {"cr\r", false},        {"lf\n", false},
                         {"", false},       {" x", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FolderNameProblem(c.name) == nullptr, c.ok);
  }
}

TEST(FolderName, InFolderTree) {
  struct Case {
    const char* folder;
    const char* path;
    bool in;
  };
  // InFolderTree ignores case and matches whole path parts. "Root/Holiday2" is not inside
  // "Root/Holiday", but a folder counts as inside itself.
  const Case kCases[] = {
      {"Root/Holiday", "Root/Holiday", true},      {"root/HOLIDAY", "Root/Holiday", true},
      {"Root/Holiday/2007", "Root/Holiday", true}, {"Root/Holiday2", "Root/Holiday", false},
      {"Root/Holidays/x", "Root/Holiday", false},  {"Root", "Root/Holiday", false},
      {"Root/Holiday", "Root", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + " in " + c.path);
    EXPECT_EQ(InFolderTree(c.folder, c.path), c.in);
  }
}

class DeleteFolder : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // The tree is Root holding Empty (with Sub), Holiday (with 2007) and Holiday2. Files a and b
    // sit in Holiday, c in Holiday/2007 under a lower-case path, d in Holiday2 and e in Root.
    ASSERT_TRUE(mainWindow->LoadFolderTree("Root\r\n\tEmpty\r\n\t\tSub\r\n\tHoliday\r\n\t\t2007\r\n\tHoliday2\r\n"));
    AddFiles({NameKey("Root/Holiday/a.jpg", 'a'), NameKey("Root/Holiday/b.jpg", 'b'),
              NameKey("root/holiday/2007/c.jpg", 'c'), NameKey("Root/Holiday2/d.jpg", 'd'),
              NameKey("Root/e.jpg", 'e')});
  }
};

// One question naming the folder and the files at and below it; then the
// files go, and the folder leaves the tree (and the stored tree) after them.
TEST_F(DeleteFolder, OneQuestionThenFilesThenFolder) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  BoxScript boxes({Btn::Yes});
  mainWindow->DeleteFolderClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  // The count is three: a and b in Holiday, plus c in 2007, which matches despite its lower-case
  // path. d in Holiday2 is not included.
  EXPECT_EQ(boxes.seen[0].text, "Delete the folder \"Holiday\", its subfolders and the 3 files they hold?");
  EXPECT_EQ(boxes.seen[0].title, "Delete Folder");
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  EXPECT_EQ(boxes.seen.size(), 1u);  // no note, no second question
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{NameKey("Root/Holiday/a.jpg", 'a'), NameKey("Root/Holiday/b.jpg", 'b'),
                                            NameKey("root/holiday/2007/c.jpg", 'c')}));
  // Holiday and its subfolder 2007 leave the stored tree, while Empty, Sub and Holiday2 stay.
  EXPECT_EQ(runner.Of(kWorkPutMeta).front().text, "Root\r\n\tEmpty\r\n\t\tSub\r\n\tHoliday2\r\n");
  // The tree is stored only after every deletion was answered.
  const auto items = runner.Items();
  EXPECT_EQ(items.back().op, kWorkPutMeta);
  EXPECT_FALSE(SelectFolder(*mainWindow, "Root/Holiday"));
  EXPECT_FALSE(SelectFolder(*mainWindow, "Root/Holiday/2007"));
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Holiday2"));
}

TEST_F(DeleteFolder, QuestionWithoutSubfolders) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday2"));
  BoxScript boxes({Btn::Yes});
  mainWindow->DeleteFolderClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Delete the folder \"Holiday2\" and the 1 file in it?");
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{NameKey("Root/Holiday2/d.jpg", 'd')}));
}

// Root holds every other folder: refused with a message, nothing deleted,
// nothing stored, with files in it or without.
TEST_F(DeleteFolder, RootIsRefusedWithoutAWrite) {
  // The empty string keeps the tree loaded in SetUp, where Root holds a file. The second tree
  // gives Root only an empty subfolder.
  for (const char* tree : {"", "Root\r\n\tEmpty\r\n"}) {
    SCOPED_TRACE(tree);
    if (*tree) {
      ASSERT_TRUE(mainWindow->LoadFolderTree(tree));
      ASSERT_TRUE(WaitIdle(*mainWindow));
      runner.Clear();
    }
    ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
    BoxScript boxes({Btn::Ok});
    mainWindow->DeleteFolderClicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Delete Folder");
    EXPECT_TRUE(boxes.seen[0].text.startsWith("The folder Root cannot be deleted")) << boxes.seen[0].text.toStdString();
    ASSERT_TRUE(WaitIdle(*mainWindow));
    // Nothing at all is queued, neither deletions nor a tree write.
    EXPECT_TRUE(runner.Items().empty());
    EXPECT_TRUE(SelectFolder(*mainWindow, "Root"));
  }
  // Root/Empty from the second tree is still there, so the refusal left the subfolders alone.
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Empty"));
}

TEST_F(DeleteFolder, AnsweringNoQueuesNothing) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  BoxScript boxes({Btn::No});
  mainWindow->DeleteFolderClicked();
  EXPECT_EQ(boxes.seen.size(), 1u);
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_TRUE(runner.Items().empty());
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
}

// Nothing lost: files that could not be deleted keep their folder, and the
// user is told which they are.
TEST_F(DeleteFolder, FailedDeletionsKeepTheFolderAndAreNamed) {
  // Every deletion the runner receives is answered with 500, and the window counts each of them as
  // failed.
  runner.status[kWorkDelete] = 500;
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  // The first answer confirms the deletion; the second dismisses the note listing the files that
  // were kept.
  BoxScript boxes({Btn::Yes, Btn::Ok});
  mainWindow->DeleteFolderClicked();
  ASSERT_TRUE(PumpUntil([&] { return boxes.seen.size() == 2; }));
  EXPECT_EQ(boxes.seen[1].text,
            "The folder \"Root/Holiday\" was kept: 3 of its files could not be deleted (the connection log says "
            "why):\n\nRoot/Holiday/a.jpg\nRoot/Holiday/b.jpg\nroot/holiday/2007/c.jpg");
  ASSERT_TRUE(WaitIdle(*mainWindow));
  // The tree is not stored, and Holiday with its subfolder 2007 can still be selected.
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Holiday/2007"));
}

// A picture imported into the folder while its files were being deleted
// keeps the folder.
TEST_F(DeleteFolder, FileAddedMeanwhileKeepsTheFolder) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  BoxScript boxes({Btn::Yes, Btn::Ok});
  mainWindow->DeleteFolderClicked();
  // The key is added while the deletions are still in flight, so the window finds a file under the
  // folder before it would remove it.
  AddFiles({NameKey("Root/Holiday/2007/new.jpg", 'f')});
  ASSERT_TRUE(PumpUntil([&] { return boxes.seen.size() == 2; }));
  EXPECT_EQ(boxes.seen[1].text,
            "The folder \"Root/Holiday\" was kept: 1 file was added to it while it was being deleted:\n\n"
            "Root/Holiday/2007/new.jpg");
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
  EXPECT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
}

TEST_F(DeleteFolder, EmptyFolderGoesWithItsSubfolders) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Empty"));
  // The box script is empty because no question is expected: a folder without files goes at once,
  // together with its subfolders.
  BoxScript boxes({});
  mainWindow->DeleteFolderClicked();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_FALSE(SelectFolder(*mainWindow, "Root/Empty"));
  EXPECT_FALSE(SelectFolder(*mainWindow, "Root/Empty/Sub"));
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  // The tree is stored once, without Empty and Sub.
  EXPECT_EQ(runner.Of(kWorkPutMeta).front().text, "Root\r\n\tHoliday\r\n\t\t2007\r\n\tHoliday2\r\n");
}

TEST_F(DeleteFolder, EmptyTopLevelFolderKeepsItself) {
  // This tree has two top-level folders: Other, with subfolder Sub, and Root.
  ASSERT_TRUE(mainWindow->LoadFolderTree("Root\r\nOther\r\n\tSub\r\n"));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Other"));
  mainWindow->DeleteFolderClicked();
  EXPECT_TRUE(SelectFolder(*mainWindow, "Other"));
  EXPECT_FALSE(SelectFolder(*mainWindow, "Other/Sub"));
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkPutMeta).size() == 1; }));
  // The top-level folder loses its subfolder but stays itself. The stored tree lists Other before
  // Root, unlike the loaded text.
  EXPECT_EQ(runner.Of(kWorkPutMeta).front().text, "Other\r\nRoot\r\n");
}

TEST_F(DeleteFolder, NeedsASelectedFolder) {
  mainWindow->folderTree->clearSelection();
  BoxScript boxes({Btn::Ok});
  mainWindow->DeleteFolderClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Please select an item in the folder tree");
  EXPECT_EQ(boxes.seen[0].title, "Error");
}

TEST_F(DeleteFolder, SelectedFilesGoWithoutAQuestion) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  // Only a and b sit directly in Holiday; c in 2007 is not listed.
  ASSERT_EQ(mainWindow->fileList->model()->rowCount(), 2);
  mainWindow->fileList->selectAll();
  {
    BoxScript boxes({});
    // Selected files are deleted without a question being asked.
    mainWindow->DeleteFileClicked();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{NameKey("Root/Holiday/a.jpg", 'a'),
                                                       NameKey("Root/Holiday/b.jpg", 'b')}));
  }

  mainWindow->fileList->clearSelection();
  // With nothing selected, the same command shows one error box instead.
  BoxScript none({Btn::Ok});
  mainWindow->DeleteFileClicked();
  ASSERT_EQ(none.seen.size(), 1u);
  EXPECT_EQ(none.seen[0].text, "Please select an item in the file list");
}

TEST_F(DeleteFolder, DeleteKeyAsksOnceNamingTheFiles) {
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  mainWindow->fileList->selectAll();
  {
    BoxScript boxes({Btn::No});
    mainWindow->DeleteKeyPressed();
    ASSERT_EQ(boxes.seen.size(), 1u);
    // The question gives the count and names each file without its folder.
    EXPECT_EQ(boxes.seen[0].text, "Delete these 2 files?\n\na.jpg\nb.jpg");
    // Answering No queues no deletions.
    EXPECT_TRUE(DeletedKeys().empty());
  }
  BoxScript yes({Btn::Yes});
  mainWindow->DeleteKeyPressed();
  ASSERT_EQ(yes.seen.size(), 1u);
  EXPECT_EQ(DeletedKeys().size(), 2u);
}

TEST_F(Commands, ImportFeedsTheChosenFilesToTheImportDialog) {
  // A second TempConfigHome serves only as a scratch directory, reached through Root().
  TempConfigHome files;  // any directory will do for the pictures
  for (const char* n : {"one.jpg", "two.jpg"}) {
    FILE* f = std::fopen((files.Root() + "/" + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\xff\xd8\xff x", f);  // begins as a JPEG does
    std::fclose(f);
  }
  ASSERT_TRUE(mainWindow->LoadFolderTree("Root\r\n\tHoliday\r\n"));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  const std::string dir = files.Root();
  OnModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir));
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    // Two quoted names in the file name box select both files from the directory set above.
    edit->setText("\"one.jpg\" \"two.jpg\"");
    static_cast<QDialog*>(d)->accept();
  });
  // The runner answers at once, so the dialog may close itself before a
  // test could press anything; it stays alive as a child of the window.
  mainWindow->ImportClicked();
  // findChild can reach the ImportDialog because it was created with the window as its parent.
  auto* seen = mainWindow->findChild<ImportDialog*>();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->folder, "Root/Holiday");
  EXPECT_EQ(seen->files, (std::vector<std::string>{dir + "/one.jpg", dir + "/two.jpg"}));
  // Both chosen files reach the runner as kWorkImport items.
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkImport).size() == 2; }));
  for (const auto& i : runner.Of(kWorkImport)) {
    EXPECT_EQ(i.folder, "Root/Holiday");
    EXPECT_EQ(i.flags, 3);  // names are encrypted by default
  }
}

TEST_F(Commands, ImportNeedsASelectedFolder) {
  mainWindow->folderTree->clearSelection();
  BoxScript boxes({Btn::Ok});
  mainWindow->ImportClicked();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Please select an item in the folder tree");
}

TEST_F(Commands, DestroyNeedsThreeConfirmations) {
  int exited = -1;
  mainWindow->exitProcess = [&exited](int status) { exited = status; };
  // Each refusal stops at a different question: No at the first, No at the second, Cancel at the
  // third. None of them calls exitProcess.
  const std::vector<std::vector<Btn>> kRefusals = {
      {Btn::No}, {Btn::Yes, Btn::No}, {Btn::Yes, Btn::Yes, Btn::Cancel}};
  for (const auto& answers : kRefusals) {
    SCOPED_TRACE(answers.size());
    BoxScript boxes(answers);
    mainWindow->DestroyClicked();
    EXPECT_EQ(boxes.seen.size(), answers.size());
    EXPECT_EQ(exited, -1);
  }
  PumpFor(30);
  // No refusal got as far as any bucket work, so the log holds no line about a bucket.
  EXPECT_FALSE(LogHas(*mainWindow, "Bucket"));

  // The service cannot be reached, so nothing is deleted: that must not be
  // reported as done, nor end the program.
  BoxScript boxes({Btn::Yes, Btn::Yes, Btn::Ok, Btn::Ok});
  mainWindow->DestroyClicked();
  ASSERT_EQ(boxes.seen.size(), 4u);
  EXPECT_EQ(boxes.seen[0].text, "This will delete all files, folders, etc.");
  EXPECT_EQ(boxes.seen[1].text, "Are you absolutely sure you want to do this?");
  EXPECT_EQ(boxes.seen[2].title, "Note");
  EXPECT_EQ(boxes.seen[3].title, "Error");
  EXPECT_TRUE(boxes.seen[3].text.startsWith("The repository was not deleted completely"))
      << boxes.seen[3].text.toStdString();
  EXPECT_EQ(exited, -1);
  // The failure appears in the log only after events have been pumped.
  EXPECT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "Delete Bucket AKID-pics: failed"); }));
}

TEST_F(Commands, AccountDialogReconnectsWithTheNewValues) {
  OnModal<AccountDialog>([](AccountDialog* d) {
    EXPECT_EQ(d->accessIdEdit->text(), "AKID");
    // A new bucket name must be one a service can make: no capitals, also
    // in the access id it is combined with.
    d->accessIdEdit->setText("  akid2 ");
    d->bucketEdit->setText("other");
    d->OkClicked();
  });
  mainWindow->AccountClicked();
  // Accepting reconnects the window, which queues the same four startup items again, among them
  // one metadata read, one directory read and one sweep.
  ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_EQ(runner.Of(kWorkGetMeta).size(), 1u);
  EXPECT_EQ(runner.Of(kWorkReadDir).size(), 1u);
  EXPECT_EQ(runner.Of(kWorkSweep).size(), 1u);
  EXPECT_EQ(mainWindow->Files().Account().bucket, "akid2-other");
  Settings stored;
  stored.Load();
  // The trimmed access id is what gets stored in the settings.
  EXPECT_EQ(stored.accessId, "akid2");

  // Cancelling changes nothing, so no second directory read is queued.
  OnModal<AccountDialog>([](AccountDialog* d) { d->CancelClicked(); });
  mainWindow->AccountClicked();
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_EQ(runner.Of(kWorkReadDir).size(), 1u);
}

TEST_F(Commands, EncryptionDialogSetsThePassphrase) {
  EXPECT_EQ(mainWindow->Files().Cipher(), nullptr);
  OnModal<EncryptionDialog>([](EncryptionDialog* d) {
    d->encryptCheck->setChecked(true);
    d->EncryptToggled();
    // The passphrase and its confirmation are trimmed before being kept in config.encryptionKey.
    d->passphraseEdit->setText(" secret words ");
    d->confirmEdit->setText(" secret words ");
    d->OkClicked();
  });
  mainWindow->EncryptionClicked();
  EXPECT_EQ(mainWindow->config.encryptionKey, "secret words");
  // Setting a key gives the files view a cipher; clearing the key removes it again.
  EXPECT_NE(mainWindow->Files().Cipher(), nullptr);

  // Unticking "Enable Encryption" ends encryption whatever the box holds.
  OnModal<EncryptionDialog>([](EncryptionDialog* d) {
    d->encryptCheck->setChecked(false);
    d->EncryptToggled();
    d->OkClicked();
  });
  mainWindow->EncryptionClicked();
  EXPECT_EQ(mainWindow->config.encryptionKey, "");
  EXPECT_EQ(mainWindow->Files().Cipher(), nullptr);
}

TEST_F(Commands, MenuMessagesAndBoxes) {
  // Access keys on every menu, "…" on items that open a dialog, the usual
  // keys, and no item that only says it is missing.
  EXPECT_EQ(mainWindow->quitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(mainWindow->manualAction->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(mainWindow->refreshAction->shortcut(), QKeySequence(QKeySequence::Refresh));
  // These four items open dialogs, so each text ends with the ellipsis character U+2026.
  for (QAction* a : {mainWindow->accountAction, mainWindow->encryptionAction, mainWindow->aboutAction,
                     mainWindow->destroyAction})
    EXPECT_TRUE(a->text().endsWith(QChar(0x2026))) << a->text().toStdString();
  for (QAction* menu : mainWindow->menuBar()->actions()) {
    // Every top-level menu title starts with & for its access key, and no item in any menu
    // mentions "Cache".
    EXPECT_TRUE(menu->text().startsWith('&')) << menu->text().toStdString();
    for (QAction* item : menu->menu()->actions()) EXPECT_FALSE(item->text().contains("Cache"));
  }
  bool aboutShown = false;
  OnModal<AboutDialog>([&aboutShown](AboutDialog* d) {
    aboutShown = true;
    d->accept();
  });
  mainWindow->AboutClicked();
  EXPECT_TRUE(aboutShown);

  QString opened;
  // The document opener is swapped for one that records the path and reports success, and the old
  // opener is put back afterwards.
  DocumentOpener old = SetDocumentOpener([&opened](const QString& t) {
    opened = t;
    return true;
  });
  BoxScript boxes({Btn::Ok});  // only if the manual were missing
  mainWindow->ManualClicked();
  SetDocumentOpener(old);
  // The manual opened is orbisk.html, and because the open succeeded no box is shown.
  EXPECT_TRUE(opened.endsWith("orbisk.html")) << opened.toStdString();
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
