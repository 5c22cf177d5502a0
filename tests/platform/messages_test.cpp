/*
 * Checks the messaging layer: PostTo queues messages in order, and posts or sends to a destroyed
 * or invalid target fail. SendTo blocks until the target replies, and destroying a target frees a
 * waiting sender. Semaphore counts well past small limits.
 */
#include "messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sync.h"

TEST(WinMsg, PostReachesQueueInOrder) {
  QueueTarget q;
  ASSERT_TRUE(PostTo(q.Handle(), 1128, 1, 2));
  ASSERT_TRUE(PostTo(q.Handle(), 1129, 3, 4));
  QueueTarget::Msg m;
  // A wait of 0 returns at once; the false result after two gets shows the queue is then empty.
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.msg, 1128u);
  EXPECT_EQ(m.param, 1u);
  EXPECT_EQ(m.payload, 2);
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.msg, 1129u);
  EXPECT_FALSE(q.Get(m, 0));
}

TEST(WinMsg, PostToGoneTargetFails) {
  TargetId h;
  {
    QueueTarget q;
    h = q.Handle();
    EXPECT_TRUE(TargetAlive(h));
  }
  EXPECT_FALSE(TargetAlive(h));
  EXPECT_FALSE(PostTo(h, 1128, 0, 0));
  // SendTo signals failure with a result of 0. Neither 0 nor -1 is accepted as a target.
  EXPECT_EQ(SendTo(h, 1125, 0, 0), 0);
  EXPECT_FALSE(PostTo(0, 1128, 0, 0));
  EXPECT_FALSE(PostTo(-1, 1128, 0, 0));
}

TEST(WinMsg, SendWaitsUntilReplied) {
  QueueTarget q;
  std::atomic<bool> returned{false};
  MessageResult result = 0;
  std::thread sender([&] {
    result = SendTo(q.Handle(), 1125, 7, 8);
    returned = true;
  });
  QueueTarget::Msg m;
  ASSERT_TRUE(q.Get(m, 5000));
  EXPECT_TRUE(m.sent);
  EXPECT_EQ(m.msg, 1125u);
  // returned still being false shows SendTo is blocked until Reply, whose value becomes SendTo's
  // result.
  EXPECT_FALSE(returned.load());
  q.Reply(m, 42);
  sender.join();
  EXPECT_EQ(result, 42);
}

TEST(WinMsg, DestroyingTargetReleasesWaitingSender) {
  auto q = std::make_unique<QueueTarget>();
  TargetId h = q->Handle();
  std::thread sender([&] { SendTo(h, 1125, 0, 0); });
  QueueTarget::Msg m;
  ASSERT_TRUE(q->Get(m, 5000));
  q.reset();  // must not hang on the sender
  sender.join();
}

TEST(Semaphore, CountsBeyondAnyCap) {
  Semaphore s;
  // 5000 releases must each allow one TryWait, after which TryWait and a short timed Wait both
  // fail.
  s.Release(5000);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(s.TryWait());
  EXPECT_FALSE(s.TryWait());
  EXPECT_FALSE(s.Wait(1));
}
