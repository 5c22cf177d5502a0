// Export items in the background manager: what they carry reaches the
// attempt, and an export that was stopped or has its directory blocked is
// not tried again, while a transport failure still is.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "backgroundworkers.h"

namespace {

// Answers each export by the name it is to be written under.
class ExportRunner : public WorkRunner {
 public:
  explicit ExportRunner(std::map<std::string, int> results) : results_(std::move(results)) {}
  int Attempt(WorkItem& work) override {
    std::lock_guard lock(mu_);
    EXPECT_EQ(work.op, kWorkExport);
    EXPECT_EQ(work.localPath, "/chosen");
    EXPECT_EQ(work.exportItem.hash, std::string(40, 'f'));
    EXPECT_TRUE(work.exportItem.encrypted);
    EXPECT_TRUE(work.stop && !work.stop->load());
    work.exported.written = work.exportItem.dir + "/" + work.exportItem.name;
    return results_[work.exportItem.name];
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> results_;
};

TEST(ExportWork, StoppedAndBlockedExportsAreNotRetried) {
  struct Case {
    const char* name;
    int result;
    int attempts;
  };
  const Case cases[] = {
      {"ok.jpg", 200, 1},
      {"stopped.jpg", kStatusExportCancelled, 1},
      {"blocked.jpg", kStatusExportBlocked, 1},
      {"no-answer.jpg", -4, kWorkAttempts},
  };
  std::map<std::string, int> results;
  for (const Case& c : cases) results[c.name] = c.result;
  ExportRunner runner(results);
  BackgroundWorkers workers(&runner);
  QueueTarget window;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  for (const Case& c : cases) {
    ExportItem item;
    item.hash = std::string(40, 'f');
    item.encrypted = true;
    item.dir = "Trip";
    item.name = c.name;
    ASSERT_TRUE(workers.QueueExport(window.Handle(), kExportDoneMessage, "/chosen", item, stop));
  }
  std::map<std::string, std::pair<int, int>> seen;  // name: result, attempts
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    QueueTarget::Msg m;
    ASSERT_TRUE(window.Get(m, 10000));
    EXPECT_EQ(m.msg, kExportDoneMessage);
    WorkItem* work = WorkItemOf(m.payload);
    EXPECT_EQ(work->exported.written, "Trip/" + work->exportItem.name);
    seen[work->exportItem.name] = {WorkResult(m.param), work->attempts};
    BackgroundWorkers::FreeWork(work);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen[c.name], std::make_pair(c.result, c.attempts));
  }
}

}  // namespace
