// Full-size decode of a 24-megapixel JPEG: LoadImageFile against
// libjpeg-turbo decompressing the same file straight into a buffer, in the
// same run. Prints "RATIO decode X" with X = reference time / our time, so
// X >= 1 means we are at least as fast.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imagedecode.h"
#include "photo_jpeg.h"
#include "tempdir.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRounds = 5;

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

bool WriteTestJpeg(const std::string& path) {
  const std::vector<std::uint8_t> bytes = PhotoJpeg(kWidth, kHeight);
  FilePtr f(std::fopen(path.c_str(), "wb"));
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

// libjpeg-turbo on its own: the whole picture into one RGB buffer, as many
// rows per call as it will take.
bool DecodeReference(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f.get());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  const std::size_t stride = std::size_t(d.output_width) * d.output_components;
  std::unique_ptr<JSAMPLE[]> buffer(new JSAMPLE[stride * d.output_height]);
  std::vector<JSAMPROW> rows(d.output_height);
  for (JDIMENSION y = 0; y < d.output_height; ++y) rows[y] = buffer.get() + stride * y;
  while (d.output_scanline < d.output_height)
    jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// As a decode thread does it: the slot's previous pixels go first.
bool DecodeOurs(const std::string& path, DecodedImage& image) {
  image.FreePixels();
  const int r = LoadImageFile(path.c_str(), 0, 0, image, kImageFit | kImageNoEnlarge | kImageCentre, nullptr);
  return r == 0 && image.Width() == kWidth && image.Height() == kHeight;
}

template <typename F>
double Seconds(F&& f, bool& ok) {
  const auto t0 = std::chrono::steady_clock::now();
  ok = f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const std::string path = PrivateTempPath("bench-decode.jpg");
  if (PrivateTempDir().empty() || !WriteTestJpeg(path)) {
    std::fprintf(stderr, "bench_decode: cannot write the test picture\n");
    return 1;
  }
  DecodedImage image;
  double best[2] = {1e30, 1e30};
  // Interleaved rounds, best of each, so a busy moment on a shared machine
  // hits both sides alike.
  for (int round = 0; round < kRounds; ++round) {
    bool ok = false;
    best[0] = std::min(best[0], Seconds([&] { return DecodeReference(path); }, ok));
    if (!ok) return 1;
    best[1] = std::min(best[1], Seconds([&] { return DecodeOurs(path, image); }, ok));
    if (!ok) {
      std::fprintf(stderr, "bench_decode: LoadImageFile did not decode the %dx%d picture\n", kWidth, kHeight);
      std::remove(path.c_str());
      return 1;
    }
  }
  std::remove(path.c_str());
  const double megapixels = double(kWidth) * kHeight / 1e6;
  std::printf("libjpeg-turbo to a buffer: %.1f ms (%.0f Mpixel/s)\n", best[0] * 1e3, megapixels / best[0]);
  std::printf("LoadImageFile:             %.1f ms (%.0f Mpixel/s)\n", best[1] * 1e3, megapixels / best[1]);
  std::printf("RATIO decode %.3f\n", best[0] / best[1]);
  return 0;
}
