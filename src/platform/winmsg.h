// Window handles and window messages between threads.
//
// A window handle names a message target. Handles are numbers looked up in a
// registry, never pointers, so a post to a window that has gone away fails
// cleanly instead of touching freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

using HWND = std::intptr_t;  // 0 = no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A receiver of window messages. Subclasses decide where messages are handled
// (a Qt widget's GUI thread, a test's queue). Registering gives the handle;
// destruction revokes it, after which posts to it fail.
class TMsgTarget {
 public:
  TMsgTarget();
  virtual ~TMsgTarget();
  TMsgTarget(const TMsgTarget&) = delete;
  TMsgTarget& operator=(const TMsgTarget&) = delete;

  HWND Handle() const { return handle_; }

  // Queues the message for later handling; false when it cannot be queued.
  virtual bool Post(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Handles the message and returns its result, waiting until it is handled.
  virtual LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  // Subclasses whose queue outlives a concurrent Send call this first thing in
  // their destructor so no sender can reach them while they tear down.
  void Unregister();

 private:
  HWND handle_;
};

// Posts to the target named by hWnd. Returns false when hWnd names no live
// target or the target refused the message.
bool PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends to the target named by hWnd and waits until it is handled; 0 when
// hWnd names no live target.
LRESULT SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(HWND hWnd);

// A target backed by a plain queue: tests and the command-line tool take
// messages from it on their own thread. A sent message blocks its sender
// until the consumer calls Reply (or the queue is destroyed).
class TQueueTarget : public TMsgTarget {
 public:
  struct Msg {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool sent = false;
    std::uint64_t id = 0;  // identifies a sent message for Reply
  };

  TQueueTarget() = default;
  ~TQueueTarget() override;

  bool Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Takes the oldest message, waiting up to timeoutMs (negative: forever).
  // False on time-out.
  bool Get(Msg& out, int timeoutMs = -1);
  // Releases the sender of a sent message with this result. Harmless for a
  // posted one.
  void Reply(const Msg& m, LRESULT result = 0);
  std::size_t Pending();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Msg> queue_;
  std::uint64_t nextId_ = 1;
  struct Waiter {
    std::uint64_t id;
    bool done = false;
    LRESULT result = 0;
  };
  std::deque<std::shared_ptr<Waiter>> waiters_;
  bool closing_ = false;
};
