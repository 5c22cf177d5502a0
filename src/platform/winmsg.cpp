#include "winmsg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <unordered_map>

namespace {

// Targets stay reachable through the registry only while registered; the
// shared lock is held across a Post so a target cannot be destroyed under it.
// Send drops the lock before waiting (the receiver may need to post while
// handling), so targets that accept Send unregister first in their destructor.
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<HWND, TMsgTarget*> targets;
  HWND next = 1;
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: threads may post during exit
  return *r;
}

}  // namespace

TMsgTarget::TMsgTarget() {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  handle_ = r.next++;
  r.targets.emplace(handle_, this);
}

TMsgTarget::~TMsgTarget() { Unregister(); }

void TMsgTarget::Unregister() {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  r.targets.erase(handle_);
}

bool PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Registry& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.targets.find(hWnd);
  if (it == r.targets.end()) return false;
  return it->second->Post(msg, wParam, lParam);
}

LRESULT SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Registry& r = Reg();
  TMsgTarget* target = nullptr;
  {
    std::shared_lock lock(r.mu);
    auto it = r.targets.find(hWnd);
    if (it == r.targets.end()) return 0;
    target = it->second;
  }
  return target->Send(msg, wParam, lParam);
}

bool IsWindow(HWND hWnd) {
  Registry& r = Reg();
  std::shared_lock lock(r.mu);
  return r.targets.count(hWnd) != 0;
}

TQueueTarget::~TQueueTarget() {
  Unregister();
  std::unique_lock lock(mu_);
  closing_ = true;
  for (auto& w : waiters_) w->done = true;
  cv_.notify_all();
  // Senders woken here still touch our members on their way out of Send.
  cv_.wait(lock, [&] { return waiters_.empty(); });
}

bool TQueueTarget::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  queue_.push_back(Msg{msg, wParam, lParam, false, 0});
  cv_.notify_all();
  return true;
}

LRESULT TQueueTarget::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::unique_lock lock(mu_);
  if (closing_) return 0;
  auto w = std::make_shared<Waiter>();
  w->id = nextId_++;
  waiters_.push_back(w);
  queue_.push_back(Msg{msg, wParam, lParam, true, w->id});
  cv_.notify_all();
  cv_.wait(lock, [&] { return w->done; });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
  cv_.notify_all();
  return w->result;
}

bool TQueueTarget::Get(Msg& out, int timeoutMs) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty(); };
  if (timeoutMs < 0) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  out = queue_.front();
  queue_.pop_front();
  return true;
}

void TQueueTarget::Reply(const Msg& m, LRESULT result) {
  if (!m.sent) return;
  std::lock_guard lock(mu_);
  for (auto& w : waiters_) {
    if (w->id == m.id) {
      w->result = result;
      w->done = true;
      cv_.notify_all();
      return;
    }
  }
}

std::size_t TQueueTarget::Pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}
