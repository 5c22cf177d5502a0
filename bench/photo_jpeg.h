// A photograph-like JPEG for the benchmarks: smooth gradients with fine
// texture, so the entropy decoder and the colour conversion both have real
// work. The same bytes every run, so ratios compare like with like.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "jpegwriter.h"

inline std::vector<std::uint8_t> PhotoJpeg(int width, int height) {
  std::uint32_t noise = 12345;
  return WriteRgbJpeg(width, height, 90, [&](int y, JSAMPLE* row) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28);
      const double wave = 40.0 * std::sin(x * 0.01) * std::cos(y * 0.013);
      row[3 * std::size_t(x)] = JSAMPLE(std::clamp(int(x * 255 / width + wave) + n, 0, 255));
      row[3 * std::size_t(x) + 1] = JSAMPLE(std::clamp(int(y * 255 / height - wave) + n, 0, 255));
      row[3 * std::size_t(x) + 2] = JSAMPLE(std::clamp(128 + int(wave) + n, 0, 255));
    }
  });
}
