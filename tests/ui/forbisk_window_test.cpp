// The main window on its own: connecting, the folder tree, the file list and
// the messages from the workers. The runner stands in for the network.
#include <gtest/gtest.h>

#include <QImage>
#include <QTreeView>

#include "forbisk_support.h"
#include "fs3config.h"
#include "modal_helper.h"
#include "repocrypt.h"
#include "s3fileman.h"

namespace {

using Btn = QMessageBox::StandardButton;

TEST(Window, FirstStartAsksForTheAccountAndStaysIdleOnCancel) {
  TTempConfigHome home;
  TRecordingRunner runner;
  TBoxScript boxes({Btn::Ok});
  bool dialogShown = false;
  // The handler is in place before the window is built, so it catches the account dialog whenever
  // it opens. It notes that the dialog was shown and presses Cancel.
  OnModal<TFormS3Config>([&dialogShown](TFormS3Config* d) {
    dialogShown = true;
    d->ButtonCancelClick();
  });
  TForm1 form(nullptr, &runner);
  EXPECT_EQ(form.windowTitle(), "Orbisk");
  // Nothing appears until events run, so the test pumps until the account dialog has been seen. No
  // settings were written beforehand, so the window first shows one box and then opens the account
  // dialog.
  ASSERT_TRUE(PumpUntil([&] { return dialogShown; }));
  // This gives further boxes or queued work time to appear, so the checks below see one box and no
  // work, not just the state at the moment of Cancel.
  PumpFor(50);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text,
            "Your S3 account settings are not properly configured. We'll take you to those settings now.");
  EXPECT_TRUE(runner.Items().empty());
  ASSERT_EQ(form.TreeViewFolder->topLevelItemCount(), 1);
  EXPECT_EQ(form.TreeViewFolder->topLevelItem(0)->text(0), "Root");
  EXPECT_EQ(form.GetSelectedFolder(true), "Root");
}

// A bucket that stays missing must not send the window into an endless
// create-and-read loop.
TEST(Window, MissingBucketIsCreatedOncePerConnect) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  // Every directory read answers 404. One connect reads, tries to create the bucket and reads once
  // more, giving 2 reads. A second connect adds 2 more, for 4, instead of looping.
  runner.status[BACKOP_READDIR] = 404;
  TForm1 form(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(form, "still missing"); }));
  EXPECT_TRUE(LogHas(form, "Create Bucket AKID-pics: failed with error"));
  ASSERT_TRUE(WaitIdle(form));
  EXPECT_EQ(runner.Of(BACKOP_READDIR).size(), 2u);

  form.ConnectRepository();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(BACKOP_READDIR).size() == 4; }));
  ASSERT_TRUE(WaitIdle(form));
  EXPECT_EQ(runner.Of(BACKOP_READDIR).size(), 4u);
}

TEST(Window, UnusableEndpointIsLoggedAndNothingIsQueued) {
  TTempConfigHome home;
  WriteTestSettings();
  TS3Config c;
  c.Load();
  // This endpoint uses an ftp scheme on port 9. The window is expected to log it as not usable and
  // record no work at all.
  c.endpoint = "ftp://127.0.0.1:9";
  ASSERT_TRUE(c.Save());
  TRecordingRunner runner;
  TForm1 form(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(form, "S3 endpoint \"ftp://127.0.0.1:9\" is not usable"); }));
  ASSERT_TRUE(WaitIdle(form));
  EXPECT_TRUE(runner.Items().empty());
}

TEST(Window, AuthenticationFailureIsShown) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  // A 403 answer to the metadata read is what brings up the authentication error box.
  runner.status[BACKOP_GETMETA] = 403;
  TBoxScript boxes({Btn::Ok});
  TForm1 form(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.seen.empty(); }));
  EXPECT_EQ(boxes.seen[0].title, "Error");
  EXPECT_EQ(boxes.seen[0].text, "Authentication error. Please ensure your S3 access keys are set correctly");
}

TEST(Window, StoredTreeReplacesTheTreeAndShowsTheFirstFolder) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  runner.status[BACKOP_GETMETA] = 200;
  // The stored children are out of order. The window is expected to sort them ignoring letter
  // case, giving beach, Birthday, Zoo, with 2007 staying under Birthday.
  runner.folders = "Root\r\n\tZoo\r\n\tbeach\r\n\tBirthday\r\n\t\t2007\r\n";
  TForm1 form(nullptr, &runner);
  // In Root, A.jpg sorts before b.jpg, so it becomes the first row and its id (40 copies of 'a')
  // is selected. z.jpg only shows once Zoo is selected.
  form.FileMan().Dir().AddKey(NameKey("Root/b.jpg", 'b'));
  form.FileMan().Dir().AddKey(NameKey("Root/A.jpg", 'a'));
  form.FileMan().Dir().AddKey(NameKey("Root/Zoo/z.jpg", 'z'));
  ASSERT_TRUE(PumpUntil([&] { return form.TreeViewFolder->topLevelItem(0)->childCount() == 3; }));
  PumpFor(30);
  EXPECT_EQ(form.FolderTreeText(), "Root\r\n\tbeach\r\n\tBirthday\r\n\t\t2007\r\n\tZoo\r\n");
  EXPECT_EQ(form.GetSelectedFolder(true), "Root");
  ASSERT_EQ(form.ListViewFiles->model()->rowCount(), 2);
  EXPECT_EQ(form.ListViewFilesData(0), "A.jpg");
  EXPECT_EQ(form.selectedId, std::string(40, 'a'));
  EXPECT_EQ(form.selectedName, "A.jpg");

  ASSERT_TRUE(SelectFolder(form, "Root/Zoo"));
  EXPECT_EQ(form.selectedId, std::string(40, 'z'));
  // No key lies under this folder, so the list is empty and the selected id is cleared to an empty
  // string.
  ASSERT_TRUE(SelectFolder(form, "Root/Birthday/2007"));
  EXPECT_EQ(form.ListViewFiles->model()->rowCount(), 0);
  EXPECT_EQ(form.selectedId, "");
}

TEST(Window, TooDeepTreeLineKeepsTheFoldersBeforeIt) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  runner.status[BACKOP_GETMETA] = 200;
  // "\t\t\tDeep" jumps from depth 1 to depth 3. The tree keeps Root and A, drops Deep and also B
  // after it, and shows an error box.
  runner.folders = "Root\r\n\tA\r\n\t\t\tDeep\r\n\tB\r\n";
  TBoxScript boxes({Btn::Ok});
  TForm1 form(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.seen.empty(); }));
  EXPECT_EQ(boxes.seen[0].title, "Error");
  EXPECT_EQ(form.FolderTreeText(), "Root\r\n\tA\r\n");
}

TEST(Window, SelectionFollowsTheFileAcrossRefreshes) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  TForm1 form(nullptr, &runner);
  // Waiting for the first directory read ensures connecting has finished before keys are added.
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(BACKOP_READDIR).size() == 1; }));
  // Files that arrive after their folder was selected: the first is shown.
  form.FileMan().Dir().AddKey(NameKey("Root/m.jpg", 'm'));
  PumpFor(30);
  EXPECT_EQ(form.selectedId, std::string(40, 'm'));
  // A new file sorts before the selected one; the selection stays on it.
  form.FileMan().Dir().AddKey(NameKey("Root/a.jpg", 'a'));
  PumpFor(30);
  ASSERT_EQ(form.ListViewFiles->model()->rowCount(), 2);
  EXPECT_EQ(form.selectedId, std::string(40, 'm'));
  // a.jpg now takes row 0, so the kept selection on m.jpg must be row 1.
  EXPECT_TRUE(form.ListViewFiles->selectionModel()->isRowSelected(1, {}));
}

TEST(Window, UndecryptableNamesWarnUntilThePassphraseFits) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  TForm1 form(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(BACKOP_READDIR).size() == 1; }));
  TCipherRef cipher = MakeRepoCipher("right");
  // The name is encrypted with "right", which the window's passphrase does not match. It fails to
  // decrypt, is counted in the warning and is left out of the list.
  form.FileMan().Dir().AddKey("ename/" + EncryptPathHex(*cipher, "Root/secret.jpg") + ":" + std::string(40, 's'));
  ASSERT_TRUE(PumpUntil(
      [&] { return LogHas(form, "Warning: Failed to decrypt 1 dir entries. Is your passphrase correct?"); }));
  EXPECT_EQ(form.decryptWarned, 1);
  EXPECT_EQ(form.ListViewFiles->model()->rowCount(), 0);

  // After the passphrase is set and the earlier results are dropped, a refresh logs the
  // acceptance, resets the counter to 0 and shows the file.
  form.FileMan().SetPassphrase("right");
  form.FileMan().ForgetDecryptions();
  form.RefreshFileList();
  EXPECT_TRUE(LogHas(form, "Passphrase accepted"));
  EXPECT_EQ(form.decryptWarned, 0);
  ASSERT_EQ(form.ListViewFiles->model()->rowCount(), 1);
  EXPECT_EQ(form.ListViewFilesData(0), "secret.jpg");
}

TEST(Window, NothingSelectedShowsTheBoxColour) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  TForm1 form(nullptr, &runner);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(BACKOP_READDIR).size() == 1; }));
  ASSERT_EQ(form.selectedId, "");
  // The title is changed before the grab and is expected to read "Orbisk" again afterwards.
  form.setWindowTitle("something else");
  const QImage shown = form.PaintBoxImage->grab().toImage();
  EXPECT_EQ(form.windowTitle(), "Orbisk");
  ASSERT_FALSE(shown.isNull());
  // Three points are checked: a corner, the centre and the opposite corner. Each must equal the
  // draw context's colour when no file is selected.
  for (QPoint p : {QPoint(0, 0), QPoint(shown.width() / 2, shown.height() / 2),
                   QPoint(shown.width() - 1, shown.height() - 1)})
    EXPECT_EQ(shown.pixelColor(p), form.drawContext.colour);
}

TEST(Window, LogLinesFromOtherThreadsReachTheLog) {
  TTempConfigHome home;
  WriteTestSettings();
  TRecordingRunner runner;
  TForm1 form(nullptr, &runner);
  // The thread is joined at once. The line is then looked for while events are pumped, as it may
  // reach the log through the event queue.
  std::thread([&form] { form.FileMan().Log("from a worker %d", 7); }).join();
  EXPECT_TRUE(PumpUntil([&] { return LogHas(form, "from a worker 7"); }));
}

}  // namespace
