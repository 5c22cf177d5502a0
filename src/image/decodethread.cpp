#include "decodethread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "decodepool.h"

DecodeThread::DecodeThread(DecodeSlot& slot) : slot_(slot) {
  thread_ = std::thread([this] { Execute(); });
}

DecodeThread::~DecodeThread() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void DecodeThread::Stop() {
  if (!stopping_.exchange(true)) slot_.wake.Release();
}

void DecodeThread::Execute() {
  // The slot starts idle. Waiting first (rather than announcing an empty
  // first pass) matters: a request can queue the slot before this thread
  // first runs, and an announcement then would report it ready undecoded.
  for (;;) {
    slot_.wake.Wait();
    if (stopping_) return;
    // Out of memory or a failing hook: the slot keeps an empty picture,
    // which the window shows with the failure's text, and the thread lives on.
    char failure[256] = "";
    try {
      Decode();
    } catch (const std::exception& e) {
      std::snprintf(failure, sizeof failure, "%s", e.what());
    } catch (...) {
      std::snprintf(failure, sizeof failure, "unknown failure");
    }
    if (failure[0] != '\0') {
      std::fprintf(stderr, "decode thread: %s\n", failure);
      slot_.image.FreePixels();
      slot_.image.header = BitmapHeader{};
      slot_.result = kSlotFetchFailed;
      try {
        slot_.fetchProblem = failure;
      } catch (...) {
        slot_.fetchProblem.clear();
      }
    }
    if (stopping_) return;
    Announce();
  }
}

void DecodeThread::Announce() {
  TargetId window;
  MessageId message;
  MessagePayload payload;
  {
    std::lock_guard lock(slot_.pool->lock);
    slot_.state = kSlotAnnouncing;
    window = slot_.window;
    message = slot_.message;
    payload = slot_.payload;
  }
  // Never under the pool lock: the window handles this message by asking the
  // pool again. A receiver that has gone away is not an error.
  if (window != 0) (void)SendTo(window, message, 0, payload);
  std::lock_guard lock(slot_.pool->lock);
  // The window normally takes the picture while handling the message; then it
  // is handed out and must not be marked idle under the drawer's feet.
  if (slot_.state == kSlotAnnouncing) slot_.state = kSlotIdle;
}

void DecodeThread::Decode() {
  // The key fields stay put while the slot is queued, so they are read
  // without the lock; the wake-up ordered them after the request wrote them.
  DecodedImage& image = slot_.image;
  image.FreePixels();
  slot_.result = kImageOk;
  slot_.fetchProblem.clear();
  // A slot's picture only ever gets drawn into its box, so nothing larger
  // than that drawing is decoded: a small file claiming a huge picture must
  // not cost the window its declared size.
  const std::uint32_t flags = slot_.flags | kImageDrawSize;

  void* context = nullptr;
  DecodeFetchFn fetch = CurrentDecodeFetch(&context);
  if (fetch == nullptr) {
    slot_.result = LoadImageFile(slot_.name.c_str(), slot_.boxWidth, slot_.boxHeight, image, flags,
                                 slot_.password.c_str());
    return;
  }
  if (slot_.localPath.empty()) {
    // No private directory to fetch into: the picture stays empty, as after
    // a failed fetch.
    image.header = BitmapHeader{};
    slot_.result = kSlotFetchFailed;
    slot_.fetchProblem = "no private folder for temporary files";
    return;
  }
  // The file may hold a decrypted picture: it lives only between the fetch and
  // the start of the decode, and a leftover from an earlier failure never
  // passes for this picture.
  struct RemoveFile {
    const char* path;
    ~RemoveFile() { ::unlink(path); }
  };
  const char* path = slot_.localPath.c_str();
  ::unlink(path);
  RemoveFile removeAfterwards{path};
  if (!fetch(slot_, path, context)) {
    image.header = BitmapHeader{};
    image.fullWidth = image.fullHeight = 0;
    slot_.result = kSlotFetchFailed;
    if (slot_.fetchProblem.empty()) slot_.fetchProblem = "unknown error";
    return;
  }
  // The decoder opens files by name; it gets the open descriptor's name, so
  // the picture's own name is gone before the decode, which takes longest.
  // Without /proc the decoder reads it by its own name.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const std::string opened = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string();
  const bool unlinked = fd >= 0 && ::access(opened.c_str(), R_OK) == 0 && ::unlink(path) == 0;
  slot_.result = LoadImageFile(unlinked ? opened.c_str() : path, slot_.boxWidth, slot_.boxHeight, image, flags,
                               slot_.password.c_str());
  if (fd >= 0) ::close(fd);
}
