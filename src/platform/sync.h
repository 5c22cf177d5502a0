// A counting semaphore without a count cap, for the worker and decode threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Semaphore {
 public:
  explicit Semaphore(std::int64_t initial = 0) : count_(initial) {}

  void Release(std::int64_t n = 1) {
    {
      std::lock_guard lock(mu_);
      count_ += n;
    }
    if (n == 1) cv_.notify_one(); else cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
  }

  // False when the time ran out before a count was available.
  bool Wait(int timeoutMs) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ > 0; }))
      return false;
    --count_;
    return true;
  }

  // Takes one count if available without waiting.
  bool TryWait() {
    std::lock_guard lock(mu_);
    if (count_ <= 0) return false;
    --count_;
    return true;
  }

  std::int64_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_;
};
