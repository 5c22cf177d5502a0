/*
 * Tests for the UI helpers: the connection log, dialog placement, list view selection, the
 * file-open result and dialog, and the manual viewer. The log tests build a list with AddLogLine
 * and check trimming, time stamps, which row stays selected, and copying several lines. The
 * placement tests trace the centring and clamping rules through fixed rectangles. The file-open
 * tests parse and encode the NUL-separated result and drive a real QFileDialog through OnModal.
 * The manual tests swap the document opener for a recorder and chdir into a temporary directory,
 * so candidate paths resolve there and no browser starts.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QStandardItemModel>
#include <QDeadlineTimer>
#include <QTextBrowser>
#include <QUrl>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

#include "dialogutil.h"
#include "logutil.h"
#include "selectionutil.h"
#include "modal_helper.h"
#include "picturefiledialog.h"
#include "viewdoc.h"

namespace {

// ---- connection log ----

// A log line without its "HH:MM:SS " stamp.
QString Bare(const QListWidgetItem* item) { return item->text().mid(9); }

QListWidget* LogWith(QWidget* parent, int lines) {
  auto* list = new QListWidget(parent);
  for (int i = 0; i < lines; ++i) AddLogLine(list, QString("line %1").arg(i));
  return list;
}

TEST(AddLogLine, TrimsOldestTwentyFourPastTheLimit) {
  QWidget w;
  QListWidget* list = LogWith(&w, 250);
  EXPECT_EQ(list->count(), 250);
  AddLogLine(list, "newest");
  EXPECT_EQ(list->count(), 227);
  EXPECT_EQ(Bare(list->item(0)), "line 24");
  EXPECT_EQ(Bare(list->item(226)), "newest");
  EXPECT_EQ(list->currentRow(), 226);
}

TEST(AddLogLine, FollowsNewestUnlessUserSelectedOlderLine) {
  struct Case {
    const char* what;
    int selectBefore;  // -1: nothing selected
    int expectedAfter;
  };
  // Selecting the last line counts as following the log, so the selection moves to the new row 10;
  // only an older line keeps it.
  const Case kCases[] = {
      {"nothing selected", -1, 10},
      {"last line selected", 9, 10},
      {"older line selected", 3, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    QWidget w;
    QListWidget* list = LogWith(&w, 10);
    // AddLogLine leaves the newest line current, so the selection is cleared for "nothing
    // selected" to really start with none.
    list->clearSelection();
    if (c.selectBefore >= 0) list->setCurrentRow(c.selectBefore);
    AddLogLine(list, "new");
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->row(list->selectedItems().first()), c.expectedAfter);
  }
}

TEST(AddLogLine, SelectionTrimmedAwayFollowsNewest) {
  QWidget w;
  QListWidget* list = LogWith(&w, 250);
  list->setCurrentRow(5);  // goes with the trimmed lines
  AddLogLine(list, "new");
  // Row 5 was trimmed, so the selection falls back to the newest line.
  EXPECT_EQ(list->currentRow(), 226);
  // An older line that survives the trim stays selected, shifted up.
  list->setCurrentRow(100);
  for (int i = 0; i < 24; ++i) AddLogLine(list, "more");
  EXPECT_EQ(list->count(), 227);
  EXPECT_EQ(Bare(list->currentItem()), "line 124");
}

TEST(AddLogLine, StampsTheTime) {
  QListWidget list;
  // The stamp is HH:MM:SS with leading zeros, so 9:05:07 becomes "09:05:07"; Bare relies on these
  // 8 characters and a space.
  AddLogLine(&list, "Connected", kLogMaxLines, QTime(9, 5, 7));
  AddLogLine(&list, "later", kLogMaxLines, QTime(23, 59, 59));
  EXPECT_EQ(list.item(0)->text(), "09:05:07 Connected");
  EXPECT_EQ(list.item(1)->text(), "23:59:59 later");
  // Without a time the current one is used, so only its shape can be checked.
  AddLogLine(&list, "now");
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d now$").match(list.item(2)->text()).hasMatch())
      << list.item(2)->text().toStdString();
}

// Several lines selected and copied (Ctrl+C or the context menu) come out
// top to bottom whatever order they were picked in, and the log does not
// pull the selection away from them when new lines arrive.
TEST(AddLogLine, SeveralLinesAreCopied) {
  QWidget w;
  QListWidget* list = LogWith(&w, 6);
  MakeLogCopyable(list);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  list->clearSelection();
  list->item(4)->setSelected(true);
  list->item(1)->setSelected(true);
  list->item(2)->setSelected(true);
  // The three out-of-order picks must survive a new line arriving, unlike a single selection.
  AddLogLine(list, "arrives meanwhile");
  EXPECT_EQ(list->selectedItems().size(), 3);
  // Copied text keeps the stamps and joins the lines by row order, 1, 2, 4, not by the order they
  // were picked.
  const QString want = list->item(1)->text() + "\n" + list->item(2)->text() + "\n" + list->item(4)->text();
  EXPECT_EQ(SelectedLogText(list), want);

  QAction* copy = list->findChild<QAction*>("copyLogAction");
  ASSERT_NE(copy, nullptr);
  // The '&' of a mnemonic is stripped so the check holds with or without one.
  EXPECT_EQ(copy->text().remove('&'), "Copy");
  EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(list->actions().contains(copy));
  // Clearing first makes the check show what the trigger put there, not a leftover.
  QGuiApplication::clipboard()->clear();
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), want);

  // The key itself reaches the action while the log has the focus.
  w.show();
  // The shortcut reaches the action only while the widget is shown and focused, so the owner was
  // shown first.
  list->setFocus();
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), want);
}

// ---- dialog placement ----

TEST(CenteredPosition, Cases) {
  struct Case {
    const char* what;
    QRect owner;
    QSize dialog;
    QPoint expected;
  };
  const QSize screen(1280, 1024);
  // Traced: centred gives 100+(600-400)/2=200 and 100+(500-300)/2=200; 601 wide still gives 100 by
  // truncation; 10+(200-400)/2=-90 clamps to 0. Equal or within 9 pixels shifts by 15: 409 gives
  // 104+15=119, while 410 gives 105 and no shift. Bottom: 800+50=850 becomes 1024-50-200=774.
  // Right: 1200+100=1300 becomes 1280-200=1080. Same size at bottom right shifts to 895,739, then
  // clamps to 880 and 1024-50-300=674.
  const Case kCases[] = {
      {"centred", {100, 100, 600, 500}, {400, 300}, {200, 200}},
      {"odd difference truncates", {100, 100, 601, 501}, {400, 300}, {200, 200}},
      {"larger than owner near origin clamps to 0", {10, 10, 200, 100}, {400, 300}, {0, 0}},
      {"same size shifts by 15", {100, 100, 400, 300}, {400, 300}, {115, 115}},
      {"within 9 pixels shifts", {100, 100, 409, 309}, {400, 300}, {119, 119}},
      {"10 pixels apart does not shift", {100, 100, 410, 310}, {400, 300}, {105, 105}},
      {"kept 50 clear of the bottom", {100, 800, 400, 300}, {200, 200}, {200, 774}},
      {"kept inside the right edge", {1200, 100, 400, 300}, {200, 200}, {1080, 150}},
      {"same size at the bottom right", {880, 724, 400, 300}, {400, 300}, {880, 674}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CenteredPosition(c.owner, c.dialog, screen), c.expected);
  }
}

TEST(CentreOnOwner, MovesDialogAndIgnoresMissingWidgets) {
  QWidget owner;
  owner.setGeometry(100, 100, 600, 500);
  owner.show();
  QWidget dialog;
  dialog.resize(200, 100);
  CentreOnOwner(&owner, &dialog);
  const QRect f = owner.frameGeometry();
  // The expected place uses the owner's frame geometry, window frame included, halved with integer
  // division.
  EXPECT_EQ(dialog.pos(), QPoint(f.left() + (f.width() - 200) / 2, f.top() + (f.height() - 100) / 2));
  // Either widget may be null; the calls must simply return.
  CentreOnOwner(nullptr, &dialog);
  CentreOnOwner(&owner, nullptr);
}

// ---- list view selection ----

TEST(ListViewSelection, RowsInListOrder) {
  QStandardItemModel model(6, 2);
  QTreeView view;
  view.setModel(&model);
  view.setSelectionMode(QAbstractItemView::MultiSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  // Starting from {99} shows the output is cleared, not appended to, when nothing is selected.
  std::vector<int> rows{99};
  EXPECT_EQ(GetSelectedIndices(&view, 0, rows), 0);
  EXPECT_TRUE(rows.empty());
  // Selected out of order; both columns of each row are selected.
  for (int r : {4, 1, 2}) view.selectionModel()->select(model.index(r, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Two columns per row are selected, yet three rows count, not six cells.
  EXPECT_EQ(CountSelected(&view, 0), 3);
  EXPECT_EQ(GetSelectedIndices(&view, 0, rows), 3);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 4}));
}

TEST(ListViewSelection, WarnsOnlyWhenAskedAndNothingSelected) {
  QStandardItemModel model(3, 1);
  QTreeView view;
  view.setModel(&model);
  EXPECT_EQ(CountSelected(&view, 0), 0);  // no box: a test would hang on one
  // The box is answered with Ok and recorded in seen, so the modal warning does not block the
  // test.
  SeenBox seen;
  AnswerMessageBox(seen, QMessageBox::Ok);
  std::vector<int> rows;
  EXPECT_EQ(GetSelectedIndices(&view, kSelWarnIfNone, rows), 0);
  EXPECT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.title, "Error");
  EXPECT_EQ(seen.text, "Please select an item in the list first");
}

// ---- file-open result ----

std::string Buf(std::initializer_list<const char*> parts) {
  // Each part ends in a NUL and one more NUL ends the list, so Buf({"/p","a"}) is "/p\0a\0\0".
  std::string s;
  for (const char* p : parts) {
    s += p;
    s += '\0';
  }
  s += '\0';
  return s;
}

TEST(FileOpenResult, Parse) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string result;
    bool multi;
    V expected;
  };
  // With several parts the first is the directory joined to each name; one part is a full path.
  // "/" and "/p/" add no second separator, and an empty directory leaves full-path names
  // unchanged.
  const Case kCases[] = {
      {"one file in multi mode", Buf({"/home/u/a.jpg"}), true, V{"/home/u/a.jpg"}},
      {"three files", Buf({"/home/u/pics", "b.jpg", "a.jpg", "c.gif"}), true,
       V{"/home/u/pics/b.jpg", "/home/u/pics/a.jpg", "/home/u/pics/c.gif"}},
      {"root directory: no doubled separator", Buf({"/", "a.jpg", "b.jpg"}), true, V{"/a.jpg", "/b.jpg"}},
      {"directory with trailing separator", Buf({"/p/", "a.jpg", "b.jpg"}), true, V{"/p/a.jpg", "/p/b.jpg"}},
      {"names that are full paths", Buf({"", "/x/a.jpg", "/y/b.jpg"}), true, V{"/x/a.jpg", "/y/b.jpg"}},
      {"single-select mode", Buf({"/p/a.jpg"}), false, V{"/p/a.jpg"}},
      {"empty result", std::string(2, '\0'), true, V{}},
      {"names with spaces", Buf({"/p q", "a b.jpg", "c.jpg"}), true, V{"/p q/a b.jpg", "/p q/c.jpg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseFileOpenResult(c.result, c.multi), c.expected);
  }
}

TEST(FileOpenResult, EncodeThenParseKeepsOrderAndPaths) {
  using V = std::vector<std::string>;
  const V kSelections[] = {
      V{"/p/a.jpg"},
      V{"/p/b.jpg", "/p/a.jpg", "/p/c.bmp"},
      V{"/a.jpg", "/b.jpg"},
      V{"/x/a.jpg", "/y/b.jpg"},
  };
  for (const auto& sel : kSelections) {
    SCOPED_TRACE(sel.front());
    EXPECT_EQ(ParseFileOpenResult(EncodeFileOpenResult(sel, true), true), sel);
  }
  // The shared directory "/p" comes first and the names follow in the order given.
  EXPECT_EQ(EncodeFileOpenResult({"/p/b.jpg", "/p/a.jpg"}, true), Buf({"/p", "b.jpg", "a.jpg"}));
}

TEST(FileOpenResult, FilterOffersBothCases) {
  // Each "name|patterns" pair becomes "name (patterns)", ';' turns into a space, each pattern gets
  // an upper-case twin, and pairs join with ";;".
  EXPECT_EQ(FileOpenFilterToQt("Image Files|*.jpg;*.jpeg;*.gif;*.bmp"),
            "Image Files (*.jpg *.JPG *.jpeg *.JPEG *.gif *.GIF *.bmp *.BMP)");
  EXPECT_EQ(FileOpenFilterToQt("A|*.a|B|*.b"), "A (*.a *.A);;B (*.b *.B)");
}

TEST(FileOpenDialog, ConfirmedSelectionBecomesFullPaths) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* n : {"one.jpg", "two.JPG", "skip.txt"}) {
    QFile f(dir.filePath(n));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  PictureFileDialog open(nullptr, kDialogMultiSelect | kDialogHideReadOnly);
  // Explorer and resizable are added to whatever flags the caller passes.
  EXPECT_EQ(open.Flags(), kDialogMultiSelect | kDialogHideReadOnly | kDialogExplorer | kDialogResizable);
  open.SetFilter("Image Files|*.jpg;*.jpeg;*.gif;*.bmp");
  const QString path = dir.path();
  OnModal<QFileDialog>([path](QFileDialog* d) {
    d->setDirectory(path);
    // Several names go into the name field quoted and space-separated, the form QFileDialog reads
    // as a multiple selection.
    d->findChild<QLineEdit*>("fileNameEdit")->setText("\"one.jpg\" \"two.JPG\"");
    static_cast<QDialog*>(d)->accept();
  });
  ASSERT_EQ(open.RunDialog(), kFileOpenConfirmed);
  // Paths come back as local 8-bit bytes, so the expected base is encoded the same way.
  const std::string base = QFile::encodeName(path).toStdString();
  EXPECT_EQ(open.files, (std::vector<std::string>{base + "/one.jpg", base + "/two.JPG"}));
}

TEST(FileOpenDialog, CancelLeavesFilesEmpty) {
  PictureFileDialog open(nullptr, kDialogMultiSelect);
  OnModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(open.RunDialog(), kFileOpenCancelled);
  EXPECT_TRUE(open.files.empty());
}

// ---- manual viewer ----

class ViewDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    oldCwd_ = QDir::currentPath();
    QDir(work_.path()).mkpath("start");
    QDir(work_.path()).mkpath("cwd");
    // The working directory is process-wide, so TearDown changes back to the saved one.
    ASSERT_EQ(chdir(QFile::encodeName(work_.filePath("cwd")).constData()), 0);
    // The recorder answers success, so no browser is started and each target tried is kept in
    // opened_.
    old_ = SetDocumentOpener([this](const QString& t) {
      opened_ << t;
      return true;
    });
  }
  void TearDown() override {
    SetDocumentOpener(old_);
    (void)chdir(QFile::encodeName(oldCwd_).constData());
  }
  void Touch(const QString& rel) {
    QFile f(work_.filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  QTemporaryDir work_;
  QString oldCwd_;
  QStringList opened_;
  DocumentOpener old_;
};

TEST_F(ViewDocTest, CandidatesInOrder) {
  // Order: start directory .html then .htm, the bare name against the working directory, the
  // executable directory, its ../share/doc/<name>, and an eighth install place last.
  const QStringList all = DocumentationCandidates("orbisk", "/start", "/opt/bin");
  EXPECT_EQ(all.mid(0, 7),
            (QStringList{"/start/orbisk.html", "/start/orbisk.htm", "orbisk.html", "orbisk.htm",
                         "/opt/bin/orbisk.html", "/opt/bin/orbisk.htm",
                         "/opt/bin/../share/doc/orbisk/orbisk.html"}));
  // Last, where the build installs it.
  ASSERT_EQ(all.size(), 8);
  EXPECT_TRUE(all.last().endsWith("/share/doc/orbisk/orbisk.html")) << all.last().toStdString();
  // A start directory of "/" gives no doubled separator; an empty one leaves the bare relative
  // name.
  EXPECT_EQ(DocumentationCandidates("m", "/", "")[0], "/m.html");
  EXPECT_EQ(DocumentationCandidates("m", "", "")[0], "m.html");
}

TEST_F(ViewDocTest, FirstExistingCandidateIsOpened) {
  Touch("cwd/tdoc.htm");
  Touch("start/tdoc.htm");
  // Both copies exist; the start directory comes earlier in the list, so it wins and only one file
  // is opened.
  EXPECT_EQ(ViewDocumentation("tdoc", work_.filePath("start")), 1);
  EXPECT_EQ(opened_, QStringList{work_.filePath("start/tdoc.htm")});
  opened_.clear();
  // A start directory that does not exist falls through to the working directory's copy.
  EXPECT_EQ(ViewDocumentation("tdoc", work_.filePath("elsewhere")), 1);
  EXPECT_EQ(opened_, QStringList{work_.filePath("cwd/tdoc.htm")});
}

TEST_F(ViewDocTest, FoundBesideExecutableLast) {
  const QString name = "viewdoc_test_manual";
  QFile f(QCoreApplication::applicationDirPath() + "/" + name + ".html");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  EXPECT_EQ(ViewDocumentation(name, work_.filePath("start")), 1);
  // The file is removed before checking, so a failed expectation does not leave it beside the
  // binary.
  f.remove();
  EXPECT_EQ(opened_, QStringList{QCoreApplication::applicationDirPath() + "/" + name + ".html"});
}

TEST_F(ViewDocTest, MissingManualIsReportedUnlessQuiet) {
  // Quiet mode returns 0 with no box; the box is only prepared for the next call.
  EXPECT_EQ(ViewDocumentation("nosuchmanual", work_.filePath("start"), true), 0);
  SeenBox seen;
  AnswerMessageBox(seen, QMessageBox::Ok);
  EXPECT_EQ(ViewDocumentation("nosuchmanual", work_.filePath("start")), 0);
  EXPECT_EQ(seen.shown, 1);
  // Where it looked, each place once and absolute.
  EXPECT_EQ(seen.title, "User Manual");
  EXPECT_TRUE(seen.text.startsWith("Unable to find documentation: the user manual is in none of these places:\n\n"))
      << seen.text.toStdString();
  for (const QString& place : {work_.filePath("start/nosuchmanual.html"), work_.filePath("cwd/nosuchmanual.htm"),
                               QCoreApplication::applicationDirPath() + "/nosuchmanual.html"})
    EXPECT_TRUE(seen.text.contains("\n" + place)) << place.toStdString();
  // The working-directory candidates are listed made absolute, and each place once.
  EXPECT_EQ(seen.text.count("cwd/nosuchmanual.html"), 1);
  EXPECT_TRUE(opened_.isEmpty());
}

// No browser can be started: the manual opens in a window of the program,
// once, however often it is asked for.
TEST_F(ViewDocTest, NoBrowserShowsTheManualInAWindow) {
  {
    QFile f(work_.filePath("start/tdoc.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><head><title>Manual</title></head><body><h1>Orbisk manual</h1><p>Importing pictures</p></body></html>");
  }
  // The opener now reports failure, which must send the manual to a window inside the program.
  SetDocumentOpener([this](const QString& t) {
    opened_ << t;
    return false;  // as when xdg-open is missing
  });
  QWidget owner;
  // Opening still counts as success, and the viewer is made as a child of the given owner.
  EXPECT_EQ(ViewDocumentation("tdoc", work_.filePath("start"), false, &owner), 1);
  EXPECT_EQ(opened_.size(), 1);
  auto* viewer = owner.findChild<QTextBrowser*>("manualViewer");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isWindow());
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->toPlainText().contains("Importing pictures")) << viewer->toPlainText().toStdString();
  EXPECT_EQ(viewer->source(), QUrl::fromLocalFile(work_.filePath("start/tdoc.html")));
  // A second request reuses the viewer instead of adding another.
  EXPECT_EQ(ViewDocumentation("tdoc", work_.filePath("start"), false, &owner), 1);
  EXPECT_EQ(owner.findChildren<QTextBrowser*>("manualViewer").size(), 1);
}

// The desktop's own opener: xdg-open missing, or ending with a failure as it
// does when no browser is set up, leaves the manual to the program's window.
TEST_F(ViewDocTest, FailingDesktopOpenerShowsTheManualInAWindow) {
  Touch("start/tdoc.html");
  QDir(work_.path()).mkpath("bin");
  const QByteArray oldPath = qgetenv("PATH");
  struct Case {
    const char* what;
    const char* script;  // null: no xdg-open at all
  };
  const Case kCases[] = {{"no browser", "#!/bin/sh\necho 'no method available' >&2\nexit 3\n"},
                         {"no xdg-open", nullptr}};
  // With no opener installed, the desktop's own opener is used, so the script in PATH decides the
  // outcome.
  SetDocumentOpener(nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Removed every round so the "no xdg-open" case finds none left from the first.
    QFile::remove(work_.filePath("bin/xdg-open"));
    if (c.script) {
      QFile f(work_.filePath("bin/xdg-open"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.script);
      f.close();
      // Without the owner's execute bit the shell could not run the script.
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH holds only the test's bin directory, so the scripted xdg-open is the only one found, or
    // there is none.
    qputenv("PATH", QFile::encodeName(work_.filePath("bin")));
    QWidget owner;
    EXPECT_EQ(ViewDocumentation("tdoc", work_.filePath("start"), false, &owner), 1);
    qputenv("PATH", oldPath);
    const auto found = [&owner] { return owner.findChild<QTextBrowser*>("manualViewer") != nullptr; };
    // The viewer can appear only after the call returns, so events are processed for up to 10
    // seconds while waiting for it.
    const auto end = QDeadlineTimer(10000);
    while (!found() && !end.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(found());
  }
}

}  // namespace
