// Feeds arbitrary bytes to the EXIF orientation reader, and the same bytes
// as the APP1 marker of a small JPEG decoded upright.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "exif.h"
#include "imagedecode.h"
#include "tempdir.h"

namespace {

// A small colour JPEG from libjpeg's own encoder, made once.
const std::vector<std::uint8_t>& SmallJpeg() {
  static const std::vector<std::uint8_t> bytes = [] {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 24;
    c.image_height = 10;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    JSAMPLE row[24 * 3];
    for (int i = 0; i < 24 * 3; ++i) row[i] = JSAMPLE(i * 3);
    while (c.next_scanline < c.image_height) {
      JSAMPROW r = row;
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
  }();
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
