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
  auto form = std::make_unique<MainWindow>(nullptr, &runner);
  ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 2; }));
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_TRUE(SelectFolder(*form, "Root"));
  form->Files().Dir().AddKey(NameKey("Root/a\x1b]0;owned\x07.jpg", 'a'));
  form->Files().Dir().AddKey(NameKey("Root/b.jpg\nforged.jpg", 'b'));
  ASSERT_TRUE(PumpUntil([&] { return form->fileList->model()->rowCount() == 2; }));
  EXPECT_EQ(form->FileRowText(0), "a\\x1b]0;owned\\x07.jpg");
  EXPECT_EQ(form->FileRowText(1), "b.jpg\\nforged.jpg");

  // The file manager's log lines name keys too.
  form->Files().Log("delete Root %s: Success", "c\x1b[31m.jpg");
  EXPECT_TRUE(PumpUntil([&] { return LogHas(*form, "delete Root c\\x1b[31m.jpg: Success"); }));
}

}  // namespace
