#include "winmsg.h"

#include <chrono>
#include <unordered_map>

namespace {

// Targets are reached only through the registry, and only while its lock is
// held: Deliver never blocks, and a target unregisters (taking the lock)
// before it is destroyed, so no thread can hold a pointer to a dead target.
// A sender waits on its TSendState after the lock is released.
struct Registry {
  std::mutex mu;
  std::unordered_map<HWND, TMsgTarget*> targets;
  HWND next = 1;
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: threads may post during exit
  return *r;
}

}  // namespace

void TSendState::Finish(LRESULT result) {
  std::lock_guard lock(mu_);
  if (done_) return;
  result_ = result;
  done_ = true;
  cv_.notify_all();
}

LRESULT TSendState::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
  return result_;
}

TMsgTarget::TMsgTarget() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  handle_ = r.next++;
  r.targets.emplace(handle_, this);
}

TMsgTarget::~TMsgTarget() { Unregister(); }

void TMsgTarget::Unregister() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.targets.erase(handle_);
}

bool PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.targets.find(hWnd);
  if (it == r.targets.end()) return false;
  return it->second->Deliver(msg, wParam, lParam, nullptr);
}

LRESULT SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Registry& r = Reg();
  auto state = std::make_shared<TSendState>();
  TMsgTarget* direct = nullptr;
  {
    std::lock_guard lock(r.mu);
    auto it = r.targets.find(hWnd);
    if (it == r.targets.end()) return 0;
    if (it->second->IsOwnerThread()) {
      // Only the owner thread destroys its target, and that is us.
      direct = it->second;
    } else if (!it->second->Deliver(msg, wParam, lParam, state)) {
      return 0;
    }
  }
  if (direct) return direct->Dispatch(msg, wParam, lParam);
  return state->Wait();
}

bool IsWindow(HWND hWnd) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.targets.count(hWnd) != 0;
}

TQueueTarget::~TQueueTarget() {
  Unregister();
  std::lock_guard lock(mu_);
  for (auto& state : unanswered_) state->Finish(0);
}

bool TQueueTarget::Deliver(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendState> sent) {
  std::lock_guard lock(mu_);
  bool isSent = sent != nullptr;
  if (isSent) unanswered_.push_back(sent);
  queue_.push_back(Msg{msg, wParam, lParam, isSent, std::move(sent)});
  cv_.notify_all();
  return true;
}

bool TQueueTarget::Get(Msg& out, int timeoutMs) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty(); };
  if (timeoutMs < 0) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void TQueueTarget::Reply(const Msg& m, LRESULT result) {
  if (!m.state) return;
  m.state->Finish(result);
  std::lock_guard lock(mu_);
  std::erase(unanswered_, m.state);
}

std::size_t TQueueTarget::Pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}
