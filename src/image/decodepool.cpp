#include "decodepool.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "tempdir.h"
#include "decodethread.h"

namespace {

constexpr int kPreviewSlots = 4;
constexpr int kMaxSlots = 256;

void AlertToStderr(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

struct ModuleState {
  std::mutex mu;
  DecodePool* preview = nullptr;  // never destroyed: its threads run until exit
  DecodeFetchFn fetch = nullptr;
  void* fetchContext = nullptr;
  DecodeAlertFn alert = AlertToStderr;
};

ModuleState& Module() {
  static ModuleState* m = new ModuleState;  // decode threads may still read it during exit
  return *m;
}

// Every decode thread of the process gets its own file, so two decodes never
// share one; the ".jpg" ending is what makes the loader read it as JPEG.
std::string NextTempPath() {
  static std::atomic<unsigned> next{0};
  if (PrivateTempDir().empty()) return {};
  return PrivateTempPath("decode" + std::to_string(next++) + ".jpg");
}

bool SameRequest(const DecodeSlot& e, std::string_view name, std::uint32_t boxWidth,
                 std::uint32_t boxHeight, std::uint32_t flags, std::string_view password) {
  return e.name == name && e.boxWidth == boxWidth && e.boxHeight == boxHeight && e.flags == flags &&
         e.password == password;
}

}  // namespace

DecodePoolPtr CreateDecodePool(int n) {
  if (n < 1 || n > kMaxSlots) return nullptr;
  DecodePoolPtr pool(new DecodePool);
  pool->n = n;
  pool->entries = std::make_unique<DecodeSlot[]>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    DecodeSlot& e = pool->entries[i];
    e.pool = pool.get();
    e.state = kSlotIdle;
    e.localPath = NextTempPath();
    e.thread = std::make_unique<DecodeThread>(e);
  }
  return pool;
}

void DecodePoolDeleter::operator()(DecodePool* pool) const noexcept {
  // Ask all threads first so they wind down together, then join each.
  for (int i = 0; i < pool->n; ++i) pool->entries[i].thread->Stop();
  for (int i = 0; i < pool->n; ++i) pool->entries[i].thread.reset();
  delete pool;
}

void InitDecodePools() {
  ModuleState& m = Module();
  std::lock_guard lock(m.mu);
  if (m.preview == nullptr) m.preview = CreateDecodePool(kPreviewSlots).release();
}

DecodePool* PreviewDecodePool() {
  ModuleState& m = Module();
  std::lock_guard lock(m.mu);
  return m.preview;
}

void SetDecodeFetch(DecodeFetchFn fetch, void* context) {
  ModuleState& m = Module();
  std::lock_guard lock(m.mu);
  m.fetch = fetch;
  m.fetchContext = context;
}

DecodeFetchFn CurrentDecodeFetch(void** context) {
  ModuleState& m = Module();
  std::lock_guard lock(m.mu);
  *context = m.fetchContext;
  return m.fetch;
}

void SetDecodeAlert(DecodeAlertFn alert) {
  ModuleState& m = Module();
  std::lock_guard lock(m.mu);
  m.alert = alert != nullptr ? alert : AlertToStderr;
}

int RequestDecode(DecodePool* pool, std::string_view name, std::uint32_t boxWidth,
                    std::uint32_t boxHeight, std::uint32_t flags, std::string_view password,
                    MessagePayload payload, MessageId message, TargetId window, DecodeSlot** out) {
  *out = nullptr;
  DecodePool* preview = PreviewDecodePool();
  if (preview == nullptr) {
    DecodeAlertFn alert;
    {
      ModuleState& m = Module();
      std::lock_guard lock(m.mu);
      alert = m.alert;
    }
    alert("Forgot to call JpegPoolInitModule()", "Program Error");
    InitDecodePools();
    return kDecodeNotInitialised;
  }
  if (pool == nullptr) pool = preview;
  if (name.size() > kDecodeNameMax || password.size() > kDecodePasswordMax) return kDecodeBadRequest;

  std::lock_guard lock(pool->lock);
  DecodeSlot* e = nullptr;
  for (int i = 0; i < pool->n && e == nullptr; ++i) {
    if (SameRequest(pool->entries[i], name, boxWidth, boxHeight, flags, password)) e = &pool->entries[i];
  }
  if (e == nullptr) {
    // Least recently used idle slot; the first in slot order wins a tie.
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (int i = 0; i < pool->n; ++i) {
      DecodeSlot& s = pool->entries[i];
      if (s.state == kSlotIdle && s.stamp < oldest) {
        oldest = s.stamp;
        e = &s;
      }
    }
    if (e == nullptr) return kDecodeBusy;
    e->state = kSlotAssigned;
    e->name.assign(name);
    e->boxWidth = boxWidth;
    e->boxHeight = boxHeight;
    e->flags = flags;
    e->password.assign(password);
    e->message = message;
    e->payload = payload;
    e->window = window;
    e->stamp = pool->counter++;
    e->wasEncrypted = 0;
    e->state = kSlotQueued;
    e->wake.Release();
  }
  // A slot queued without a receiver takes this requester's; otherwise the
  // window that queued it hears when it is ready.
  if (e->window == 0) {
    e->window = window;
    e->payload = payload;
    e->message = message;
  }
  e->stamp = pool->counter++;
  if (e->state == kSlotIdle || e->state == kSlotAnnouncing) {
    e->state = kSlotHandedOut;
    *out = e;
    return kDecodeReady;
  }
  return kDecodeQueued;
}

void ReleaseSlot(DecodeSlot* entry) {
  if (entry == nullptr) return;
  std::lock_guard lock(entry->pool->lock);
  // Only a handed-out entry goes back to idle: a stray second release must not
  // make a slot whose thread is decoding look reusable.
  if (entry->state == kSlotHandedOut) entry->state = kSlotIdle;
}

void FlushIdleSlots(DecodePool* pool) {
  if (pool == nullptr) pool = PreviewDecodePool();
  if (pool == nullptr) return;
  std::lock_guard lock(pool->lock);
  for (int i = 0; i < pool->n; ++i) {
    DecodeSlot& e = pool->entries[i];
    if (e.state != kSlotIdle) continue;
    e.name.clear();
    // Idle means no thread and no drawer holds the picture. Dropping it keeps
    // a picture decrypted under the old passphrase from lingering, and an
    // empty-named request can only ever match an empty picture.
    e.image.FreePixels();
    e.image.header = BitmapHeader{};
  }
}
