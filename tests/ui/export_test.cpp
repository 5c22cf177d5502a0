// The window's export commands before anything is written: where they are
// found, and what they say when there is nothing to export.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include "mainwindow_support.h"

namespace {

class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestSettings();
    mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
    ASSERT_TRUE(WaitIdle(*mainWindow));
  }

  TempConfigHome home;
  RecordingRunner runner;
  std::unique_ptr<MainWindow> mainWindow;
};

// In the File menu with access keys and "…", and in the context menus of
// the file list and the folder tree.
TEST_F(ExportCommands, AreInTheFileMenuAndTheContextMenus) {
  QMenu* file = nullptr;
  for (QAction* a : mainWindow->menuBar()->actions())
    if (a->text() == "&File") file = a->menu();
  ASSERT_NE(file, nullptr);
  QStringList texts;
  for (QAction* a : file->actions()) texts << a->text();
  EXPECT_TRUE(texts.contains("&Export\u2026")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("Export &Folder\u2026")) << texts.join("|").toStdString();
  EXPECT_EQ(mainWindow->fileList->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(mainWindow->fileList->actions().contains(mainWindow->exportAction));
  EXPECT_TRUE(mainWindow->folderTree->actions().contains(mainWindow->exportFolderAction));
  EXPECT_EQ(mainWindow->fileList->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Nothing to export: the user is told, and no directory is asked for.
TEST_F(ExportCommands, NothingToExportIsSaidBeforeADirectoryIsAsked) {
  // Any directory dialog is noted and closed; the timer ends with the test.
  bool asked = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&asked] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      asked = true;
      d->reject();
    }
  });
  watch.start(5);
  struct Case {
    const char* what;
    void (MainWindow::*command)();
    const char* text;
  };
  const Case cases[] = {
      {"no file selected", &MainWindow::ExportClicked, "Please select the files to export in the file list."},
      {"empty folder", &MainWindow::ExportFolderClicked,
       "The folder \"Root\" and its subfolders hold no pictures to export."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
    mainWindow->fileList->clearSelection();
    BoxScript boxes({QMessageBox::Ok});
    (mainWindow.get()->*c.command)();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, c.text);
  }
  PumpFor(30);
  EXPECT_FALSE(asked);
}

}  // namespace
