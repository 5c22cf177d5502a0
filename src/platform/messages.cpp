#include "messages.h"

#include <chrono>
#include <unordered_map>

namespace {

// Targets are reached only through the registry, and only while its lock is
// held: Deliver never blocks, and a target unregisters (taking the lock)
// before it is destroyed, so no thread can hold a pointer to a dead target.
// A sender waits on its SendState after the lock is released.
struct Registry {
  std::mutex mu;
  std::unordered_map<TargetId, MessageTarget*> targets;
  TargetId next = 1;
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: threads may post during exit
  return *r;
}

}  // namespace

void SendState::Finish(MessageResult result) {
  std::lock_guard lock(mu_);
  if (done_) return;
  result_ = result;
  done_ = true;
  cv_.notify_all();
}

MessageResult SendState::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
  return result_;
}

MessageTarget::MessageTarget() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  handle_ = r.next++;
  r.targets.emplace(handle_, this);
}

MessageTarget::~MessageTarget() { Unregister(); }

void MessageTarget::Unregister() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.targets.erase(handle_);
}

bool PostTo(TargetId target, MessageId msg, MessageParam param, MessagePayload payload) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.targets.find(target);
  if (it == r.targets.end()) return false;
  return it->second->Deliver(msg, param, payload, nullptr);
}

MessageResult SendTo(TargetId target, MessageId msg, MessageParam param, MessagePayload payload) {
  Registry& r = Reg();
  auto state = std::make_shared<SendState>();
  MessageTarget* direct = nullptr;
  {
    std::lock_guard lock(r.mu);
    auto it = r.targets.find(target);
    if (it == r.targets.end()) return 0;
    if (it->second->IsOwnerThread()) {
      // Only the owner thread destroys its target, and that is us.
      direct = it->second;
    } else if (!it->second->Deliver(msg, param, payload, state)) {
      return 0;
    }
  }
  if (direct) return direct->Dispatch(msg, param, payload);
  return state->Wait();
}

bool TargetAlive(TargetId target) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.targets.count(target) != 0;
}

QueueTarget::~QueueTarget() {
  Unregister();
  std::lock_guard lock(mu_);
  for (auto& state : unanswered_) state->Finish(0);
}

bool QueueTarget::Deliver(MessageId msg, MessageParam param, MessagePayload payload, std::shared_ptr<SendState> sent) {
  std::lock_guard lock(mu_);
  bool isSent = sent != nullptr;
  if (isSent) unanswered_.push_back(sent);
  queue_.push_back(Msg{msg, param, payload, isSent, std::move(sent)});
  cv_.notify_all();
  return true;
}

bool QueueTarget::Get(Msg& out, int timeoutMs) {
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

void QueueTarget::Reply(const Msg& m, MessageResult result) {
  if (!m.state) return;
  m.state->Finish(result);
  std::lock_guard lock(mu_);
  std::erase(unanswered_, m.state);
}

std::size_t QueueTarget::Pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}
