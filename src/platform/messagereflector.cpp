#include "messagereflector.h"

void MessageReflector::AddTarget(TargetId window, MessageId message) {
  std::lock_guard guard(lock_);
  registrations_.push_front(Registration{window, message});
}

int MessageReflector::Reflect(MessageId message, MessageParam param, MessagePayload payload) {
  // Posting never blocks, so holding the lock across the walk cannot deadlock
  // with a window thread that reflects while handling a message.
  std::lock_guard guard(lock_);
  int accepted = 0;
  for (const Registration& r : registrations_) {
    if (r.message != message) continue;
    if (PostTo(r.window, message, param, payload)) ++accepted;
  }
  return accepted;
}
