/*
 * Checks how QtMessageTarget delivers calls to its handler: PostTo queues a call and returns at
 * once, and the handler runs on the GUI thread in posting order only when events are processed.
 * SendTo from a worker blocks until the handler's result comes back, while on the GUI thread it
 * calls the handler directly. A destroyed target frees a blocked sender with 0 and refuses later
 * posts.
 */
#include "qtmessagetarget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Seen {
  MessageId msg;
  MessageParam w;
  MessagePayload l;
  bool onGuiThread;
};

TEST(QtMsgTarget, PostedMessagesRunOnGuiThreadInOrder) {
  std::vector<Seen> seen;
  QtMessageTarget target([&](MessageId m, MessageParam w, MessagePayload l) {
    seen.push_back({m, w, l, QThread::currentThread() == qApp->thread()});
    return MessageResult(0);
  });
  // The handle is copied into the worker, so the posts come from a thread other than the GUI
  // thread.
  std::thread worker([h = target.Handle()] {
    EXPECT_TRUE(PostTo(h, 1129, 404, 7));
    EXPECT_TRUE(PostTo(h, 1132, 200, 8));
  });
  worker.join();
  EXPECT_TRUE(seen.empty());  // nothing runs until the GUI thread takes events
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].msg, 1129u);
  EXPECT_EQ(seen[0].w, 404u);
  EXPECT_EQ(seen[0].l, 7);
  EXPECT_EQ(seen[1].msg, 1132u);
  EXPECT_TRUE(seen[0].onGuiThread && seen[1].onGuiThread);
}

TEST(QtMsgTarget, SendFromWorkerWaitsForHandler) {
  std::atomic<bool> handled{false};
  QtMessageTarget target([&](MessageId m, MessageParam, MessagePayload l) {
    handled = true;
    return MessageResult(l * 2);
  });
  std::atomic<MessageResult> result{-1};
  std::atomic<bool> returned{false};
  std::thread worker([&, h = target.Handle()] {
    result = SendTo(h, 1125, 0, 21);
    returned = true;
  });
  // Gives the worker time to reach SendTo and block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);  // the sender is still blocked: nothing handled yet
  // The QTRY macro processes events while polling, which is what lets the handler run and free the
  // worker.
  QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
  worker.join();
  EXPECT_TRUE(handled);
  // The handler doubles the payload: 21 becomes 42.
  EXPECT_EQ(result, 42);
}

TEST(QtMsgTarget, SendOnGuiThreadRunsAtOnce) {
  int calls = 0;
  QtMessageTarget target([&](MessageId, MessageParam, MessagePayload) { return MessageResult(++calls); });
  // The handler runs inside SendTo, so its result, 1, is returned immediately.
  EXPECT_EQ(SendTo(target.Handle(), 1125, 0, 1), 1);
  EXPECT_EQ(calls, 1);
}

TEST(QtMsgTarget, GoneTargetRefusesPostsAndReleasesSender) {
  auto* target = new QtMessageTarget([](MessageId, MessageParam, MessagePayload) { return MessageResult(5); });
  const TargetId h = target->Handle();
  std::atomic<bool> returned{false};
  std::atomic<MessageResult> result{-1};
  std::thread worker([&] {
    result = SendTo(h, 1125, 0, 1);
    returned = true;
  });
  // Wait until the send is queued, then destroy without handling it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  delete target;
  worker.join();
  EXPECT_TRUE(returned);
  // The sender gets 0, not the handler's 5, since the queued send was never handled.
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(PostTo(h, 1128, 0, 0));
  EXPECT_FALSE(TargetAlive(h));
}

}  // namespace
