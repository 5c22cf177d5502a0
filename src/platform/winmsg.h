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
#include <vector>

using HWND = std::intptr_t;  // 0 = no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// What a sender blocked in SendMessageA waits on. The target finishes it when
// the message has been handled, or with 0 when the message is dropped (the
// target goes away first). Shared, so it outlives whichever side ends first.
class TSendState {
 public:
  void Finish(LRESULT result);
  LRESULT Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  LRESULT result_ = 0;
};

// A receiver of window messages. Subclasses decide where messages are handled
// (a Qt widget's GUI thread, a test's queue). Registering gives the handle;
// destruction revokes it, after which posts and sends to it fail.
class TMsgTarget {
 public:
  TMsgTarget();
  virtual ~TMsgTarget();
  TMsgTarget(const TMsgTarget&) = delete;
  TMsgTarget& operator=(const TMsgTarget&) = delete;

  HWND Handle() const { return handle_; }

  // Queues the message without blocking; `sent` is null for a posted message,
  // otherwise the target must Finish it once handled or dropped. Called with
  // the registry locked, so the target cannot be destroyed meanwhile.
  virtual bool Deliver(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendState> sent) = 0;

  // True when the calling thread is the one that handles this target's
  // messages; a send from there is handled at once by Dispatch (waiting for
  // itself would deadlock).
  virtual bool IsOwnerThread() const { return false; }
  virtual LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }

 protected:
  // Revokes the handle. Subclasses call it first thing in their destructor,
  // before their queue goes, so nothing is delivered to a half-destroyed
  // object; the base destructor calls it again harmlessly.
  void Unregister();

 private:
  HWND handle_;
};

// Posts to the target named by hWnd. Returns false when hWnd names no live
// target or the target refused the message.
bool PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends to the target named by hWnd and waits until it is handled; 0 when
// hWnd names no live target or the target went away before handling it.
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
    std::shared_ptr<TSendState> state;  // set for a sent message
  };

  TQueueTarget() = default;
  ~TQueueTarget() override;

  bool Deliver(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendState> sent) override;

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
  // Sent messages not yet replied to, queued or taken: their senders are
  // released when the queue goes away.
  std::vector<std::shared_ptr<TSendState>> unanswered_;
};
