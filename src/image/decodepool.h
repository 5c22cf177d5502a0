// The decode pool: a few slots, each with its own decode thread, that fetch
// and decode pictures off the window thread and keep the decoded bitmaps as a
// small cache. The window asks by name, box, options and password; a ready
// picture is handed out for drawing, anything else is queued and the slot's
// thread sends the window a message when it is done, so the window repaints
// and asks again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "imagedecode.h"
#include "sync.h"
#include "messages.h"

class DecodeThread;
struct DecodePool;

// Results of RequestDecode.
inline constexpr int kDecodeReady = 0;           // entry handed out; give it back with ReleaseSlot
inline constexpr int kDecodeQueued = 1;          // being fetched or decoded, or handed out right now
inline constexpr int kDecodeBusy = 2;            // every slot queued or handed out; nothing queued
inline constexpr int kDecodeNotInitialised = 3;  // InitDecodePools had not run (it has now)
inline constexpr int kDecodeBadRequest = 4;      // name or password longer than a slot holds

// Longest name and password a slot holds. Longer ones are refused rather than
// cut, since a cut name would fetch (and cache under) a different picture.
inline constexpr std::size_t kDecodeNameMax = 1023;
inline constexpr std::size_t kDecodePasswordMax = 255;

// DecodeSlot::result when the fetch hook found nothing to decode.
inline constexpr std::int32_t kSlotFetchFailed = -1;

// Slot states.
inline constexpr std::int32_t kSlotIdle = 0;        // empty or holding a (possibly empty) picture
inline constexpr std::int32_t kSlotQueued = 1;      // its thread is woken, fetching or decoding
inline constexpr std::int32_t kSlotHandedOut = 2;   // the requester is drawing it
inline constexpr std::int32_t kSlotAssigned = 3;    // transient, under the pool lock
inline constexpr std::int32_t kSlotAnnouncing = 5;  // its thread is sending the ready message

struct DecodeSlot {
  // Request key. Written by the window thread only while the slot is idle,
  // read by the slot's thread only while it is queued.
  std::string name;  // with a fetch hook what the hook fetches by, else a local path
  std::uint32_t boxWidth = 0;
  std::uint32_t boxHeight = 0;
  std::uint32_t flags = 0;
  std::string password;

  DecodedImage image;
  // Set by the fetch hook: 1 when the repository copy was stored encrypted
  // and came back decrypted, -1 when it looks encrypted with a passphrase
  // other than ours.
  std::int32_t wasEncrypted = 0;
  // How the last decode went: LoadImageFile's result, or kSlotFetchFailed
  // with the hook's reason in fetchProblem. Written by the slot's thread
  // before it announces; read by the holder of a handed-out entry.
  std::int32_t result = 0;
  std::string fetchProblem;

  // Guarded by the pool lock. 64 bits: a 32-bit use counter would run out
  // after two billion repaints and then no slot would ever look reusable.
  std::uint64_t stamp = 0;
  std::int32_t state = kSlotIdle;
  MessageId message = 0;
  MessagePayload payload = 0;
  TargetId window = 0;

  std::unique_ptr<DecodeThread> thread;
  Semaphore wake;
  DecodePool* pool = nullptr;
  // This slot's private temporary file for fetched pictures.
  std::string localPath;
};

// Makes the preview pool of 4 slots once per process. Call it before
// installing the fetch hook.
void InitDecodePools();
// The preview pool; null until InitDecodePools has run.
DecodePool* PreviewDecodePool();

// A pool of its own with n slots (1 to 256). The preview pool lives until the
// process ends; a pool made here stops and joins its threads when destroyed,
// waiting for a decode in progress. Destroy the windows its threads send to
// first (or keep handling their messages), or a thread blocked in a send is
// never released.
struct DecodePoolDeleter {
  void operator()(DecodePool* pool) const noexcept;
};
using DecodePoolPtr = std::unique_ptr<DecodePool, DecodePoolDeleter>;
DecodePoolPtr CreateDecodePool(int n);

// Asks for a picture. On kDecodeReady *out is the entry, to be drawn and
// given back with ReleaseSlot; otherwise *out is null. A null pool means
// the preview pool. Window thread only.
[[nodiscard]] int RequestDecode(DecodePool* pool, std::string_view name, std::uint32_t boxWidth,
                                  std::uint32_t boxHeight, std::uint32_t flags,
                                  std::string_view password, MessagePayload payload, MessageId message,
                                  TargetId window, DecodeSlot** out);
// Gives a handed-out entry back; null is ignored.
void ReleaseSlot(DecodeSlot* entry);
// Every idle slot forgets its picture, so the next request decodes afresh
// (after the passphrase changed, say). Queued and handed-out slots keep theirs.
void FlushIdleSlots(DecodePool* pool);

// The fetch hook: creates localPath holding the plain bytes of the picture
// named entry.name, or leaves no file; may set entry.wasEncrypted. Runs on the
// decode threads. On false it leaves no file and says why in
// entry.fetchProblem; the slot then holds an empty picture with result
// kSlotFetchFailed. Process-wide; null = no hook (names
// are local paths).
using DecodeFetchFn = bool (*)(DecodeSlot& entry, const char* localPath, void* context);
void SetDecodeFetch(DecodeFetchFn fetch, void* context);

// Shows a programming error to the user ("Forgot to call ..."). This library
// has no widgets, so the UI installs a message box here; by default the text
// goes to stderr. Window thread.
using DecodeAlertFn = void (*)(const char* text, const char* caption);
void SetDecodeAlert(DecodeAlertFn alert);

// The installed hook and its context, read by the decode threads.
DecodeFetchFn CurrentDecodeFetch(void** context);

struct DecodePool {
  std::unique_ptr<DecodeSlot[]> entries;  // not "slots": Qt defines that word as a macro
  int n = 0;
  // Guarded by lock, like every slot's stamp, state and receiver.
  std::uint64_t counter = 1;
  std::mutex lock;
};
