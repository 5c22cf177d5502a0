// Peak memory and time of decoding pictures whose headers claim 16384 x 16384
// in a few dozen bytes, at full size and the way the preview decodes them (in
// a 640 x 480 box, no larger than drawn), and of a real 6000 x 4000 JPEG both
// ways for comparison. Each decode runs in a child process of its own, so its
// peak resident size is its own. The bitmap's size is shown beside it: pages
// of the zero-filled block that no row reached are not resident yet, but
// whoever draws, converts or saves the picture pays for all of them. Prints
// one line per decode and
//   RATIO preview-memory X   (full-size peak / preview peak of the real JPEG)
//   RATIO preview-time X     (full-size time / preview time of the real JPEG)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imagedecode.h"
#include "tempdir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHuge = 16384;
constexpr std::uint32_t kPreview = kImageFit | kImageNoEnlarge | kImageCentre | kImageDrawSize;

void Le16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void Le32(Bytes& b, std::uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

Bytes Gif(bool interlaced) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, kHuge);
  Le16(b, kHuge);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ','});
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, kHuge);
  Le16(b, kHuge);
  b.insert(b.end(), {std::uint8_t(interlaced ? 0x40 : 0), 2, 2, 0x4C, 0x01, 0, ';'});
  return b;
}

Bytes Bmp(bool topDown) {
  Bytes b{'B', 'M'};
  Le32(b, 70);
  Le32(b, 0);
  Le32(b, 54);
  Le32(b, 40);
  Le32(b, kHuge);
  Le32(b, topDown ? std::uint32_t(-std::int32_t(kHuge)) : kHuge);
  Le16(b, 1);
  Le16(b, 24);
  for (int i = 0; i < 6; ++i) Le32(b, 0);
  b.resize(b.size() + 16, 0);
  return b;
}

Bytes Tga(bool topDown) {
  Bytes b{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Le16(b, kHuge);
  Le16(b, kHuge);
  b.push_back(24);
  b.push_back(topDown ? 0x20 : 0);
  for (int i = 0; i < 20; ++i) b.insert(b.end(), {0xFF, 0, 0, 0xFF});
  return b;
}

Bytes Fits() {
  std::string h;
  for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                    8",
                           "NAXIS   =                    2", "NAXIS1  =                16384",
                           "NAXIS2  =                16384", "END"}) {
    std::string c = card;
    c.resize(80, ' ');
    h += c;
  }
  h.resize(2880, ' ');
  Bytes b(h.begin(), h.end());
  b.resize(b.size() + 16, 0);
  return b;
}

// A JPEG of width x height with photograph-like content; with fake set, a
// 16 x 16 one whose frame header then claims width x height.
Bytes Jpeg(std::uint32_t width, std::uint32_t height, bool progressive, bool fake) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = fake ? 16 : width;
  c.image_height = fake ? 16 : height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(std::size_t(c.image_width) * 3);
  std::uint32_t noise = 12345;
  while (c.next_scanline < c.image_height) {
    const double y = c.next_scanline;
    for (std::uint32_t x = 0; x < c.image_width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double wave = 40.0 * std::sin(x * 0.01) * std::cos(y * 0.013);
      row[3 * x] = JSAMPLE(std::min(255.0, std::max(0.0, x * 200.0 / c.image_width + wave + (noise >> 28))));
      row[3 * x + 1] = JSAMPLE(std::min(255.0, std::max(0.0, y * 200.0 / c.image_height - wave)));
      row[3 * x + 2] = JSAMPLE(128 + int(wave));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  if (fake) {
    for (std::size_t i = 0; i + 8 < b.size(); ++i) {
      if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
        b[i + 5] = std::uint8_t(height >> 8);
        b[i + 6] = std::uint8_t(height);
        b[i + 7] = std::uint8_t(width >> 8);
        b[i + 8] = std::uint8_t(width);
        break;
      }
    }
  }
  return b;
}

struct Run {
  int rc = -1;
  std::uint32_t width = 0, height = 0;
  double bitmapMb = 0;
  double seconds = 0;
  double peakMb = 0;
};

// One decode in a child process: its result, decoded size and time come back
// through a pipe, its peak resident size from wait4.
Run DecodeInChild(const std::string& path, std::uint32_t box, std::uint32_t flags) {
  Run r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    DecodedImage img;
    const auto t0 = std::chrono::steady_clock::now();
    Run c;
    c.rc = LoadImageFile(path.c_str(), box, box * 3 / 4, img, flags, nullptr);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.width = img.Width();
    c.height = img.Height();
    c.bitmapMb = double(img.blockSize) / (1 << 20);
    (void)!::write(fds[1], &c, sizeof c);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return r;
  }
  if (::read(fds[0], &r, sizeof r) != ssize_t(sizeof r)) r.rc = -1;
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) == pid) r.peakMb = usage.ru_maxrss / 1024.0;
  return r;
}

}  // namespace

int main() {
  if (PrivateTempDir().empty()) {
    std::fprintf(stderr, "bench_bombs: no private temporary directory\n");
    return 1;
  }
  struct File {
    const char* name;
    Bytes bytes;
  };
  const File files[] = {
      {"bomb.gif", Gif(false)},          {"bomb-interlaced.gif", Gif(true)},
      {"bomb.bmp", Bmp(false)},          {"bomb-top-down.bmp", Bmp(true)},
      {"bomb.tga", Tga(false)},          {"bomb-top-down.tga", Tga(true)},
      {"bomb.fts", Fits()},              {"bomb.jpg", Jpeg(kHuge, kHuge, false, true)},
      {"bomb-progressive.jpg", Jpeg(kHuge, kHuge, true, true)},
      {"photo-6000x4000.jpg", Jpeg(6000, 4000, false, false)},
      // libjpeg keeps every coefficient of a progressive picture, whatever
      // the output size: its preview costs what the picture costs.
      {"progressive-photo.jpg", Jpeg(6000, 4000, true, false)},
  };
  std::printf("%-22s %9s %-8s %4s %13s %10s %9s %9s\n", "file", "bytes", "decode", "rc", "decoded",
              "bitmap MB", "peak MB", "ms");
  double photo[2][2] = {};  // [full, preview][peak, seconds]
  for (const File& f : files) {
    const std::string path = PrivateTempPath(f.name);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size()) return 1;
    std::fclose(out);
    for (int preview = 0; preview < 2; ++preview) {
      const Run r = preview ? DecodeInChild(path, 640, kPreview) : DecodeInChild(path, 0, 0);
      char size[32];
      std::snprintf(size, sizeof size, "%ux%u", r.width, r.height);
      std::printf("%-22s %9zu %-8s %4d %13s %10.1f %9.1f %9.1f\n", f.name, f.bytes.size(),
                  preview ? "preview" : "full", r.rc, size, r.bitmapMb, r.peakMb, r.seconds * 1e3);
      if (std::strcmp(f.name, "photo-6000x4000.jpg") == 0) {
        photo[preview][0] = r.peakMb;
        photo[preview][1] = r.seconds;
      }
    }
    std::remove(path.c_str());
  }
  if (photo[1][0] > 0 && photo[1][1] > 0) {
    std::printf("RATIO preview-memory %.3f\n", photo[0][0] / photo[1][0]);
    std::printf("RATIO preview-time %.3f\n", photo[0][1] / photo[1][1]);
  }
  return 0;
}
