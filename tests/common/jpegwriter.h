// JPEG pictures made through libjpeg's own compressor, for the tests, the
// benchmarks and the fuzz targets: the caller says what each row holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// The APP1 payload of an EXIF block that holds only an orientation (1-8),
// as a phone tags a photo taken sideways.
inline std::vector<std::uint8_t> ExifOrientation(int orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0,
          0,   0,   1,   0,   static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
}

// A colour JPEG of width x height; fill(y, row) writes row y as width RGB
// triples. app1, when not empty, goes in as an APP1 marker (EXIF) right
// after the start of the picture.
template <class Fill>
std::vector<std::uint8_t> WriteRgbJpeg(int width, int height, int quality, Fill fill,
                                       const std::vector<std::uint8_t>& app1 = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    fill(static_cast<int>(c.next_scanline), row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}
