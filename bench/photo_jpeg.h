// A photograph-like JPEG for the benchmarks: smooth gradients with fine
// texture, so the entropy decoder and the colour conversion both have real
// work. The same bytes every run, so ratios compare like with like.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

inline std::vector<std::uint8_t> PhotoJpeg(int width, int height) {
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
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(std::size_t(width) * 3);
  std::uint32_t noise = 12345;
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28);
      const double wave = 40.0 * std::sin(x * 0.01) * std::cos(y * 0.013);
      row[3 * std::size_t(x)] = JSAMPLE(std::clamp(int(x * 255 / width + wave) + n, 0, 255));
      row[3 * std::size_t(x) + 1] = JSAMPLE(std::clamp(int(y * 255 / height - wave) + n, 0, 255));
      row[3 * std::size_t(x) + 2] = JSAMPLE(std::clamp(128 + int(wave) + n, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}
