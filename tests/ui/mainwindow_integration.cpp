// The program end to end against the local S3 server: the main window,
// offscreen, with its real background workers and decode threads.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QTreeView>

#include <QLabel>
#include <QPushButton>

#include "exportdialog.h"
#include "importdialog.h"
#include "importsink.h"
#include "backgroundworkers.h"
#include "mainwindow_support.h"
#include "modal_helper.h"
#include "s3env.h"
#include "filemanager.h"
#include "s3connection.h"
#include "network.h"

namespace {

constexpr int kSlowMs = 60000;  // a first request to a cold gateway can take a while

// Solid pictures, so the preview's middle pixel tells which one is shown.
std::string WriteJpeg(const std::string& dir, const std::string& name, QColor colour) {
  QImage image(96, 64, QImage::Format_RGB32);
  image.fill(colour);
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(image.save(QString::fromStdString(path), "JPG", 95));
  return path;
}

bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
         std::abs(a.blue() - b.blue()) < 24;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    const s3test::LocalS3Config& env = s3test::S3Env();
    NetworkInit();
    TlsOptions tls;
    tls.caFile = env.caFile;
    SetDefaultTlsOptions(tls);
    bucket = s3test::UniqueBucket("window");

    Settings c = EncryptedLocalAccount(bucket);
    ASSERT_TRUE(c.Save());
  }

  void TearDown() override {
    if (bucket.empty() || !s3test::S3Env().Complete()) return;
    FileManager cleanup;
    ASSERT_EQ(cleanup.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
    cleanup.DestroyBucket();
  }

  TempConfigHome home;
  TempConfigHome pictures;  // a directory for the local pictures
  std::string bucket;
};

TEST_F(EndToEnd, ImportPreviewDeleteReconnect) {
  const QColor red(210, 30, 40), blue(20, 60, 200);
  const std::string redPath = WriteJpeg(pictures.Root(), "red.jpg", red);
  WriteJpeg(pictures.Root(), "blue.jpg", blue);

  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  // A new bucket: the first listing answers 404 and the window creates it.
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "Create Bucket " + QString::fromStdString(bucket) + ": Success"); },
                        kSlowMs));
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));

  // A folder, stored at once.
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  OnModal<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("Holiday");
    d->accept();
  });
  mainWindow->NewFolderClicked();
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "CommitRemote meta/folders: Success"); }, kSlowMs));

  // Two pictures through the file-open and import dialogs.
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday"));
  const std::string dir = pictures.Root();
  OnModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir));
    d->findChild<QLineEdit*>("fileNameEdit")->setText("\"red.jpg\" \"blue.jpg\"");
    static_cast<QDialog*>(d)->accept();
  });
  mainWindow->ImportClicked();  // returns when the dialog closes itself
  auto* import = mainWindow->findChild<ImportDialog*>();
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(import->committed, 2);
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 2; }, kSlowMs));
  EXPECT_EQ(mainWindow->FileRowText(0), "blue.jpg");
  EXPECT_EQ(mainWindow->FileRowText(1), "red.jpg");

  // Selecting the red one previews it, decrypted.
  mainWindow->fileList->selectionModel()->select(mainWindow->fileList->model()->index(1, 0),
                                                QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->windowTitle() == "Orbisk: [ENC] red.jpg"; }, kSlowMs))
      << mainWindow->windowTitle().toStdString();
  const QImage shown = mainWindow->previewBox->grab().toImage();
  const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  EXPECT_TRUE(Near(middle, red)) << middle.name().toStdString();

  // Deleting it leaves the blue one.
  mainWindow->DeleteFileClicked();
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 1; }, kSlowMs));
  EXPECT_EQ(mainWindow->FileRowText(0), "blue.jpg");
  EXPECT_TRUE(LogHas(*mainWindow, "delete "));
  mainWindow.reset();

  // A new session finds the folder tree and the remaining picture.
  mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  ASSERT_TRUE(PumpUntil([&] { return SelectFolder(*mainWindow, "Root/Holiday"); }, kSlowMs));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 1; }, kSlowMs));
  EXPECT_EQ(mainWindow->FileRowText(0), "blue.jpg");
  EXPECT_FALSE(LogHas(*mainWindow, "Create Bucket"));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Chooses dir in the next export directory dialog, then closes the export
// summary once it is up.
void ExportInto(const std::string& dir) {
  OnModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir));
    d->selectFile(QString::fromStdString(dir));
    static_cast<QDialog*>(d)->accept();
  });
  auto* closer = new QTimer(qApp);
  QObject::connect(closer, &QTimer::timeout, [closer] {
    auto* d = qobject_cast<ExportDialog*>(QApplication::activeModalWidget());
    if (!d || !d->done) return;
    closer->stop();
    closer->deleteLater();
    d->cancelButton->click();
  });
  closer->start(10);
}

// Pictures go in by dragging a directory onto the window and come back out
// by Export Folder and Export, decrypted, byte for byte as they were.
TEST_F(EndToEnd, DroppedFolderComesBackOutByteForByte) {
  const std::string src = pictures.Root() + "/Trip";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(src + "/Day 2")));
  const std::string a = WriteJpeg(src, "a.jpg", QColor(200, 20, 20));
  const std::string c = WriteJpeg(src, "c.jpg", QColor(20, 200, 20));
  const std::string b = WriteJpeg(src + "/Day 2", "b.jpg", QColor(20, 20, 200));

  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));
  ASSERT_TRUE(PumpUntil([&] { return SelectFolder(*mainWindow, "Root"); }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(src))});
  QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(mainWindow.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(mainWindow.get(), &drop);
  ASSERT_TRUE(PumpUntil([&] { return SelectFolder(*mainWindow, "Root/Trip/Day 2"); }, kSlowMs));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 1; }, kSlowMs));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Trip"));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 2; }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));
  // Stored encrypted, names and all.
  ListingFilter all;
  all.matchAll = true;
  FileList list;
  (void)mainWindow->Files().GetDirList(list, all);
  int encrypted = 0;
  for (const FileListEntry& e : list.entries) encrypted += e.encrypted && e.decrypted ? 1 : 0;
  EXPECT_EQ(encrypted, 3);

  const std::string out = pictures.Root() + "/out";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
  ExportInto(out);
  mainWindow->ExportFolderClicked();
  EXPECT_EQ(ReadBytes(out + "/Trip/a.jpg"), ReadBytes(a));
  EXPECT_EQ(ReadBytes(out + "/Trip/c.jpg"), ReadBytes(c));
  EXPECT_EQ(ReadBytes(out + "/Trip/Day 2/b.jpg"), ReadBytes(b));
  EXPECT_FALSE(ReadBytes(a).empty());

  // Both files of the folder selected, exported again into the same place:
  // numbered, the first export left alone.
  mainWindow->fileList->selectAll();
  ExportInto(out + "/Trip");
  mainWindow->ExportClicked();
  EXPECT_EQ(ReadBytes(out + "/Trip/a (2).jpg"), ReadBytes(a));
  EXPECT_EQ(ReadBytes(out + "/Trip/c (2).jpg"), ReadBytes(c));
  EXPECT_EQ(ReadBytes(out + "/Trip/a.jpg"), ReadBytes(a));
}

// The window holds the tree it read at connect; another program adds a
// folder; then the window makes one. Both are stored, and the window shows
// the other program's folder too.
TEST_F(EndToEnd, FolderMadeElsewhereSurvivesTheWindowsNewFolder) {
  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));

  FileManager cli;
  ASSERT_EQ(cli.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
  cli.SetPassphrase("correct horse");
  const StoredTree read = cli.ReadStoredTree();
  ASSERT_TRUE(read.Clean());
  ASSERT_EQ(cli.StoreFolderTree(read, "Root\r\n\tCLI test\r\n", kOptEncryptData, nullptr), 200);

  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  OnModal<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("New Folder");
    d->accept();
  });
  mainWindow->NewFolderClicked();
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->FolderTreeText() == "Root\r\n\tCLI test\r\n\tNew Folder\r\n"; },
                        kSlowMs))
      << mainWindow->FolderTreeText();
  const StoredTree stored = cli.ReadStoredTree();
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(stored.text, "Root\r\n\tCLI test\r\n\tNew Folder\r\n");
}

TEST_F(EndToEnd, SelfDestructDeletesEverythingAndSaysSo) {
  const std::string path = WriteJpeg(pictures.Root(), "gone-soon.jpg", QColor(90, 90, 90));
  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));
  ASSERT_TRUE(mainWindow->Workers().QueueImport(kNoTarget, 0, path, "Root", 1));
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 1; }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));

  int exited = -1;
  mainWindow->exitProcess = [&exited](int status) { exited = status; };
  BoxScript boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok});
  mainWindow->DestroyClicked();
  ASSERT_EQ(boxes.seen.size(), 4u);
  EXPECT_EQ(boxes.seen[3].title, "Note");
  EXPECT_EQ(boxes.seen[3].text, "Delete complete. Exiting program");
  EXPECT_EQ(exited, 0);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "Delete Bucket " + QString::fromStdString(bucket) + ": Success"); },
                        kSlowMs));
}

// Files that cannot be read go through the real workers like any other: each
// finishes as failed, counts as committed, and the batch reaches its end.
TEST_F(EndToEnd, UnreadablePicturesCountAsCommittedAndTheBatchGoesOn) {
  const std::string good = WriteJpeg(pictures.Root(), "green.jpg", QColor(30, 200, 60));
  const std::string missing = pictures.Root() + "/gone.jpg";
  const std::string directory = pictures.Root() + "/folder.jpg";
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(directory)));

  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->show();
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));
  ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));

  WorkersImportSink<BackgroundWorkers, WorkItem> sink(mainWindow->Workers());
  ImportDialog import(mainWindow.get(), &sink, &mainWindow->config);
  import.files = {missing, directory, good};
  import.folder = "Root";
  import.StartImport();
  // The batch ends with a summary of the two files not stored, which stays
  // until it is closed.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&import] {
    if (import.summaryLabel->isVisible()) import.cancelButton->click();
  });
  closer.start(10);
  import.exec();
  EXPECT_EQ(import.committed, 3);
  EXPECT_EQ(import.submitted, 3);
  EXPECT_EQ(import.summaryLabel->text(),
            "1 imported, 2 not imported:\ngone.jpg \u2014 file not found\nfolder.jpg \u2014 file cannot be read");
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 1; }, kSlowMs));
  EXPECT_EQ(mainWindow->FileRowText(0), "green.jpg");
}

// Wrong keys and a server that cannot be reached: the workers meet the
// failure, the connection log names it, only refused keys bring up a box, and
// the window keeps answering meanwhile.
TEST_F(EndToEnd, RefusedKeysAndUnreachableServerShowInTheLog) {
  struct Case {
    const char* what;
    const char* secretKey;  // null: the right one
    const char* endpoint;   // null: the local server
    const char* logLine;
    bool authBox;
  };
  const Case cases[] = {
      {"wrong secret key", "not-the-secret", nullptr, "Error 403", true},
      {"nothing listening", nullptr, "https://127.0.0.1:1", "Error -4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings config;
    config.Load();
    if (c.secretKey) config.secretKey = c.secretKey;
    if (c.endpoint) config.endpoint = c.endpoint;
    ASSERT_TRUE(config.Save());

    BoxScript boxes({QMessageBox::Ok, QMessageBox::Ok});
    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->show();
    const QString readdir = "readdir " + QString::fromStdString(bucket);
    ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, readdir) && (!c.authBox || !boxes.seen.empty()); }, kSlowMs));
    EXPECT_TRUE(LogHas(*mainWindow, readdir + " marker : " + c.logLine));
    ASSERT_TRUE(WaitIdle(*mainWindow, kSlowMs));
    if (c.authBox) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].title, "Error");
      const std::string server = s3test::S3Env().endpoint.substr(8);  // without "https://"
      EXPECT_EQ(boxes.seen[0].text.toStdString(), "The access key or secret key was refused by " + server + ".");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    // Neither failure is taken for a missing bucket, the one case where the
    // window itself would wait on the network.
    EXPECT_FALSE(LogHas(*mainWindow, "Create Bucket"));
    EXPECT_EQ(mainWindow->fileList->model()->rowCount(), 0);

    // Still answering: a menu command runs and its box is answered.
    const std::size_t before = boxes.seen.size();
    mainWindow->DeleteFileClicked();
    ASSERT_EQ(boxes.seen.size(), before + 1);
    EXPECT_EQ(boxes.seen.back().text, "Please select an item in the file list");
  }
  // The bucket of this test was never made; TearDown must not fail on it.
  bucket.clear();
}

}  // namespace
