// The background manager without a server: a scripted runner stands in for
// the file manager where attempts must be held or fail on demand, and the
// real file manager meets a closed loopback port or a missing local file.
#include "backgroundworkers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "socket.h"
#include "support_peer.h"
#include "tempdir.h"
#include "filemanager.h"
#include "s3connection.h"
#include "fileobject.h"
#include "textlimit.h"

namespace {

// Items are told apart by their name field (the key of a deletion).
class ScriptRunner : public WorkRunner {
 public:
  // Results of successive attempts of the items named so; the last repeats.
  // Items without a script succeed with 200.
  void Script(const std::string& name, std::vector<int> results) {
    std::lock_guard lock(mu_);
    scripts_[name] = std::move(results);
  }
  // Attempts of items with this name wait until Open.
  void Hold(const std::string& name) {
    std::lock_guard lock(mu_);
    held_.insert(name);
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void WaitWaiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

  int Attempt(WorkItem& work) override {
    std::unique_lock lock(mu_);
    starts_.push_back(work.name);
    texts_.push_back(work.text);
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    if (held_.count(work.name)) {
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      --waiting_;
    }
    --running_;
    int n = attempts_[work.name]++;
    auto it = scripts_.find(work.name);
    if (it == scripts_.end() || it->second.empty()) return 200;
    const auto& results = it->second;
    return results[std::min<std::size_t>(static_cast<std::size_t>(n), results.size() - 1)];
  }

  std::vector<std::string> Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  int MaxRunning() {
    std::lock_guard lock(mu_);
    return maxRunning_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<int>> scripts_;
  std::map<std::string, int> attempts_;
  std::set<std::string> held_;
  bool open_ = false;
  int running_ = 0;
  int maxRunning_ = 0;
  int waiting_ = 0;
  std::vector<std::string> starts_;
  std::vector<std::string> texts_;
};

struct Result {
  MessageId message;
  int result;
  int attempts;
  std::string name;
  std::string data;
  std::string serviceCode;
};

// Takes n result messages and frees their items. A broken manager would hang
// here, so each wait is bounded; the bound is a guard, not a timing claim.
std::vector<Result> Collect(QueueTarget& window, std::size_t n) {
  std::vector<Result> out;
  while (out.size() < n) {
    QueueTarget::Msg m;
    if (!window.Get(m, 60000)) {
      ADD_FAILURE() << "only " << out.size() << " of " << n << " results arrived";
      break;
    }
    WorkItem* work = WorkItemOf(m.payload);
    out.push_back({m.msg, WorkResult(m.param), work->attempts, work->name, work->data, work->serviceCode});
    EXPECT_EQ(work->result, WorkResult(m.param));
    BackgroundWorkers::FreeWork(work);
  }
  return out;
}

}  // namespace

TEST(Workers, FourItemsRunAtOnceAndTheRestWait) {
  ScriptRunner runner;
  runner.Hold("slow");
  QueueTarget window;
  {
    BackgroundWorkers background(&runner);
    for (int i = 0; i < 6; ++i) background.QueueDelete(window.Handle(), kDeleteDoneMessage, "slow");
    runner.WaitWaiting(4);
    EXPECT_EQ(background.RunningCount(), 4);
    EXPECT_EQ(background.QueuedCount(), 2);
    EXPECT_EQ(background.PendingWakeups(), 2);
    runner.Open();
    auto results = Collect(window, 6);
    for (const auto& r : results) {
      EXPECT_EQ(r.message, kDeleteDoneMessage);
      EXPECT_EQ(r.result, 200);
    }
    EXPECT_EQ(runner.MaxRunning(), 4);
    EXPECT_EQ(background.QueuedCount(), 0);
  }
}

TEST(Workers, ItemsStartInSubmissionOrder) {
  // Three workers held leave one to take the queue item by item.
  ScriptRunner runner;
  runner.Hold("hold");
  QueueTarget window;
  BackgroundWorkers background(&runner);
  for (int i = 0; i < 3; ++i) background.QueueDelete(window.Handle(), kDeleteDoneMessage, "hold");
  runner.WaitWaiting(3);
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    expected.push_back("item" + std::to_string(i));
    background.QueueDelete(window.Handle(), kDeleteDoneMessage, expected.back());
  }
  auto results = Collect(window, expected.size());
  std::vector<std::string> done;
  for (const auto& r : results) done.push_back(r.name);
  EXPECT_EQ(done, expected);
  auto starts = runner.Starts();
  starts.erase(std::remove(starts.begin(), starts.end(), "hold"), starts.end());
  EXPECT_EQ(starts, expected);
  runner.Open();
  Collect(window, 3);
}

TEST(Workers, NegativeResultsAreRetriedUpToFourAttempts) {
  struct Case {
    const char* name;
    std::vector<int> script;
    int result;
    int attempts;
  };
  const Case kCases[] = {
      {"transport-always", {kSocketFailConnect}, kSocketFailConnect, 4},
      {"missing-file", {kStatusNoLocalFile}, kStatusNoLocalFile, 4},
      {"last-of-four-differs", {-4, -7, -13, -12}, -12, 4},
      {"recovers-on-third", {-4, -4, 200}, 200, 3},
      {"not-found-at-once", {404}, 404, 1},
      {"forbidden-at-once", {403}, 403, 1},
      {"server-error-at-once", {500, 200}, 500, 1},
      {"zero-ends-attempts", {0}, 0, 1},
      {"status-after-failure", {-4, 404}, 404, 2},
  };
  ScriptRunner runner;
  for (const auto& c : kCases) runner.Script(c.name, c.script);
  QueueTarget window;
  BackgroundWorkers background(&runner);
  for (const auto& c : kCases) background.QueueDelete(window.Handle(), kDeleteDoneMessage, c.name);
  auto results = Collect(window, std::size(kCases));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(results.begin(), results.end(), [&](const Result& r) { return r.name == c.name; });
    ASSERT_NE(it, results.end());
    EXPECT_EQ(it->result, c.result);
    EXPECT_EQ(it->attempts, c.attempts);
  }
}

// Retries end within a known time whatever each attempt costs: with no time
// for retries, a failing item is attempted once.
TEST(Workers, NoRetryStartsAfterTheRetryTime) {
  ScriptRunner runner;
  runner.Script("stalls", {kSocketTimedOut});
  runner.Script("recovers", {kSocketTimedOut, 200});
  QueueTarget window;
  BackgroundWorkers background(&runner);
  background.SetRetrySeconds(0);
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, "stalls");
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, "recovers");
  for (const Result& r : Collect(window, 2)) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.result, kSocketTimedOut);
    EXPECT_EQ(r.attempts, 1);
  }
}

TEST(Workers, EachOperationPostsItsOwnMessage) {
  ScriptRunner runner;
  QueueTarget window;
  BackgroundWorkers background(&runner);
  background.QueueReadDir(window.Handle(), kListingReadMessage);
  background.QueueGetMeta(window.Handle(), kFoldersLoadedMessage, "folders");
  background.QueuePutMeta(window.Handle(), kFoldersSavedMessage, "folders", "Root\r\n", 1);
  background.QueueImport(window.Handle(), kImportDoneMessage, "/tmp/a.jpg", "Root", 3);
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, "name/Root/a.jpg:00");
  auto results = Collect(window, 5);
  std::multiset<MessageId> messages;
  for (const auto& r : results) messages.insert(r.message);
  EXPECT_EQ(messages, (std::multiset<MessageId>{kImportDoneMessage, kListingReadMessage, kFoldersLoadedMessage, kFoldersSavedMessage,
                                           kDeleteDoneMessage}));
}

TEST(Workers, PutMetaWithoutTextStoresTheEmptyText) {
  ScriptRunner runner;
  QueueTarget window;
  BackgroundWorkers background(&runner);
  background.QueuePutMeta(window.Handle(), kFoldersSavedMessage, "folders", nullptr, 0);
  Collect(window, 1);
  background.QueuePutMeta(window.Handle(), kFoldersSavedMessage, "folders", "Root\r\n", 0);
  Collect(window, 1);
  EXPECT_EQ(runner.Texts(), (std::vector<std::string>{"", "Root\r\n"}));
}

TEST(Workers, CancelDropsOnlyQueuedItemsOfThatWindow) {
  ScriptRunner runner;
  runner.Hold("running");
  QueueTarget mine, other;
  BackgroundWorkers background(&runner);
  for (int i = 0; i < 4; ++i) background.QueueDelete(mine.Handle(), kDeleteDoneMessage, "running");
  runner.WaitWaiting(4);

  EXPECT_EQ(background.CancelForWindow(mine.Handle()), 0) << "nothing of mine is queued yet";
  EXPECT_EQ(background.PendingWakeups(), 0);

  for (int i = 0; i < 5; ++i) {
    background.QueueImport(mine.Handle(), kImportDoneMessage, "/tmp/x.jpg", "Root", 1);
    background.QueueDelete(other.Handle(), kDeleteDoneMessage, "kept" + std::to_string(i));
  }
  EXPECT_EQ(background.CancelForWindow(other.Handle() + 1000), 0);
  EXPECT_EQ(background.QueuedCount(), 10);

  EXPECT_EQ(background.CancelForWindow(mine.Handle()), 5);
  EXPECT_EQ(background.QueuedCount(), 5);
  EXPECT_EQ(background.PendingWakeups(), 5);

  runner.Open();
  // The four running items of the cancelled window still answer.
  auto mineResults = Collect(mine, 4);
  for (const auto& r : mineResults) EXPECT_EQ(r.name, "running");
  auto otherResults = Collect(other, 5);
  std::set<std::string> kept;
  for (const auto& r : otherResults) kept.insert(r.name);
  EXPECT_EQ(kept.size(), 5u);
  QueueTarget::Msg m;
  EXPECT_FALSE(mine.Get(m, 200)) << "a cancelled import ran";
}

TEST(Workers, FiveThousandItemsAllRunAndCancelKeepsTheCountEqualToTheQueue) {
  // A folder of 5,000 files is deleted as 5,000 items: none may be stranded
  // by a limit on pending wake-ups, and cancelling thousands must leave no
  // wake-up without its item (a worker would wake to an empty queue).
  constexpr int kItems = 5000;
  ScriptRunner runner;
  runner.Hold("running");
  QueueTarget cancelled, kept;
  BackgroundWorkers background(&runner);
  for (int i = 0; i < 4; ++i) background.QueueDelete(kept.Handle(), kDeleteDoneMessage, "running");
  runner.WaitWaiting(4);
  for (int i = 0; i < kItems; ++i) {
    background.QueueDelete(cancelled.Handle(), kDeleteDoneMessage, "c" + std::to_string(i));
    background.QueueDelete(kept.Handle(), kDeleteDoneMessage, "k" + std::to_string(i));
  }
  EXPECT_EQ(background.PendingWakeups(), 2 * kItems);
  EXPECT_EQ(background.CancelForWindow(cancelled.Handle()), kItems);
  EXPECT_EQ(background.QueuedCount(), kItems);
  EXPECT_EQ(background.PendingWakeups(), kItems);

  runner.Open();
  auto results = Collect(kept, kItems + 4);
  std::set<std::string> names;
  for (const auto& r : results) names.insert(r.name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kItems + 1));  // k0..k4999 and "running"
  EXPECT_EQ(background.QueuedCount(), 0);
  EXPECT_EQ(background.PendingWakeups(), 0);

  // Still serving after the mass cancel.
  background.QueueDelete(kept.Handle(), kDeleteDoneMessage, "after");
  EXPECT_EQ(Collect(kept, 1).at(0).name, "after");
}

TEST(Workers, CancelWhileWorkersAreRacingForTheQueue) {
  // Submissions and cancels interleave with four free workers; a wake-up
  // count out of step with the queue stops the program on its assertion.
  ScriptRunner runner;
  QueueTarget cancelled, kept;
  BackgroundWorkers background(&runner);
  int keptCount = 0;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 5; ++i) {
      background.QueueDelete(cancelled.Handle(), kDeleteDoneMessage, "c");
      background.QueueDelete(kept.Handle(), kDeleteDoneMessage, "k");
      ++keptCount;
    }
    background.CancelForWindow(cancelled.Handle());
  }
  auto results = Collect(kept, static_cast<std::size_t>(keptCount));
  EXPECT_EQ(results.size(), static_cast<std::size_t>(keptCount));
  // Items of the cancelled window that workers had already claimed still
  // run; wait for them before looking at the count.
  for (int i = 0; i < 6000 && (background.QueuedCount() > 0 || background.RunningCount() > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(background.QueuedCount(), 0);
  EXPECT_EQ(background.PendingWakeups(), 0);
  QueueTarget::Msg m;
  while (cancelled.Get(m, 0)) BackgroundWorkers::FreeWork(WorkItemOf(m.payload));
}

TEST(Workers, NoWindowAndGoneWindowPostNothing) {
  ScriptRunner runner;
  QueueTarget window;
  {
    BackgroundWorkers background(&runner);
    background.QueueDelete(kNoTarget, kDeleteDoneMessage, "nobody");
    {
      QueueTarget gone;
      runner.Hold("late");
      background.QueueDelete(gone.Handle(), kDeleteDoneMessage, "late");
      runner.WaitWaiting(1);
    }  // the window goes while its item runs
    runner.Open();
    background.QueueDelete(window.Handle(), kDeleteDoneMessage, "marker");
    EXPECT_EQ(Collect(window, 1).at(0).name, "marker");
  }  // workers joined: every item has run
  auto starts = runner.Starts();
  EXPECT_NE(std::find(starts.begin(), starts.end(), "nobody"), starts.end());
  EXPECT_NE(std::find(starts.begin(), starts.end(), "late"), starts.end());
  EXPECT_EQ(window.Pending(), 0u);
}

TEST(Workers, OverlongTextIsRefusedWithoutAnAttempt) {
  ScriptRunner runner;
  QueueTarget window;
  BackgroundWorkers background(&runner);
  const std::string longKey(kTextMax + 1, 'k');
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, longKey);
  background.QueueImport(window.Handle(), kImportDoneMessage, "/tmp/" + std::string(kTextMax, 'p'), "Root", 1);
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, std::string(kTextMax, 'k'));
  auto results = Collect(window, 3);
  int refused = 0;
  for (const auto& r : results) {
    if (r.result == kStatusTextTooLong) {
      ++refused;
      EXPECT_EQ(r.attempts, 0);
    } else {
      EXPECT_EQ(r.name.size(), kTextMax);
      EXPECT_EQ(r.result, 200);
    }
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(runner.Starts().size(), 1u);
}

// ---- The real file manager, no server ---------------------------------------

namespace {

// A loopback port nothing listens on: bound, then closed again.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class BackManFileMan : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = ClosedLoopbackPort();
    ASSERT_GT(port, 0);
    S3Endpoint endpoint;
    endpoint.https = false;
    endpoint.hostPort = "127.0.0.1:" + std::to_string(port);
    SetDefaultS3Endpoint(endpoint);
    // The workers' own attempts are under test, not the request's retries.
    SetS3RetryPolicy(S3RetryPolicy{5, 1, 1000});
    ASSERT_EQ(fileManager.SetAccount("nobucket", "id", "secret"), 200);
    background.SetFiles(&fileManager);
  }
  void TearDown() override { SetS3RetryPolicy(S3RetryPolicy{}); }

  FileManager fileManager;
  BackgroundWorkers background;
  QueueTarget window;
};

}  // namespace

TEST_F(BackManFileMan, TransportAndLocalFailuresAreAttemptedFourTimes) {
  background.QueueReadDir(window.Handle(), kListingReadMessage);
  background.QueueGetMeta(window.Handle(), kFoldersLoadedMessage, "folders");
  background.QueuePutMeta(window.Handle(), kFoldersSavedMessage, "folders", nullptr, 0);
  background.QueueImport(window.Handle(), kImportDoneMessage, "/nonexistent/dir/picture.jpg", "Root", 1);
  background.QueueDelete(window.Handle(), kDeleteDoneMessage, "name/Root/a.jpg:0123");
  const std::map<MessageId, int> expected = {
      {kListingReadMessage, kSocketFailConnect},  {kFoldersLoadedMessage, kSocketFailConnect},
      {kFoldersSavedMessage, kSocketFailConnect}, {kImportDoneMessage, kStatusNoLocalFile},
      {kDeleteDoneMessage, kSocketFailConnect},
  };
  auto results = Collect(window, expected.size());
  for (const auto& r : results) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(r.result, expected.at(r.message));
    EXPECT_EQ(r.attempts, kWorkAttempts);
    EXPECT_TRUE(r.data.empty());
  }
  // Still serving after four failures of each kind.
  background.QueueReadDir(window.Handle(), kListingReadMessage);
  EXPECT_EQ(Collect(window, 1).at(0).result, kSocketFailConnect);
}

// A refusal carries the service's code from the refusing response's own
// error body; a code that is not a plain word is dropped, not printed.
TEST(BackManServiceCodes, RefusalsCarryTheCodeOfTheirOwnResponse) {
  // One answer per request: the request layer's retries of a 503 are not
  // what this test is about.
  SetS3RetryPolicy(S3RetryPolicy{1, 1, 1000});
  const std::string picture = PrivateTempPath("refused.jpg");
  std::ofstream(picture) << "jpeg";
  struct Case {
    const char* name;
    std::string body;
    const char* code;
  } cases[] = {
      {"error document", "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code><Message>Reduce</Message></Error>",
       "SlowDown"},
      {"code with control characters", "<Error><Code>Slow\x1b]0;title\x07Down</Code></Error>", ""},
      {"no error document", "<html>busy</html>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = "HTTP/1.1 503 Slow Down\r\nContent-Length: " + std::to_string(c.body.size()) +
                               "\r\n\r\n" + c.body;
    ScriptedPeer peer(
        [&](PeerConn& conn) {
          conn.ReadRequest();
          conn.Write(answer);
        },
        2);
    S3Endpoint endpoint;
    endpoint.https = false;
    endpoint.hostPort = "127.0.0.1:" + std::to_string(peer.Port());
    SetDefaultS3Endpoint(endpoint);
    FileManager fileManager;
    ASSERT_EQ(fileManager.SetAccount("pics", "id", "secret"), 200);
    BackgroundWorkers background;
    background.SetFiles(&fileManager);
    QueueTarget window;
    background.QueueImport(window.Handle(), kImportDoneMessage, picture, "Root", 0);
    background.QueueDelete(window.Handle(), kDeleteDoneMessage, "name/Root/a.jpg:0123");
    for (const Result& r : Collect(window, 2)) {
      EXPECT_EQ(r.result, 503);
      EXPECT_EQ(r.serviceCode, c.code);
    }
  }
  SetS3RetryPolicy(S3RetryPolicy{});
}
