// What the window shows of its state and keeps between runs: the status
// bar, the remembered layout, the file list's order and whole names in
// tooltips.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>
#include <condition_variable>
#include <cstdio>

#include "accountdialog.h"
#include "filemanager.h"
#include "importdialog.h"
#include "mainwindow_support.h"
#include "modal_helper.h"
#include "nametips.h"
#include "settings.h"
#include "socket.h"
#include "windowlayout.h"

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Btn = QMessageBox::StandardButton;

// Holds the attempts of chosen kinds until the test lets them through, so
// the window can be seen while work is under way.
class HoldingRunner : public RecordingRunner {
 public:
  // Blocks the calling thread until the op may run, either because Open was called, because the op
  // was never held, or because a permit from Let is left. It uses up one permit only while the
  // gate is shut and the op is held. For example, after Hold(kWorkDelete) and Let(kWorkDelete, 1),
  // the first delete passes and the second waits. The held_ lookup in the predicate runs only
  // after count() found the key, so it never adds an entry.
  int Attempt(WorkItem& work) override {
    {
      std::unique_lock lock(mu_);
      gate_.wait(lock, [&] { return open_ || held_.count(work.op) == 0 || held_[work.op] > 0; });
      if (!open_ && held_.count(work.op)) --held_[work.op];
    }
    return RecordingRunner::Attempt(work);
  }
  // Sets the op's permits to zero, so every later attempt of it waits; calling it again drops any
  // permits not yet used.
  void Hold(int op) {
    std::lock_guard lock(mu_);
    held_[op] = 0;
  }
  // Each permit lets exactly one waiting or later attempt through; notify_all wakes every waiter
  // so each can recheck its own op.
  void Let(int op, int count) {
    {
      std::lock_guard lock(mu_);
      held_[op] += count;
    }
    gate_.notify_all();
  }
  // Opens the gate for good, because open_ is never set back to false; every held op then passes
  // without using permits.
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    gate_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable gate_;
  // Remaining permits per held op; an op with no entry is never blocked.
  std::map<int, int> held_;
  bool open_ = false;
};

class WindowState : public ::testing::Test {
 protected:
  // Opens the gate before the window is destroyed, so no attempt stays blocked in Attempt while
  // the window goes away.
  void TearDown() override {
    runner.Open();
    mainWindow.reset();
  }
  void Make() {
    // Every piece of work the window starts goes through the fixture's runner, so tests can hold
    // it and read what was attempted.
    mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
  }
  void Connected() {
    // The tree, the listing, and the passphrase check and sweep that follow it.
    ASSERT_TRUE(PumpUntil([&] { return runner.Items().size() == 4; }));
    ASSERT_TRUE(WaitIdle(*mainWindow));
    // Cleared so later checks see only the work the test itself starts.
    runner.Clear();
  }
  QString Connection() const { return mainWindow->statusLabels.connection->text(); }
  QString Work() const { return mainWindow->statusLabels.work->text(); }
  // isVisibleTo the status bar, not isVisible, so the check works while the window has not been
  // shown.
  bool Enc() const { return mainWindow->statusLabels.encryption->isVisibleTo(mainWindow->statusBar()); }
  std::vector<QString> Rows() const {
    std::vector<QString> rows;
    for (int i = 0; i < mainWindow->fileList->model()->rowCount(); ++i) rows.push_back(mainWindow->FileRowText(i));
    return rows;
  }

  TempConfigHome home;
  HoldingRunner runner;
  std::unique_ptr<MainWindow> mainWindow;
};

// ---- status bar ----

TEST_F(WindowState, ConnectingListingThenConnected) {
  WriteTestSettings();
  // With read-dir held, the listing cannot finish, so the window stays in its connecting state
  // long enough to be checked.
  runner.Hold(kWorkReadDir);
  Make();
  EXPECT_NE(mainWindow->statusBar(), nullptr);
  // Waits for the metadata attempt first, so the status is read only after connecting has begun.
  ASSERT_TRUE(PumpUntil([&] { return !runner.Of(kWorkGetMeta).empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return Connection() == "Connecting to 127.0.0.1:9/AKID-pics\u2026"; }))
      << Connection().toStdString();
  EXPECT_EQ(Work(), "Listing\u2026 0 names");
  EXPECT_FALSE(Enc());
  // Pages come in: the count grows with them, grouped as the language writes it.
  for (int i = 0; i < 12000; ++i)
    mainWindow->Files().Dir().AddKey("name/Root/IMG_" + std::to_string(i) + ".jpg:" + std::string(40, 'a'));
  // 12000 added keys must show as "12,000", grouped by thousands.
  ASSERT_TRUE(PumpUntil([&] { return Work() == "Listing\u2026 12,000 names"; })) << Work().toStdString();
  // Releasing the held listing lets the connection complete.
  runner.Open();
  ASSERT_TRUE(PumpUntil([&] { return Connection() == "Connected to 127.0.0.1:9/AKID-pics"; }))
      << Connection().toStdString();
  ASSERT_TRUE(WaitIdle(*mainWindow));
  EXPECT_EQ(Work(), "");
}

TEST_F(WindowState, NotConnectedSaysWhy) {
  struct Case {
    int status;
    QString reason;
  };
  const Case kCases[] = {
      {403, "the server refused the access keys"},
      {404, "the bucket \"AKID-pics\" does not exist and could not be created"},
      {503, "the server is not working right (it answered 503)"},
      {-2, QString::fromStdString(SocketErrorName(-2))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    // Each case starts from a new window and a cleared runner, so the previous case's failure
    // leaves no trace.
    mainWindow.reset();
    WriteTestSettings();
    runner.Clear();
    // The read-dir answer chosen here decides the reason shown; -2 is not an HTTP status, and its
    // text comes from SocketErrorName.
    runner.status[kWorkReadDir] = c.status;
    Make();
    ASSERT_TRUE(PumpUntil([&] { return Connection().startsWith("Not connected: "); })) << Connection().toStdString();
    ASSERT_TRUE(WaitIdle(*mainWindow));
    EXPECT_EQ(Connection(), "Not connected: " + c.reason);
    EXPECT_EQ(Work(), "");
  }
  runner.status.erase(kWorkReadDir);
}

TEST_F(WindowState, NoAccountIsNotConnected) {
  // Cancels the account dialog, then answers the message box that follows with Ok.
  OnModal<AccountDialog>([](AccountDialog* d) { d->CancelClicked(); });
  BoxScript boxes({Btn::Ok});
  Make();
  ASSERT_TRUE(PumpUntil([&] { return Connection() == "Not connected: no S3 account is set up"; }))
      << Connection().toStdString();
}

TEST_F(WindowState, EncryptionImportsAndDeletionsShow) {
  WriteTestSettings();
  Make();
  Connected();
  EXPECT_FALSE(Enc());
  mainWindow->config.encryptionKey = "a passphrase";
  // Changing the config alone does not change the label; UpdateStatusLine must be called before
  // Enc is read again.
  mainWindow->UpdateStatusLine();
  EXPECT_TRUE(Enc());
  EXPECT_EQ(mainWindow->statusLabels.encryption->text(), "[ENC]");
  mainWindow->config.encryptionKey.clear();
  mainWindow->UpdateStatusLine();
  EXPECT_FALSE(Enc());

  // Deletions: counted as they are answered, gone when the last one is.
  mainWindow->Files().Dir().AddKey(NameKey("Root/a.jpg", 'a'));
  mainWindow->Files().Dir().AddKey(NameKey("Root/b.jpg", 'b'));
  ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 2; }));
  runner.Hold(kWorkDelete);
  mainWindow->fileList->selectAll();
  mainWindow->DeleteFileClicked();
  // The count appears as soon as the deletion starts, before any attempt is answered.
  EXPECT_EQ(Work(), "Deleting 0 of 2");
  runner.Let(kWorkDelete, 1);
  ASSERT_TRUE(PumpUntil([&] { return Work() == "Deleting 1 of 2"; })) << Work().toStdString();
  runner.Let(kWorkDelete, 1);
  // After the second and last answer, the deletion part of the work text is empty.
  ASSERT_TRUE(PumpUntil([&] { return Work().isEmpty(); })) << Work().toStdString();

  // An import batch: counted from the dialog's results.
  TempConfigHome files;
  for (const char* n : {"one.jpg", "two.jpg"}) {
    FILE* f = std::fopen((files.Root() + "/" + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\xff\xd8\xff x", f);
    std::fclose(f);
  }
  const std::string dir = files.Root();
  OnModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir));
    // Both names are typed, quoted, into the dialog's file-name field, so one accept picks both
    // files.
    d->findChild<QLineEdit*>("fileNameEdit")->setText("\"one.jpg\" \"two.jpg\"");
    static_cast<QDialog*>(d)->accept();
  });
  runner.Hold(kWorkImport);
  std::vector<QString> seen;
  // Inside the modal import dialog, the status is sampled before and after one import is let
  // through. The PumpUntil result is not checked here; the comparison of seen below catches a
  // wrong count.
  OnModal<ImportDialog>([&](ImportDialog*) {
    seen.push_back(Work());
    runner.Let(kWorkImport, 1);
    PumpUntil([&] { return Work() == "Importing 1 of 2"; });
    seen.push_back(Work());
    runner.Let(kWorkImport, 1);
  });
  mainWindow->ImportClicked();
  ASSERT_TRUE(WaitIdle(*mainWindow));
  // The final "Importing 2 of 2" is never sampled, because the second import is released last.
  EXPECT_EQ(seen, (std::vector<QString>{"Importing 0 of 2", "Importing 1 of 2"}));
  EXPECT_EQ(Work(), "");
}

TEST(StatusTexts, Words) {
  // The scheme and trailing slash are dropped, while a port is kept.
  EXPECT_EQ(EndpointAndBucket("https://s3.example.com/", "bucket"), "s3.example.com/bucket");
  EXPECT_EQ(EndpointAndBucket("http://127.0.0.1:7480", "b"), "127.0.0.1:7480/b");
  EXPECT_EQ(EndpointAndBucket("s3.amazonaws.com", "me-pixmoor"), "s3.amazonaws.com/me-pixmoor");
  StatusState s;
  s.where = "s3.example.com/bucket";
  // With no reason set, the text has no colon part.
  EXPECT_EQ(ConnectionText(s), "Not connected");
  s.reason = "connection refused";
  EXPECT_EQ(ConnectionText(s), "Not connected: connection refused");
  s.connection = StatusState::kConnected;
  EXPECT_EQ(ConnectionText(s), "Connected to s3.example.com/bucket");
  EXPECT_EQ(WorkText(s), "");
  s.connection = StatusState::kConnecting;
  s.listed = 1;
  // One name is singular.
  EXPECT_EQ(WorkText(s), "Listing\u2026 1 name");
  // Two import batches at once add up; every kind of work is listed.
  int a = 0, b = 0;
  // The keys are the addresses of a and b, so these are two batches: 3+0 done of 40+2 gives "3 of
  // 42".
  s.imports[&a] = {3, 40};
  s.imports[&b] = {0, 2};
  s.deletesDone = 1;
  s.deletesTotal = 1000;
  // Parts are joined by a middle dot, in the order listing, importing, deleting, and 1000 is
  // grouped as "1,000".
  EXPECT_EQ(WorkText(s), "Listing\u2026 1 name \u00b7 Importing 3 of 42 \u00b7 Deleting 1 of 1,000");
}

// ---- remembered layout ----

TEST_F(WindowState, LayoutAndFolderComeBackInTheNextRun) {
  WriteTestSettings();
  // A 200 metadata answer makes the runner supply runner.folders as the tree; each tab puts a name
  // one level deeper under Root.
  runner.status[kWorkGetMeta] = 200;
  runner.folders = "Root\r\n\tHoliday\r\n\t\t2007\r\n\tWork\r\n";
  Make();
  Connected();
  mainWindow->show();
  mainWindow->resize(900, 650);
  mainWindow->topSplitter->setSizes({300, 580});
  mainWindow->logSplitter->setSizes({420, 150});
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root/Holiday/2007"));
  // Lets pending events settle before the sizes are read back.
  PumpFor(20);
  const QList<int> top = mainWindow->topSplitter->sizes(), log = mainWindow->logSplitter->sizes();
  // The window is closed before it is destroyed, and the next lines expect the layout to be stored
  // by then.
  mainWindow->close();
  mainWindow.reset();

  // A later save of the settings record keeps the layout values.
  Settings c;
  // Loading, changing and saving the settings record must not drop the stored folder.
  c.Load();
  c.bucketName = "pics";
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(LoadWindowLayout().folder, "Root/Holiday/2007");

  Make();
  mainWindow->show();
  // The folder once the tree is read; until then the window shows Root.
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->GetSelectedFolder(true) == "Root/Holiday/2007"; }))
      << mainWindow->GetSelectedFolder(true);
  EXPECT_EQ(mainWindow->size(), QSize(900, 650));
  EXPECT_EQ(mainWindow->topSplitter->sizes(), top);
  EXPECT_EQ(mainWindow->logSplitter->sizes(), log);
  runner.status[kWorkGetMeta] = 404;
}

TEST_F(WindowState, RememberedFolderThatIsGoneFallsBackToTheTop) {
  WindowLayout layout;
  layout.folder = "Root/Gone";
  // Stored before the window is made, so the window finds this folder when it starts.
  ASSERT_TRUE(SaveWindowLayout(layout));
  WriteTestSettings();
  runner.status[kWorkGetMeta] = 200;
  runner.folders = "Root\r\n\tHoliday\r\n";
  Make();
  Connected();
  // Root/Gone is not in the tree, so the selection stays on the top folder.
  EXPECT_EQ(mainWindow->GetSelectedFolder(true), "Root");
  runner.status[kWorkGetMeta] = 404;
}

// The left pane takes a share of a wider window, not only the preview.
TEST_F(WindowState, BothPanesGrowWithTheWindow) {
  WriteTestSettings();
  Make();
  Connected();
  mainWindow->show();
  mainWindow->resize(700, 500);
  PumpFor(20);
  const QList<int> before = mainWindow->topSplitter->sizes();
  mainWindow->resize(1300, 500);
  PumpFor(20);
  const QList<int> after = mainWindow->topSplitter->sizes();
  // Of the 600 extra pixels, each pane must get more than 100.
  EXPECT_GT(after[0], before[0] + 100);
  EXPECT_GT(after[1], before[1] + 100);
}

// ---- file list order and tooltips ----

TEST_F(WindowState, FileListInNaturalOrderAsPagesArrive) {
  WriteTestSettings();
  Make();
  Connected();
  for (const char* n : {"IMG_10.jpg", "img_2.jpg", "IMG_1.jpg", "beach.jpg", "Birthday.jpg"})
    mainWindow->Files().Dir().AddKey(NameKey(std::string("Root/") + n, n[4]));
  ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 5; }));
  // The order ignores case and compares digit runs as numbers, so 1, 2 and 10 sort in that order,
  // not as text.
  EXPECT_EQ(Rows(), (std::vector<QString>{"beach.jpg", "Birthday.jpg", "IMG_1.jpg", "img_2.jpg", "IMG_10.jpg"}));
  // A name arriving later goes into its place, and the selected row stays
  // selected by name.
  mainWindow->fileList->selectionModel()->setCurrentIndex(
      mainWindow->fileList->model()->index(4, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  mainWindow->Files().Dir().AddKey(NameKey("Root/IMG_3.jpg", '3'));
  mainWindow->Files().Dir().AddKey(NameKey("Root/IMG_100.jpg", '9'));
  ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 7; }));
  EXPECT_EQ(Rows(), (std::vector<QString>{"beach.jpg", "Birthday.jpg", "IMG_1.jpg", "img_2.jpg", "IMG_3.jpg",
                                          "IMG_10.jpg", "IMG_100.jpg"}));
  EXPECT_EQ(mainWindow->fileList->selectionModel()->selectedRows().size(), 1);
  // IMG_3.jpg sorts before it, so the selected name has moved to row 5.
  EXPECT_EQ(mainWindow->fileList->selectionModel()->selectedRows().front().row(), 5);
  // The same name twice (the same picture imported twice) keeps one order.
  mainWindow->Files().Dir().AddKey(NameKey("Root/IMG_3.jpg", '0'));
  ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 8; }));
  EXPECT_EQ(Rows()[4], "IMG_3.jpg");
  EXPECT_EQ(Rows()[5], "IMG_3.jpg");
}

TEST_F(WindowState, CutNamesShowWholeInATooltip) {
  WriteTestSettings();
  runner.status[kWorkGetMeta] = 200;
  const std::string longFolder = "A folder with a name much too long for the narrow folder pane of the window";
  runner.folders = "Root\r\n\t" + longFolder + "\r\n\tShort\r\n";
  Make();
  Connected();
  mainWindow->show();
  mainWindow->resize(640, 500);
  // The narrow folder pane makes the long folder name too wide to show whole.
  mainWindow->topSplitter->setSizes({200, 440});
  const std::string longName = "A picture whose name is far longer than the file list is wide.jpg";
  mainWindow->Files().Dir().AddKey(NameKey("Root/" + longName, 'a'));
  mainWindow->Files().Dir().AddKey(NameKey("Root/b.jpg", 'b'));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 2; }));
  PumpFor(50);

  QTreeView* files = mainWindow->fileList;
  const auto rowCentre = [](QAbstractItemView* view, const QModelIndex& index) { return view->visualRect(index).center(); };
  // CutNameAt gives the whole name for a row whose text is cut, and an empty string where the name
  // fits.
  EXPECT_EQ(CutNameAt(files, rowCentre(files, files->model()->index(0, 0))), QString::fromStdString(longName));
  EXPECT_EQ(CutNameAt(files, rowCentre(files, files->model()->index(1, 0))), "");

  QTreeWidget* tree = mainWindow->folderTree;
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(CutNameAt(tree, rowCentre(tree, tree->indexFromItem(root->child(0)))), QString::fromStdString(longFolder));
  EXPECT_EQ(CutNameAt(tree, rowCentre(tree, tree->indexFromItem(root->child(1)))), "");
  // A point below the last row is over no item, so there is no name to show.
  EXPECT_EQ(CutNameAt(tree, QPoint(5, tree->viewport()->height() - 2)), "");  // below the rows
  runner.status[kWorkGetMeta] = 404;
}

}  // namespace
