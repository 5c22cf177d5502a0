// Messages between threads, addressed to message targets.
//
// A TargetId names a message target. Ids are numbers looked up in a
// registry, never pointers, so a post to a target that has gone away fails
// cleanly instead of touching freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

using TargetId = std::intptr_t;  // 0 = no window
using MessageId = std::uint32_t;
using MessageParam = std::uintptr_t;
using MessagePayload = std::intptr_t;
using MessageResult = std::intptr_t;

// What a sender blocked in SendTo waits on. The target finishes it when
// the message has been handled, or with 0 when the message is dropped (the
// target goes away first). Shared, so it outlives whichever side ends first.
class SendState {
 public:
  void Finish(MessageResult result);
  MessageResult Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  MessageResult result_ = 0;
};

// A receiver of window messages. Subclasses decide where messages are handled
// (a Qt widget's GUI thread, a test's queue). Registering gives the handle;
// destruction revokes it, after which posts and sends to it fail.
class MessageTarget {
 public:
  MessageTarget();
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  TargetId Handle() const { return handle_; }

  // Queues the message without blocking; `sent` is null for a posted message,
  // otherwise the target must Finish it once handled or dropped. Called with
  // the registry locked, so the target cannot be destroyed meanwhile.
  virtual bool Deliver(MessageId msg, MessageParam param, MessagePayload payload, std::shared_ptr<SendState> sent) = 0;

  // True when the calling thread is the one that handles this target's
  // messages; a send from there is handled at once by Dispatch (waiting for
  // itself would deadlock).
  virtual bool IsOwnerThread() const { return false; }
  virtual MessageResult Dispatch(MessageId msg, MessageParam param, MessagePayload payload) { return 0; }

 protected:
  // Revokes the handle. Subclasses call it first thing in their destructor,
  // before their queue goes, so nothing is delivered to a half-destroyed
  // object; the base destructor calls it again harmlessly.
  void Unregister();

 private:
  TargetId handle_;
};

// Posts to the target named by target. Returns false when target names no live
// target or the target refused the message.
bool PostTo(TargetId target, MessageId msg, MessageParam param, MessagePayload payload);
// Sends to the target named by target and waits until it is handled; 0 when
// target names no live target or the target went away before handling it.
MessageResult SendTo(TargetId target, MessageId msg, MessageParam param, MessagePayload payload);
bool TargetAlive(TargetId target);

// A target backed by a plain queue: tests and the command-line tool take
// messages from it on their own thread. A sent message blocks its sender
// until the consumer calls Reply (or the queue is destroyed).
class QueueTarget : public MessageTarget {
 public:
  struct Msg {
    MessageId msg = 0;
    MessageParam param = 0;
    MessagePayload payload = 0;
    bool sent = false;
    std::shared_ptr<SendState> state;  // set for a sent message
  };

  QueueTarget() = default;
  ~QueueTarget() override;

  bool Deliver(MessageId msg, MessageParam param, MessagePayload payload, std::shared_ptr<SendState> sent) override;

  // Takes the oldest message, waiting up to timeoutMs (negative: forever).
  // False on time-out.
  bool Get(Msg& out, int timeoutMs = -1);
  // Releases the sender of a sent message with this result. Harmless for a
  // posted one.
  void Reply(const Msg& m, MessageResult result = 0);
  std::size_t Pending();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Msg> queue_;
  // Sent messages not yet replied to, queued or taken: their senders are
  // released when the queue goes away.
  std::vector<std::shared_ptr<SendState>> unanswered_;
};
