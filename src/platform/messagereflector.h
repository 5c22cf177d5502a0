// Fan-out of window messages to every window that asked for them.
//
// Code that knows no windows (the repository's log, the listing cache's change
// notice) runs on any thread; windows register once for a message number and
// the reflector posts each reflected message to all of them.
#pragma once

#include <deque>
#include <mutex>

#include "messages.h"

class MessageReflector {
 public:
  MessageReflector() = default;
  MessageReflector(const MessageReflector&) = delete;
  MessageReflector& operator=(const MessageReflector&) = delete;

  // Registers window for message. Registrations are never dropped; adding the
  // same pair twice delivers each reflected message twice.
  void AddTarget(TargetId window, MessageId message);

  // Posts (message, param, payload) to every window registered for message,
  // most recent registration first. A failed post (window gone) is skipped.
  // Returns how many posts were accepted, so that a sender whose payload owns a
  // heap block can free it when nobody took it.
  int Reflect(MessageId message, MessageParam param, MessagePayload payload);

 private:
  struct Registration {
    TargetId window;
    MessageId message;
  };
  std::mutex lock_;
  std::deque<Registration> registrations_;  // most recent first
};
