// Stored names as the window shows them: whatever they hold, never a raw
// control character in the file list, the title or the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filemanager.h"
#include "mainwindow_support.h"
#include "tempconfig.h"

namespace {

TEST(WindowNames, ControlCharactersShowAsEscapes) {
  TempConfigHome home;
  RecordingRunner runner;
  WriteTestSettings();
  auto mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
  // The tree, the listing, and the passphrase check and sweep that follow it.
  ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
  ASSERT_TRUE(WaitIdle(*mainWindow));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  mainWindow->Files().Dir().AddKey(NameKey("Root/a\x1b]0;owned\x07.jpg", 'a'));
  mainWindow->Files().Dir().AddKey(NameKey("Root/b.jpg\nforged.jpg", 'b'));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 2; }));
  EXPECT_EQ(mainWindow->FileRowText(0), "a\\x1b]0;owned\\x07.jpg");
  EXPECT_EQ(mainWindow->FileRowText(1), "b.jpg\\nforged.jpg");

  // The file manager's log lines name keys too.
  mainWindow->Files().Log("delete Root %s: Success", "c\x1b[31m.jpg");
  EXPECT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "delete Root c\\x1b[31m.jpg: Success"); }));
}

}  // namespace
