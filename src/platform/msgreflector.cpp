#include "msgreflector.h"

void TMsgReflector::AddTarget(HWND window, UINT message) {
  std::lock_guard guard(lock_);
  registrations_.push_front(Registration{window, message});
}

int TMsgReflector::Reflect(UINT message, WPARAM wParam, LPARAM lParam) {
  // Posting never blocks, so holding the lock across the walk cannot deadlock
  // with a window thread that reflects while handling a message.
  std::lock_guard guard(lock_);
  int accepted = 0;
  for (const Registration& r : registrations_) {
    if (r.message != message) continue;
    if (PostMessageA(r.window, message, wParam, lParam)) ++accepted;
  }
  return accepted;
}
