#include "decodepool.h"

#include "support_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr MessageId kImageReady = 1125;
constexpr std::uint32_t kPreviewFlags = 0x38;

// What the fetch hook saw, and a gate that holds each fetch until the test
// lets it through, so a slot can be kept queued for as long as a test needs.
struct FetchLog {
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<bool> existedBefore;
  std::atomic<bool> gated{false};
  Semaphore gate;
  std::string encryptedName;  // the fetch marks this one as stored encrypted

  std::size_t Count() {
    std::lock_guard lock(mu);
    return names.size();
  }
};

bool RecordingFetch(DecodeSlot& entry, const char* localPath, void* context) {
  auto* log = static_cast<FetchLog*>(context);
  bool gated;
  {
    std::lock_guard lock(log->mu);
    log->names.push_back(entry.name);
    log->paths.push_back(localPath);
    log->existedBefore.push_back(std::filesystem::exists(localPath));
    gated = log->gated;
    if (entry.name == log->encryptedName) entry.wasEncrypted = 1;
  }
  if (gated) log->gate.Wait();
  return false;  // leaves no file: the picture comes out empty
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDecodePools();
    SetDecodeFetch(RecordingFetch, &log);
  }
  void TearDown() override {
    log.gate.Release(1000);
    // Receivers go first: that releases any thread blocked in a send, so the
    // pool's threads can be joined.
    window.reset();
    other.reset();
    pool.reset();
    SetDecodeFetch(nullptr, nullptr);
  }

  void MakePool(int n) { pool = CreateDecodePool(n); }

  int Ask(const std::string& name, DecodeSlot** out, std::uint32_t box = 100, MessagePayload payload = 1,
          TargetId target = -1) {
    if (target == -1) target = window->Handle();
    return RequestDecode(pool.get(), name, box, box, kPreviewFlags, "gorse", payload, kImageReady, target, out);
  }

  // Takes the next message for target, checks it is a sent ready message and
  // returns it unanswered.
  QueueTarget::Msg Next(QueueTarget& target) {
    QueueTarget::Msg m;
    EXPECT_TRUE(target.Get(m, 10000)) << "no ready message";
    EXPECT_EQ(m.msg, kImageReady);
    EXPECT_TRUE(m.sent) << "the ready message must be sent, not posted";
    return m;
  }
  void Handle(QueueTarget& target) { target.Reply(Next(target)); }

  // A thread whose message was just answered still has to leave its
  // announcing state; until then its slot is not reusable and the pool says
  // busy, after which the window simply asks again on its next repaint.
  int AskAgainWhileBusy(const std::string& name, DecodeSlot** out) {
    int result = kDecodeBusy;
    for (int i = 0; i < 10000 && (result = Ask(name, out)) == kDecodeBusy; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
  }

  // Asks until ready, answering the ready message, then gives the entry back.
  DecodeSlot* View(const std::string& name) {
    DecodeSlot* e = nullptr;
    EXPECT_EQ(AskAgainWhileBusy(name, &e), kDecodeQueued) << name;
    Handle(*window);
    EXPECT_EQ(Ask(name, &e), kDecodeReady) << name;
    ReleaseSlot(e);
    return e;
  }

  FetchLog log;
  DecodePoolPtr pool;
  std::unique_ptr<QueueTarget> window = std::make_unique<QueueTarget>();
  std::unique_ptr<QueueTarget> other = std::make_unique<QueueTarget>();
};

TEST_F(PoolTest, QueuedThenReadyThenHandedOut) {
  MakePool(4);
  DecodeSlot* e = reinterpret_cast<DecodeSlot*>(1);
  EXPECT_EQ(Ask("abc", &e, 100, 7), kDecodeQueued);
  EXPECT_EQ(e, nullptr);

  QueueTarget::Msg m = Next(*window);
  EXPECT_EQ(m.param, 0u);
  EXPECT_EQ(m.payload, 7);
  // The window repaints while handling the message: the thread is still
  // announcing, and the picture is handed out already.
  ASSERT_EQ(Ask("abc", &e, 100, 7), kDecodeReady);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "abc");
  window->Reply(m);

  // Let the thread finish its announcement; it must not mark the slot idle
  // while the entry is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DecodeSlot* again = nullptr;
  EXPECT_EQ(Ask("abc", &again, 100, 7), kDecodeQueued);
  EXPECT_EQ(again, nullptr);
  ReleaseSlot(e);
  EXPECT_EQ(Ask("abc", &again, 100, 7), kDecodeReady);
  EXPECT_EQ(again, e);
  ReleaseSlot(again);
  EXPECT_EQ(log.Count(), 1u) << "repaints are served from the slot";
  EXPECT_EQ(window->Pending(), 0u);
}

TEST_F(PoolTest, KeyIncludesBoxFlagsAndPassword) {
  MakePool(4);
  DecodeSlot* first = View("abc");
  struct Case {
    const char* what;
    std::uint32_t box, flags;
    const char* password;
  };
  const Case cases[] = {
      {"another box size", 200, kPreviewFlags, "gorse"},
      {"other flags", 100, kPreviewFlags | 0x4, "gorse"},
      {"another password", 100, kPreviewFlags, "gorsE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSlot* e = nullptr;
    EXPECT_EQ(RequestDecode(pool.get(), "abc", c.box, c.box, c.flags, c.password, 1, kImageReady,
                              window->Handle(), &e),
              kDecodeQueued);
    Handle(*window);
    EXPECT_EQ(RequestDecode(pool.get(), "abc", c.box, c.box, c.flags, c.password, 1, kImageReady,
                              window->Handle(), &e),
              kDecodeReady);
    EXPECT_NE(e, first);
    ReleaseSlot(e);
  }
}

TEST_F(PoolTest, NoIdleSlotGivesBusy) {
  MakePool(4);
  DecodeSlot* e = nullptr;
  // The threads block in their sends until answered, so none of the four
  // slots is idle.
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(Ask(name, &e), kDecodeQueued) << name;
  EXPECT_EQ(Ask("e", &e), kDecodeBusy);
  EXPECT_EQ(e, nullptr);
  for (int i = 0; i < 4; ++i) Handle(*window);
  EXPECT_EQ(AskAgainWhileBusy("e", &e), kDecodeQueued) << "a later repaint gets a slot";
  Handle(*window);
  EXPECT_EQ(log.Count(), 5u);
}

TEST_F(PoolTest, LeastRecentlyUsedSlotIsReused) {
  MakePool(4);
  DecodeSlot* a = View("a");
  DecodeSlot* b = View("b");
  View("c");
  View("d");
  // Looking at a again makes b the least recently used.
  DecodeSlot* e = nullptr;
  ASSERT_EQ(Ask("a", &e), kDecodeReady);
  ReleaseSlot(e);

  EXPECT_EQ(View("e"), b);
  EXPECT_EQ(Ask("a", &e), kDecodeReady) << "a stayed cached";
  ReleaseSlot(e);
  EXPECT_EQ(Ask("b", &e), kDecodeQueued) << "b was evicted and is decoded again";
  Handle(*window);
  ASSERT_EQ(Ask("b", &e), kDecodeReady);
  EXPECT_NE(e, a);
  ReleaseSlot(e);
  EXPECT_EQ(log.Count(), 6u);
}

TEST_F(PoolTest, FlushForgetsOnlyIdleSlots) {
  MakePool(4);
  log.encryptedName = "idle";
  View("idle");
  DecodeSlot* out = View("out");
  DecodeSlot* e = nullptr;
  ASSERT_EQ(Ask("out", &e), kDecodeReady);
  log.gated = true;
  EXPECT_EQ(Ask("queued", &e), kDecodeQueued);

  FlushIdleSlots(pool.get());

  log.gate.Release();
  Handle(*window);
  ReleaseSlot(out);
  std::size_t fetches = log.Count();
  EXPECT_EQ(Ask("out", &e), kDecodeReady) << "handed out during the flush: kept";
  ReleaseSlot(e);
  EXPECT_EQ(Ask("queued", &e), kDecodeReady) << "queued during the flush: kept";
  ReleaseSlot(e);
  EXPECT_EQ(log.Count(), fetches);

  log.gated = false;
  EXPECT_EQ(Ask("idle", &e), kDecodeQueued) << "idle during the flush: fetched afresh";
  Handle(*window);
  ASSERT_EQ(Ask("idle", &e), kDecodeReady);
  EXPECT_EQ(e->wasEncrypted, 1);
  ReleaseSlot(e);
  EXPECT_EQ(log.Count(), fetches + 1);
}

TEST_F(PoolTest, FailedFetchIsCachedAsEmptyPicture) {
  MakePool(2);
  DecodeSlot* e = View("missing");
  ASSERT_EQ(Ask("missing", &e), kDecodeReady);
  EXPECT_TRUE(e->image.Empty());
  EXPECT_EQ(e->image.Width(), 0u);
  EXPECT_EQ(e->image.Height(), 0u);
  EXPECT_EQ(e->wasEncrypted, 0);
  ReleaseSlot(e);
  ASSERT_EQ(Ask("missing", &e), kDecodeReady);
  ReleaseSlot(e);
  EXPECT_EQ(log.Count(), 1u) << "a failure is not fetched again on every repaint";

  FlushIdleSlots(pool.get());
  EXPECT_EQ(Ask("missing", &e), kDecodeQueued);
  Handle(*window);
  EXPECT_EQ(log.Count(), 2u);
}

TEST_F(PoolTest, ThrowingFetchLeavesAnEmptyPictureAndALiveThread) {
  MakePool(1);
  SetDecodeFetch([](DecodeSlot&, const char*, void*) -> bool { throw std::runtime_error("network gone"); },
                   nullptr);
  DecodeSlot* e = View("first");
  ASSERT_EQ(Ask("first", &e), kDecodeReady);
  EXPECT_TRUE(e->image.Empty());
  EXPECT_EQ(e->result, kSlotFetchFailed);
  EXPECT_EQ(e->fetchProblem, "network gone");
  ReleaseSlot(e);
  SetDecodeFetch(RecordingFetch, &log);
  View("second");
  EXPECT_EQ(log.Count(), 1u) << "the same thread serves the next picture";
}

TEST_F(PoolTest, ReadyMessageGoesToTheWindowThatQueued) {
  MakePool(2);
  log.gated = true;
  DecodeSlot* e = nullptr;
  EXPECT_EQ(Ask("pic", &e, 100, 5, window->Handle()), kDecodeQueued);
  EXPECT_EQ(Ask("pic", &e, 100, 6, other->Handle()), kDecodeQueued);
  log.gate.Release();
  QueueTarget::Msg m = Next(*window);
  EXPECT_EQ(m.payload, 5);
  window->Reply(m);
  EXPECT_EQ(other->Pending(), 0u);

  // A slot queued without a receiver takes the next requester's.
  EXPECT_EQ(Ask("anon", &e, 100, 8, 0), kDecodeQueued);
  EXPECT_EQ(Ask("anon", &e, 100, 9, other->Handle()), kDecodeQueued);
  log.gate.Release();
  m = Next(*other);
  EXPECT_EQ(m.payload, 9);
  other->Reply(m);
  EXPECT_EQ(window->Pending(), 0u);
}

TEST_F(PoolTest, ReceiverGoneIsNotAnError) {
  MakePool(1);
  DecodeSlot* e = nullptr;
  other.reset();
  {
    QueueTarget gone;
    TargetId h = gone.Handle();
    log.gated = true;
    EXPECT_EQ(Ask("pic", &e, 100, 1, h), kDecodeQueued);
  }
  log.gate.Release();
  // The thread's send fails quietly and the slot becomes idle with its picture.
  for (int i = 0; i < 1000 && Ask("pic", &e) != kDecodeReady; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(e, nullptr);
  ReleaseSlot(e);
}

TEST_F(PoolTest, StrayReleaseDoesNotFreeADecodingSlot) {
  MakePool(1);
  DecodeSlot* a = View("a");
  ReleaseSlot(nullptr);
  log.gated = true;
  DecodeSlot* e = nullptr;
  EXPECT_EQ(Ask("b", &e), kDecodeQueued);
  ReleaseSlot(a);  // a second release of an entry given back long ago
  EXPECT_EQ(Ask("c", &e), kDecodeBusy) << "the slot is still decoding b";
  log.gate.Release();
  Handle(*window);
}

TEST_F(PoolTest, OverlongNameOrPasswordIsRefused) {
  MakePool(1);
  DecodeSlot* e = nullptr;
  const std::string longest(kDecodeNameMax, 'n');
  const std::string tooLong(kDecodeNameMax + 1, 'n');
  EXPECT_EQ(Ask(tooLong, &e), kDecodeBadRequest);
  EXPECT_EQ(RequestDecode(pool.get(), "x", 1, 1, 0, std::string(kDecodePasswordMax + 1, 'p'), 1,
                            kImageReady, window->Handle(), &e),
            kDecodeBadRequest);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(RequestDecode(pool.get(), longest, 1, 1, 0, std::string(kDecodePasswordMax, 'p'), 1,
                            kImageReady, window->Handle(), &e),
            kDecodeQueued);
  Handle(*window);
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.names.at(0), longest) << "names are never cut";
}

TEST_F(PoolTest, EachThreadFetchesIntoItsOwnPrivateJpgFile) {
  MakePool(4);
  log.gated = true;
  DecodeSlot* e = nullptr;
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(Ask(name, &e), kDecodeQueued);
  // All four fetches are in progress at once.
  for (int i = 0; i < 1000 && log.Count() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::string> paths;
  {
    std::lock_guard lock(log.mu);
    paths = log.paths;
  }
  ASSERT_EQ(paths.size(), 4u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(std::filesystem::path(paths[i]).extension(), ".jpg");
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(paths[i], paths[j]);
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(paths[i]).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  log.gate.Release(4);
  for (int i = 0; i < 4; ++i) Handle(*window);

  // A file left at a slot's path (a crash between fetch and decode, say) is
  // deleted before the next fetch into it, and the decode removes the fetched
  // copy afterwards.
  for (const auto& p : paths) std::ofstream(p) << "stale";
  log.gated = false;
  View("e");
  std::lock_guard lock(log.mu);
  const std::string used = log.paths.back();
  EXPECT_NE(std::find(paths.begin(), paths.end(), used), paths.end());
  EXPECT_FALSE(log.existedBefore.back());
  EXPECT_FALSE(std::filesystem::exists(used));
  for (const auto& p : paths) std::filesystem::remove(p);
}

// Pictures decoded through the pool reach the slot with the request's box,
// options and password.
struct Payloads {
  std::map<std::string, std::vector<std::uint8_t>> byName;
  std::mutex mu;
  std::vector<std::string> paths;
};

bool WritingFetch(DecodeSlot& entry, const char* localPath, void* context) {
  auto* p = static_cast<Payloads*>(context);
  auto it = p->byName.find(entry.name);
  {
    std::lock_guard lock(p->mu);
    p->paths.push_back(localPath);
  }
  if (it == p->byName.end()) return false;
  std::ofstream(localPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(it->second.data()), std::streamsize(it->second.size()));
  return true;
}

TEST_F(PoolTest, DecodesWithTheRequestsBoxFlagsAndPassword) {
  MakePool(4);
  const pictures::Picture pic = pictures::Smooth(64, 48);
  const std::vector<std::uint8_t> jpeg = pictures::MakeJpeg(pic);
  Payloads payloads;
  payloads.byName["plain"] = jpeg;
  payloads.byName["scrambled"] = pictures::Scramble0(jpeg, "gorse");
  SetDecodeFetch(WritingFetch, &payloads);

  struct Case {
    const char* name;
    std::uint32_t box, flags;
    const char* password;
    std::uint32_t width, height;  // 0: nothing decoded
  };
  const Case cases[] = {
      {"plain", 100, kPreviewFlags, "gorse", 64, 48},
      {"plain", 20, kPreviewFlags | kImageShrink, "gorse", 32, 24},
      {"plain", 20, kPreviewFlags, "gorse", 24, 18},  // no larger than drawn: 3/8 covers 20 x 15
      {"scrambled", 100, kPreviewFlags, "gorse", 64, 48},
      {"scrambled", 100, kPreviewFlags, "furze", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " box " << c.box << " flags " << c.flags << " " << c.password);
    DecodeSlot* e = nullptr;
    ASSERT_EQ(RequestDecode(pool.get(), c.name, c.box, c.box, c.flags, c.password, 1, kImageReady,
                              window->Handle(), &e),
              kDecodeQueued);
    Handle(*window);
    ASSERT_EQ(RequestDecode(pool.get(), c.name, c.box, c.box, c.flags, c.password, 1, kImageReady,
                              window->Handle(), &e),
              kDecodeReady);
    EXPECT_EQ(e->image.Width(), c.width);
    EXPECT_EQ(e->image.Height(), c.height);
    if (c.width == 64) {
      EXPECT_EQ(e->image.fullWidth, 64u);
      for (auto [x, y] : {std::pair{0u, 0u}, {63u, 47u}, {20u, 30u}})
        EXPECT_LE(pictures::ColourDistance(pictures::PixelAt(e->image, x, y), pic.At(x, y)), 12) << x << "," << y;
    }
    ReleaseSlot(e);
  }
  std::lock_guard lock(payloads.mu);
  for (const auto& p : payloads.paths) EXPECT_FALSE(std::filesystem::exists(p)) << "fetched copy left behind";
}

TEST_F(PoolTest, WithoutFetchHookNamesAreLocalFiles) {
  MakePool(2);
  SetDecodeFetch(nullptr, nullptr);
  pictures::TempDir dir;
  const std::string path = dir.Write("local.jpg", pictures::MakeJpeg(pictures::Smooth(40, 30)));
  DecodeSlot* e = View(path);
  ASSERT_EQ(Ask(path, &e), kDecodeReady);
  EXPECT_EQ(e->image.Width(), 40u);
  EXPECT_EQ(e->image.Height(), 30u);
  ReleaseSlot(e);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the caller's file is not deleted";
  EXPECT_EQ(log.Count(), 0u);
}

// Runs in a fresh process: the module must not have been initialised yet.
TEST(PoolModuleTest, RequestBeforeInitialisationAlertsAndInitialises) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::string shown;
        SetDecodeAlert([](const char* text, const char* caption) {
          shown = std::string(caption) + "|" + text;
        });
        DecodeSlot* e = reinterpret_cast<DecodeSlot*>(1);
        int first = RequestDecode(PreviewDecodePool(), "x", 1, 1, 0, "", 1, kImageReady, 0, &e);
        bool ok = first == kDecodeNotInitialised && e == nullptr &&
                  shown == "Program Error|Forgot to call JpegPoolInitModule()" && PreviewDecodePool() != nullptr;
        shown.clear();
        int second = RequestDecode(PreviewDecodePool(), "x", 1, 1, 0, "", 1, kImageReady, 0, &e);
        ok = ok && second == kDecodeQueued && shown.empty();
        std::fprintf(stderr, "first %d second %d\n", first, second);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "first 3 second 1");
}

}  // namespace
