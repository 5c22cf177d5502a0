#include "messagereflector.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Drains every message currently queued at q.
std::vector<QueueTarget::Msg> Drain(QueueTarget& q) {
  std::vector<QueueTarget::Msg> out;
  QueueTarget::Msg m;
  while (q.Get(m, 0)) out.push_back(m);
  return out;
}

}  // namespace

TEST(MsgReflector, DeliversOnlyToWindowsRegisteredForTheNumber) {
  MessageReflector r;
  QueueTarget dirA, dirB, log;
  r.AddTarget(dirA.Handle(), 1127);
  r.AddTarget(dirB.Handle(), 1127);
  r.AddTarget(log.Handle(), 1128);

  EXPECT_EQ(r.Reflect(1127, 0, 0), 2);
  EXPECT_EQ(r.Reflect(1128, 5, 6), 1);
  EXPECT_EQ(r.Reflect(1130, 0, 0), 0);  // nobody registered

  auto a = Drain(dirA), b = Drain(dirB), l = Drain(log);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].msg, 1127u);
  EXPECT_EQ(b[0].msg, 1127u);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].msg, 1128u);
  EXPECT_EQ(l[0].param, 5u);
  EXPECT_EQ(l[0].payload, 6);
}

TEST(MsgReflector, DuplicateRegistrationDeliversTwice) {
  MessageReflector r;
  QueueTarget q;
  r.AddTarget(q.Handle(), 1127);
  r.AddTarget(q.Handle(), 1127);
  EXPECT_EQ(r.Reflect(1127, 0, 0), 2);
  EXPECT_EQ(Drain(q).size(), 2u);
}

TEST(MsgReflector, GoneWindowIsSkippedAndOthersStillReceive) {
  MessageReflector r;
  QueueTarget live;
  r.AddTarget(live.Handle(), 1128);
  {
    QueueTarget gone;
    r.AddTarget(gone.Handle(), 1128);
  }
  // The gone window was registered last, so it comes first in the walk; its
  // failure must not stop the walk nor count as delivered.
  EXPECT_EQ(r.Reflect(1128, 0, 42), 1);
  auto got = Drain(live);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, 42);
}

TEST(MsgReflector, ConcurrentReflectAndRegisterLoseNothing) {
  MessageReflector r;
  QueueTarget q;
  r.AddTarget(q.Handle(), 1127);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) r.Reflect(1127, t, i);
    });
  // Registrations for other numbers arrive while the walks run.
  std::vector<std::unique_ptr<QueueTarget>> others;
  for (int i = 0; i < 50; ++i) {
    others.push_back(std::make_unique<QueueTarget>());
    r.AddTarget(others.back()->Handle(), 1128);
  }
  for (auto& th : threads) th.join();

  // Every thread's messages arrive, and each thread's in the order it sent.
  std::vector<int> next(kThreads, 0);
  for (const auto& m : Drain(q)) {
    ASSERT_LT(m.param, static_cast<MessageParam>(kThreads));
    EXPECT_EQ(m.payload, next[m.param]);
    ++next[m.param];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  for (auto& o : others) EXPECT_EQ(o->Pending(), 0u);
}
