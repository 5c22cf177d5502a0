// Files and directories dragged from the file manager onto the window, as
// synthesised drag and drop events with file URLs.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "importdialog.h"
#include "mainwindow_support.h"

namespace {

class DropImport : public ::testing::Test {
 protected:
  // A window whose stored tree is folders (GETMETA answers getMeta).
  void Make(const std::string& folders, int getMeta = 200) {
    WriteTestSettings();
    runner.folders = folders;
    runner.status[kWorkGetMeta] = getMeta;
    mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
    ASSERT_TRUE(WaitIdle(*mainWindow));
    runner.Clear();
    // Closes the import dialog's summary, which stays until it is closed.
    closer_ = new QTimer(mainWindow.get());
    QObject::connect(closer_, &QTimer::timeout, [this] {
      for (ImportDialog* d : mainWindow->findChildren<ImportDialog*>()) {
        if (d->isVisible() && d->summaryLabel->isVisible()) {
          summary = d->summaryLabel->text();
          d->cancelButton->click();
        }
      }
    });
    closer_->start(10);
  }

  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(local.Root()) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Drags urls over the window and drops them; returns whether the window
  // took the drag.
  bool Drop(const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mainWindow.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mainWindow.get(), &drop);
    return drop.isAccepted();
  }

  // (folder, local path relative to the test's directory) of each import queued.
  std::vector<std::pair<std::string, std::string>> Imports() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& i : runner.Of(kWorkImport))
      out.emplace_back(i.folder, std::filesystem::relative(i.localPath, local.Root()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempConfigHome home;
  TempConfigHome local;  // the dropped files
  RecordingRunner runner;
  std::unique_ptr<MainWindow> mainWindow;
  QString summary;

 private:
  QTimer* closer_ = nullptr;
};

const std::string kJpeg = "\xff\xd8\xff\xe0 jpeg";
const std::string kPng = "\x89PNG\r\n\x1a\n png";

// Loose files go into the selected folder; a directory becomes a subfolder
// of it (an existing one of that name in any letter case is reused), its
// subdirectories nested subfolders, and only its pictures are taken. A
// directory whose name cannot be a folder is reported in the summary.
TEST_F(DropImport, FilesAndDirectoriesImportIntoTheSelectedFolderAndNewSubfolders) {
  ASSERT_NO_FATAL_FAILURE(Make("Root\r\n\tAlbum\r\n\t\ttrip\r\n"));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Album"));
  const std::string loose = Write("loose.jpg", kJpeg);
  Write("Trip/a.jpg", kJpeg);
  Write("Trip/notes.txt", "not a picture");
  Write("Trip/.hidden.jpg", kJpeg);
  Write("Trip/Day 2/b.PNG", kPng);
  Write("Trip/Day 2/Night/c.jpeg", kJpeg);
  Write("bad:name/d.jpg", kJpeg);

  ASSERT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(loose)),
                    QUrl::fromLocalFile(QString::fromStdString(local.Root() + "/Trip")),
                    QUrl::fromLocalFile(QString::fromStdString(local.Root() + "/bad:name"))}));
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkImport).size() == 4 && !summary.isEmpty(); }));
  EXPECT_EQ(Imports(), (std::vector<std::pair<std::string, std::string>>{
                           {"Root/Album", "loose.jpg"},
                           {"Root/Album/trip", "Trip/a.jpg"},
                           {"Root/Album/trip/Day 2", "Trip/Day 2/b.PNG"},
                           {"Root/Album/trip/Day 2/Night", "Trip/Day 2/Night/c.jpeg"},
                       }));
  // The new folders are in the tree and stored once, like New Folder's.
  EXPECT_EQ(mainWindow->FolderTreeText(), "Root\r\n\tAlbum\r\n\t\ttrip\r\n\t\t\tDay 2\r\n\t\t\t\tNight\r\n");
  const auto puts = runner.Of(kWorkPutMeta);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].text, mainWindow->FolderTreeText());
  EXPECT_EQ(summary, "4 imported, 1 not imported:\nbad:name \u2014 A folder name cannot contain \"/\", \":\", a "
                     "tab or a line break.");
}

// Dropping files only changes no folder; what is no local file is not taken.
TEST_F(DropImport, LooseFilesChangeNoFolderAndOtherUrlsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Make("Root\r\n"));
  EXPECT_FALSE(Drop({QUrl("https://example.com/a.jpg")}));
  const std::string a = Write("a.jpg", kJpeg);
  ASSERT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(a))}));
  ASSERT_TRUE(PumpUntil([&] { return runner.Of(kWorkImport).size() == 1; }));
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_EQ(Imports(), (std::vector<std::pair<std::string, std::string>>{{"Root", "a.jpg"}}));
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
}

// A directory needs a folder, and the tree may not be changed while the
// stored one was not read: nothing is imported, and the user is told why.
TEST_F(DropImport, DirectoryWaitsForTheStoredTree) {
  ASSERT_NO_FATAL_FAILURE(Make("", 500));
  Write("Trip/a.jpg", kJpeg);
  BoxScript boxes({QMessageBox::Ok});
  ASSERT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(local.Root() + "/Trip"))}));
  ASSERT_TRUE(PumpUntil([&] { return !boxes.seen.empty(); }));
  EXPECT_NE(boxes.seen[0].text.indexOf("cannot be changed"), -1) << boxes.seen[0].text.toStdString();
  PumpFor(50);
  EXPECT_TRUE(runner.Of(kWorkImport).empty());
  EXPECT_TRUE(runner.Of(kWorkPutMeta).empty());
  EXPECT_EQ(mainWindow->FolderTreeText(), "Root\r\n");
}

}  // namespace
