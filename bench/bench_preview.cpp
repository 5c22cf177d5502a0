// The preview of a 24-megapixel JPEG in a 1280 x 800 box, from the click to
// the drawn box: through the decode pool (a slot's thread fetches the stored
// bytes into its file and decodes at the drawn size), then drawn with its
// averaged reduction. The reference is the same fetch and decode done
// directly, in the same run. Prints "RATIO preview X" with X = preview time /
// reference time (the goal is under 1.2), and the click-to-drawn time of a
// neighbour the preview fetched ahead (the goal is under 50 ms).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <QImage>

#include "decodepool.h"
#include "drawimage.h"
#include "imagedecode.h"
#include "photo_jpeg.h"
#include "tempdir.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kBoxWidth = 1280;
constexpr int kBoxHeight = 800;
constexpr int kRounds = 9;
constexpr std::uint32_t kPreviewOptions = kImageFit | kImageNoEnlarge | kImageCentre | kImageUpright;

std::vector<std::uint8_t> TestJpeg() { return PhotoJpeg(kWidth, kHeight); }

const std::vector<std::uint8_t>* gStored = nullptr;

// The repository stand-in: the stored bytes into the slot's file, as the
// window's fetch writes a retrieved picture.
bool WriteStored(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(gStored->data(), 1, gStored->size(), f) == gStored->size();
  return std::fclose(f) == 0 && ok;
}

bool Fetch(DecodeSlot&, const char* localPath, void*) { return WriteStored(localPath); }

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Asks until the slot is ready, as the window does on each ready message;
// then draws it into the box.
bool ShowFromPool(DecodePool* pool, const std::string& name, DrawContext& ctx) {
  for (;;) {
    DecodeSlot* entry = nullptr;
    const int r =
        RequestDecode(pool, name, kBoxWidth, kBoxHeight, kPreviewOptions, "gorse", 0, 0, 0, &entry);
    if (r == kDecodeReady) {
      const bool ok = !entry->image.Empty();
      DrawImage(ctx, &entry->image);
      ReleaseSlot(entry);
      return ok;
    }
    if (r != kDecodeQueued) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool Idle(DecodePool* pool) {
  std::lock_guard lock(pool->lock);
  for (int i = 0; i < pool->n; ++i)
    if (pool->entries[i].state != kSlotIdle) return false;
  return true;
}

}  // namespace

int main() {
  if (PrivateTempDir().empty()) return 1;
  const std::vector<std::uint8_t> stored = TestJpeg();
  gStored = &stored;
  InitDecodePools();
  SetDecodeFetch(Fetch, nullptr);
  DecodePoolPtr pool = CreateDecodePool(4);
  QImage box(kBoxWidth, kBoxHeight, QImage::Format_RGB32);
  DrawContext ctx;
  ctx.target = &box;
  ctx.colour = QColor(240, 240, 240);
  ctx.options = kPreviewOptions;

  const std::string path = PrivateTempPath("bench-preview.jpg");
  DecodedImage image;
  double reference = 1e30, preview = 1e30, prefetched = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    image.FreePixels();
    if (!WriteStored(path.c_str()) ||
        LoadImageFile(path.c_str(), kBoxWidth, kBoxHeight, image, kPreviewOptions | kImageDrawSize, "gorse") != 0)
      return 1;
    reference = std::min(reference, Since(t0));

    // A name never asked for before: fetched and decoded afresh.
    const std::string name = "click-" + std::to_string(round);
    t0 = std::chrono::steady_clock::now();
    if (!ShowFromPool(pool.get(), name, ctx)) return 1;
    preview = std::min(preview, Since(t0));

    // A neighbour asked for ahead, while the user looks at the picture.
    const std::string next = "next-" + std::to_string(round);
    DecodeSlot* entry = nullptr;
    if (RequestDecode(pool.get(), next, kBoxWidth, kBoxHeight, kPreviewOptions, "gorse", 0, 0, 0, &entry) ==
        kDecodeReady)
      ReleaseSlot(entry);
    while (!Idle(pool.get())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t0 = std::chrono::steady_clock::now();
    if (!ShowFromPool(pool.get(), next, ctx)) return 1;
    prefetched = std::min(prefetched, Since(t0));
  }
  std::remove(path.c_str());
  SetDecodeFetch(nullptr, nullptr);
  std::printf("fetch + decode at the drawn size:  %.1f ms (decoded %ux%u)\n", reference * 1e3, image.Width(),
              image.Height());
  std::printf("click to drawn through the pool:   %.1f ms\n", preview * 1e3);
  std::printf("click to drawn, fetched ahead:     %.1f ms (goal under 50 ms)\n", prefetched * 1e3);
  std::printf("RATIO preview %.3f\n", preview / reference);
  return 0;
}
