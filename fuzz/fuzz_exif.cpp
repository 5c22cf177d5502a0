// Feeds arbitrary bytes to the EXIF orientation reader, and the same bytes
// as the APP1 marker of a small JPEG decoded upright.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif.h"
#include "imagedecode.h"
#include "jpegwriter.h"
#include "tempdir.h"

namespace {

// A small colour JPEG from libjpeg's own encoder, made once.
const std::vector<std::uint8_t>& SmallJpeg() {
  static const std::vector<std::uint8_t> bytes = WriteRgbJpeg(24, 10, 75, [](int, JSAMPLE* row) {
    for (int i = 0; i < 24 * 3; ++i) row[i] = JSAMPLE(i * 3);
  });
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ExifOrientation(data, size);
  if (size > 0xFFFF - 2) return 0;
  const std::vector<std::uint8_t>& jpeg = SmallJpeg();
  std::vector<std::uint8_t> file(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t length = size + 2;
  file.insert(file.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
  file.insert(file.end(), data, data + size);
  file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
  const std::string path = PrivateTempPath("fuzz-exif-" + std::to_string(::getpid()) + ".jpg");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  DecodedImage img;
  (void)LoadImageFile(path.c_str(), 6, 6, img, size % 2 ? kImageUpright : kImageUpright | kImageFit | kImageDrawSize,
                      nullptr);
  return 0;
}
