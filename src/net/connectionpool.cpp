#include "connectionpool.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
  std::mutex lock;  // guards the three below; the owning thread and the sweeper
  std::string key;
  std::unique_ptr<Socket> socket;
  Clock::time_point since;
};

std::mutex gRegistryLock;  // guards gSlots
// Never destroyed: the sweeper and exiting threads may still look at it
// while static destructors run.
auto* const gSlots = new std::set<Slot*>;
std::once_flag gSweeperOnce;

// Closes idle connections that outlived their time, so that a thread that
// has gone quiet does not hold a connection the server dropped long ago.
void Sweep() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::lock_guard registry(gRegistryLock);
    const auto now = Clock::now();
    for (Slot* slot : *gSlots) {
      std::unique_lock lock(slot->lock, std::try_to_lock);
      if (lock && slot->socket && now - slot->since >= std::chrono::seconds(kIdleConnectionSeconds)) {
        slot->socket.reset();
        slot->key.clear();
      }
    }
  }
}

// The calling thread's slot, registered on first use and removed (closing
// its connection) when the thread ends.
class ThreadSlot {
 public:
  ~ThreadSlot() {
    if (slot_ == nullptr) return;
    {
      std::lock_guard registry(gRegistryLock);
      gSlots->erase(slot_);
    }
    delete slot_;
  }
  Slot& Get() {
    if (slot_ == nullptr) {
      slot_ = new Slot;
      std::lock_guard registry(gRegistryLock);
      gSlots->insert(slot_);
      std::call_once(gSweeperOnce, [] { std::thread(Sweep).detach(); });
    }
    return *slot_;
  }

 private:
  Slot* slot_ = nullptr;
};

thread_local ThreadSlot tSlot;

}  // namespace

std::string ConnectionKey(bool tls, const std::string& host, int port, const TlsOptions& options) {
  std::string key = tls ? "https://" : "http://";
  key += host + ":" + std::to_string(port);
  if (tls) key += std::string(options.verify ? "\nverify\n" : "\ntrust\n") + options.caFile;
  return key;
}

void ParkConnection(const std::string& key, Socket& socket) {
  if (!ConnectionReuse() || !socket.IsOpen()) {
    socket.Close();
    return;
  }
  Slot& slot = tSlot.Get();
  std::unique_ptr<Socket> kept = std::make_unique<Socket>();
  kept->SwapConnection(socket);
  std::unique_ptr<Socket> old;
  {
    std::lock_guard lock(slot.lock);
    old = std::move(slot.socket);
    slot.socket = std::move(kept);
    slot.key = key;
    slot.since = Clock::now();
  }
  // Closed outside the lock: a TLS close writes to the network.
}

bool TakeParkedConnection(const std::string& key, Socket& socket) {
  if (!ConnectionReuse()) return false;
  Slot& slot = tSlot.Get();
  std::unique_ptr<Socket> kept;
  {
    std::lock_guard lock(slot.lock);
    if (!slot.socket) return false;
    kept = std::move(slot.socket);
    const bool fresh = Clock::now() - slot.since < std::chrono::seconds(kIdleConnectionSeconds);
    const bool match = slot.key == key;
    slot.key.clear();
    if (!fresh || !match) return false;  // kept closes it
  }
  if (!kept->IdleAndOpen()) return false;
  socket.Close();
  socket.SwapConnection(*kept);
  return true;
}

void CloseIdleConnections() {
  std::lock_guard registry(gRegistryLock);
  for (Slot* slot : *gSlots) {
    std::lock_guard lock(slot->lock);
    slot->socket.reset();
    slot->key.clear();
  }
}
