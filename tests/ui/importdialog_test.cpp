/*
 * Drives ImportDialog through a fake ImportSink. StartImport hands paths to QueueImport. Each
 * result the test posts back with PostTo, then delivers with processEvents, lets the dialog count
 * it, release its work item through FreeWork, update its labels and progress bar, and queue the
 * next file. FakeBackMan gives out rising work ids and keeps each one's path, so LocalPathOf can
 * answer. The cases cover results arriving out of order, flags taken from settings, a batch
 * closing by itself, hiding, cancelling, refused submissions, files rejected before queueing, and
 * the template adapter for a real manager type.
 */
#include "importdialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "importsink.h"
#include "modal_helper.h"
#include "settings.h"

namespace {

// Stands in for the background manager: records what is queued and lets the
// test deliver results (as a worker would post them) in any order.
class FakeBackMan : public ImportSink {
 public:
  // One QueueImport call as received. work is the id the test later posts back, and the one
  // FreeWork is expected to receive.
  struct Queued {
    TargetId window;
    MessageId message;
    std::string path, folder;
    int flags;
    MessagePayload work;
  };

  bool QueueImport(TargetId window, MessageId message, const std::string& localPath, const std::string& folder,
                   int flags) override {
    // A refused path goes into neither queued nor paths_, so LocalPathOf for it would throw from
    // std::map::at. The dialog has to post its own failure for it.
    if (refuse) {
      refused.push_back(localPath);
      return false;
    }
    // Ids start at 1000 and rise by one, so each queued item gets a distinct work id.
    const MessagePayload work = nextWork_++;
    paths_[work] = localPath;
    queued.push_back({window, message, localPath, folder, flags, work});
    return true;
  }
  void CancelForWindow(TargetId window) override { cancelledFor.push_back(window); }
  std::string LocalPathOf(MessagePayload work) override { return paths_.at(work); }
  void FreeWork(MessagePayload work) override { freed.push_back(work); }

  // Posts the result of the n-th queued import to its window and lets the
  // GUI thread handle it.
  void Finish(std::size_t n, MessageParam status = 200) {
    const Queued& q = queued.at(n);
    // An ASSERT inside a void helper only returns from Finish. status becomes the message
    // parameter that the dialog turns into the file's outcome.
    ASSERT_TRUE(PostTo(q.window, q.message, status, q.work));
    // The posted message is handled only when the event loop runs, so the dialog's counters change
    // inside this call and not before it.
    QCoreApplication::processEvents();
  }

  std::vector<Queued> queued;
  std::vector<TargetId> cancelledFor;
  std::vector<MessagePayload> freed;
  bool refuse = false;
  std::vector<std::string> refused;

 private:
  MessagePayload nextWork_ = 1000;
  std::map<MessagePayload, std::string> paths_;
};

// A private directory, removed with what is in it.
struct TempDirForTest {
  TempDirForTest() {
    char tmpl[] = "/tmp/orbisk-import-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array. The result
    // points into tmpl, which is why it is copied into path before tmpl goes out of scope.
    path = mkdtemp(tmpl);
  }
  // Removes the directory and everything in it through the shell, with the path single-quoted.
  ~TempDirForTest() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

std::vector<std::string> Paths(int n) {
  std::vector<std::string> v;
  // These paths do not exist on disk, yet the dialog still queues them, as the first test shows.
  for (int i = 0; i < n; ++i) v.push_back("/pics/p" + std::to_string(i) + ".jpg");
  return v;
}

TEST(BackImport, TenFilesStayTwoInFlight) {
  FakeBackMan back;
  Settings config;
  config.encryptNames = 0;
  ImportDialog dialog(nullptr, &back, &config);
  EXPECT_EQ(dialog.windowTitle(), "File Importer");
  EXPECT_EQ(dialog.folder, "root");
  EXPECT_EQ(dialog.submittedFileLabel->text(), "");
  dialog.files = Paths(10);
  dialog.folder = "Root/Holiday";
  // Only two imports are queued at first. Each result that comes back queues the next file, which
  // keeps two in flight until the list runs out.
  dialog.StartImport();

  ASSERT_EQ(back.queued.size(), 2u);
  for (const auto& q : back.queued) {
    EXPECT_EQ(q.window, dialog.Handle());
    // Every item carries the dialog's handle and the same message id, so each result is posted
    // back to this dialog.
    EXPECT_EQ(q.message, 1125u);
    EXPECT_EQ(q.folder, "Root/Holiday");
    // With encryptNames at 0 the flags are 1; the next test gets 3 with it set.
    EXPECT_EQ(q.flags, 1);
  }
  EXPECT_EQ(back.queued[0].path, "/pics/p0.jpg");
  EXPECT_EQ(back.queued[1].path, "/pics/p1.jpg");
  EXPECT_EQ(dialog.progressBar->maximum(), 10);
  EXPECT_EQ(dialog.progressBar->value(), 0);

  back.Finish(0);
  EXPECT_EQ(dialog.committedFileLabel->text(), "/pics/p0.jpg");
  // Once p0 has finished, p2 is queued in its place and shown as submitted. The committed label
  // names the file that finished last.
  EXPECT_EQ(dialog.submittedFileLabel->text(), "/pics/p2.jpg");
  EXPECT_EQ(dialog.progressBar->value(), 1);
  ASSERT_EQ(back.queued.size(), 3u);

  // Results may come back out of order; a failure counts like a success.
  back.Finish(2, static_cast<MessageParam>(-2001));
  back.Finish(1, 403);
  EXPECT_EQ(dialog.committed, 3);
  EXPECT_EQ(back.queued.size(), 5u);
  EXPECT_EQ(dialog.committedFileLabel->text(), "/pics/p1.jpg");
  for (std::size_t i = 3; i < 10; ++i) back.Finish(i);
  EXPECT_EQ(back.queued.size(), 10u);
  EXPECT_EQ(dialog.submitted, 10);
  EXPECT_EQ(dialog.committed, 10);
  EXPECT_EQ(dialog.progressBar->value(), 10);
  // Every finished item was released, the failed ones included.
  EXPECT_EQ(back.freed.size(), 10u);
  // Two were not stored: the summary says which and why, in words and in
  // the batch's order whatever order they ended in, and stays.
  EXPECT_EQ(dialog.summaryLabel->text().toStdString(),
            "8 imported, 2 not imported:\n"
            "p1.jpg \u2014 the bucket '-pixmoor' belongs to another account, or these keys may not use it\n"
            "p2.jpg \u2014 file not found");
  // A batch with failures does not close by itself. The summary stays, Cancel turns into Close,
  // and clicking Close accepts the dialog.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.cancelButton->text(), "Close");
  dialog.cancelButton->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(BackImport, EncryptedNamesSetBothFlags) {
  FakeBackMan back;
  Settings config;
  config.encryptNames = 1;
  ImportDialog dialog(nullptr, &back, &config);
  dialog.files = Paths(3);
  dialog.StartImport();
  // Finishing the first item makes the dialog queue the third, so the check below covers all three
  // entries.
  back.Finish(0);
  ASSERT_EQ(back.queued.size(), 3u);
  for (const auto& q : back.queued) EXPECT_EQ(q.flags, 3);
}

TEST(BackImport, OneFileClosesTheModalDialogByItself) {
  FakeBackMan back;
  // No Settings are given here; these tests do not check flags.
  ImportDialog dialog(nullptr, &back, nullptr);
  dialog.files = Paths(1);
  dialog.StartImport();
  ASSERT_EQ(back.queued.size(), 1u);
  // The callback acts while exec() runs. Posting the only result there ends the batch, and exec()
  // returns Accepted without any button being pressed.
  OnModal<ImportDialog>([&back](ImportDialog*) {
    const auto& q = back.queued[0];
    PostTo(q.window, q.message, 200, q.work);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.committed, 1);
  EXPECT_EQ(back.freed, std::vector<MessagePayload>{back.queued[0].work});
}

TEST(BackImport, BackgroundHidesAndBatchGoesOn) {
  FakeBackMan back;
  ImportDialog dialog(nullptr, &back, nullptr);
  dialog.files = Paths(10);
  dialog.StartImport();
  back.Finish(0);
  // The background button ends exec() with Accepted but cancels nothing, so results delivered
  // afterwards still queue the remaining files.
  OnModal<ImportDialog>([](ImportDialog* d) { d->backgroundButton->click(); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  for (std::size_t i = 1; i < 10; ++i) back.Finish(i);
  EXPECT_EQ(back.queued.size(), 10u);
  EXPECT_EQ(dialog.committed, 10);
  // Hiding the dialog must not call CancelForWindow.
  EXPECT_TRUE(back.cancelledFor.empty());
}

TEST(BackImport, CancelDropsQueuedAndSubmitsNothingMore) {
  FakeBackMan back;
  ImportDialog dialog(nullptr, &back, nullptr);
  dialog.files = Paths(10);
  dialog.StartImport();
  // Cancel calls CancelForWindow once with the dialog's handle and ends exec() with Rejected.
  OnModal<ImportDialog>([](ImportDialog* d) { d->cancelButton->click(); });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(back.cancelledFor, std::vector<TargetId>{dialog.Handle()});
  EXPECT_EQ(dialog.cancelled, 1);
  // The two running imports still finish and are released.
  back.Finish(0);
  back.Finish(1);
  EXPECT_EQ(back.queued.size(), 2u);
  EXPECT_EQ(dialog.committed, 2);
  EXPECT_EQ(back.freed.size(), 2u);
  EXPECT_EQ(dialog.committedFileLabel->text(), "/pics/p1.jpg");
}

TEST(BackImport, RefusedSubmissionFinishesAsFailedAndBatchGoesOn) {
  FakeBackMan back;
  ImportDialog dialog(nullptr, &back, nullptr);
  dialog.files = Paths(4);
  back.refuse = true;
  dialog.StartImport();  // both refused: their failures are posted
  back.refuse = false;
  // The refusals' failure messages are only delivered here. Handling them counts both files as
  // committed and queues p2 and p3, which the sink now accepts.
  QCoreApplication::processEvents();
  EXPECT_EQ(back.refused, (std::vector<std::string>{"/pics/p0.jpg", "/pics/p1.jpg"}));
  EXPECT_EQ(dialog.committed, 2);
  ASSERT_EQ(back.queued.size(), 2u);  // the next two went through
  back.Finish(0);
  back.Finish(1);
  EXPECT_EQ(dialog.committed, 4);
  EXPECT_EQ(back.freed.size(), 2u);  // only real work items are released
  EXPECT_TRUE(dialog.summaryLabel->text().startsWith("2 imported, 2 not imported:\np0.jpg \u2014 could not be queued"))
      << dialog.summaryLabel->text().toStdString();
}

// Files the program could never show are refused before anything is queued;
// a name a plain record cannot hold is explained in words.
TEST(BackImport, FilesThatAreNoPicturesAreRefusedAndSummed) {
  TempDirForTest dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.path + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  FakeBackMan back;
  ImportDialog dialog(nullptr, &back, nullptr);
  // Of these five files, empty.jpg and notes.jpg are rejected before queueing; a.jpg, b:c.gif and
  // d.bmp go to QueueImport in that order.
  dialog.files = {write("empty.jpg", ""), write("a.jpg", "\xff\xd8\xff\xe0 jpeg"),
                  write("notes.jpg", "just some text\n"), write("b:c.gif", "GIF89a..."),
                  write("d.bmp", "BM......")};
  dialog.StartImport();
  ASSERT_EQ(back.queued.size(), 2u);
  EXPECT_EQ(back.queued[0].path, dir.path + "/a.jpg");
  back.Finish(0);
  ASSERT_EQ(back.queued.size(), 3u);
  // queued[1] is b:c.gif, and its failed result produces the explanation about the colon in the
  // summary.
  back.Finish(1, static_cast<MessageParam>(-2003));
  back.Finish(2);
  EXPECT_EQ(dialog.summaryLabel->text(),
            "2 imported, 3 not imported:\nempty.jpg \u2014 empty file\nnotes.jpg \u2014 not a picture\n"
            "b:c.gif \u2014 its folder or file name holds a \":\", which only encrypted names can store (turn "
            "on name encryption, or rename it)");
  // isVisibleTo checks that the summary is shown within the dialog, even though the dialog itself
  // was never shown.
  EXPECT_TRUE(dialog.summaryLabel->isVisibleTo(&dialog));
}

// The adapter forwards to whatever manager type the program has.
struct FakeWork {
  // The adapter's LocalPathOf and FreeWork reach the path through this fixed-size buffer.
  char localPath[1024];
};
struct FakeManager {
  std::vector<std::string> calls;
  bool QueueImport(TargetId w, MessageId m, std::string_view path, std::string_view folder, int flags) {
    calls.push_back("queue " + std::to_string(w) + " " + std::to_string(m) + " " + std::string(path) + " " +
                    std::string(folder) + " " + std::to_string(flags));
    // Returns false only for the path "refuse", so a refusal can travel back through the adapter.
    return path != "refuse";
  }
  void CancelForWindow(TargetId w) { calls.push_back("cancel " + std::to_string(w)); }
  void FreeWork(FakeWork* work) { calls.push_back(std::string("free ") + work->localPath); }
};

TEST(BackImport, ManagerAdapterForwards) {
  FakeManager manager;
  // MessagePayload values are addresses of FakeWork objects, and the adapter casts them back to
  // reach the path.
  WorkersImportSink<FakeManager, FakeWork> sink(manager);
  // The strings arrive at the manager as std::string_view, and the flags pass through unchanged.
  EXPECT_TRUE(sink.QueueImport(7, 1125, "/a b.jpg", "Root", 3));
  sink.CancelForWindow(7);
  FakeWork work{"/a b.jpg"};
  EXPECT_EQ(sink.LocalPathOf(reinterpret_cast<MessagePayload>(&work)), "/a b.jpg");
  sink.FreeWork(reinterpret_cast<MessagePayload>(&work));
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{"queue 7 1125 /a b.jpg Root 3", "cancel 7", "free /a b.jpg"}));
}

}  // namespace
