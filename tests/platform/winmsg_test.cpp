/*
 * Tests queue targets addressed by HWND and the semaphore from sync.h. PostMessageA appends to the
 * target's queue and returns at once. SendMessageA blocks until Reply answers it or the target is
 * destroyed. Get hands messages out in posting order and returns false immediately with a zero
 * wait when the queue is empty.
 */
#include "winmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sync.h"

TEST(WinMsg, PostReachesQueueInOrder) {
  TQueueTarget q;
  ASSERT_TRUE(PostMessageA(q.Handle(), 1128, 1, 2));
  ASSERT_TRUE(PostMessageA(q.Handle(), 1129, 3, 4));
  TQueueTarget::Msg m;
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.msg, 1128u);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, 2);
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.msg, 1129u);
  EXPECT_FALSE(q.Get(m, 0));
}

TEST(WinMsg, PostToGoneTargetFails) {
  HWND h;
  {
    TQueueTarget q;
    h = q.Handle();
    EXPECT_TRUE(IsWindow(h));
  }
  EXPECT_FALSE(IsWindow(h));
  // Once the target is destroyed its handle is dead: posting fails and sending returns 0. Handles
  // 0 and -1 are refused as well.
  EXPECT_FALSE(PostMessageA(h, 1128, 0, 0));
  EXPECT_EQ(SendMessageA(h, 1125, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(0, 1128, 0, 0));
  EXPECT_FALSE(PostMessageA(-1, 1128, 0, 0));
}

TEST(WinMsg, SendWaitsUntilReplied) {
  TQueueTarget q;
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessageA(q.Handle(), 1125, 7, 8);
    returned = true;
  });
  TQueueTarget::Msg m;
  ASSERT_TRUE(q.Get(m, 5000));
  EXPECT_TRUE(m.sent);
  EXPECT_EQ(m.msg, 1125u);
  EXPECT_FALSE(returned.load());
  q.Reply(m, 42);
  sender.join();
  EXPECT_EQ(result, 42);
}

TEST(WinMsg, DestroyingTargetReleasesWaitingSender) {
  auto q = std::make_unique<TQueueTarget>();
  HWND h = q->Handle();
  std::thread sender([&] { SendMessageA(h, 1125, 0, 0); });
  TQueueTarget::Msg m;
  ASSERT_TRUE(q->Get(m, 5000));
  // The sender is still blocked inside SendMessageA here; destruction must wake it, or join would
  // hang.
  q.reset();  // must not hang on the sender
  sender.join();
}

TEST(Semaphore, CountsBeyondAnyCap) {
  TSemaphore s;
  // One release of 5000 must yield exactly 5000 successful waits, then none.
  s.Release(5000);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(s.TryWait());
  EXPECT_FALSE(s.TryWait());
  EXPECT_FALSE(s.Wait(1));
}
