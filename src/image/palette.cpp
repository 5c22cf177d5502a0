/*
 * Holds the palette rules for 8-bit output: whether it applies, the 3-3-2 and shared custom fixed
 * palettes, index matching that grows an adaptive map, snapping a map onto 3-3-2, and the grey
 * formula. The custom palette is one process-wide map behind a mutex, so SetCustomPalette and
 * FixedPalette may run on different threads; FixedPalette copies it out. PaletteMatch writes both
 * the map and the cache, so each decode wants its own MatchCache.
 */
#include "palette.h"

#include <cmath>
#include <mutex>

#include "imagedecode.h"

namespace {

// 3 x 255^2: no two colours are further apart, so nothing at this distance
// counts as near.
constexpr int kFarthest = 195075;

int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

std::mutex gCustomLock;
ColourMap gCustom;

}  // namespace

bool IsPaletteDisplay() { return false; }

// kImageTrueColour is tested last, so it wins over kImagePalette and over a palette display.
bool PaletteOutput(std::uint32_t flags) {
  bool on = IsPaletteDisplay();
  if (flags & kImagePalette) on = true;
  if (flags & kImageTrueColour) on = false;
  return on;
}

// Index bits are rrrgggbb: 0xB6 gives red 0xA0, green 0xA0, blue 0x80, and blue only reaches 0,
// 0x40, 0x80 or 0xC0.
void Palette332(ColourMap& map) {
  for (int i = 0; i < 256; ++i) {
    map.red[i] = std::uint8_t(i & 0xE0);
    map.green[i] = std::uint8_t((i * 8) & 0xE0);
    map.blue[i] = std::uint8_t((i * 64) & 0xE0);
  }
  map.count = 256;
}

void FixedPalette(std::uint32_t flags, ColourMap& map) {
  if (flags & kImageCustomPalette) {
    std::lock_guard<std::mutex> hold(gCustomLock);
    // An empty custom palette would leave nothing to map onto.
    if (gCustom.count > 0) {
      map = gCustom;
      return;
    }
  }
  Palette332(map);
}

void SetCustomPalette(const ColourMap& map) {
  std::lock_guard<std::mutex> hold(gCustomLock);
  gCustom = map;
  // Clamped so that matching never reads past the 256 entries.
  if (gCustom.count < 0) gCustom.count = 0;
  if (gCustom.count > 256) gCustom.count = 256;
}

std::uint8_t PaletteMatch(ColourMap& map, MatchCache& cache, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b) {
  for (int i = 0; i < cache.count; ++i)
    if (cache.red[i] == r && cache.green[i] == g && cache.blue[i] == b) return cache.index[i];
  int found = -1;
  for (int i = 0; i < map.count; ++i) {
    if (map.red[i] == r && map.green[i] == g && map.blue[i] == b) {
      found = i;
      break;
    }
  }
  // A full map takes the nearest entry; the strict less-than keeps the lowest index on ties.
  if (found < 0 && map.count == 256) {
    int best = kFarthest;
    found = 0;
    for (int i = 0; i < 256; ++i) {
      const int d = Distance(r, g, b, map.red[i], map.green[i], map.blue[i]);
      if (d < best) {
        best = d;
        found = i;
      }
    }
  }
  if (found < 0) {
    found = map.count++;
    map.red[found] = r;
    map.green[found] = g;
    map.blue[found] = b;
  }
  // Only the first 256 distinct colours are cached; later ones search the map every time.
  if (cache.count < 256) {
    cache.red[cache.count] = r;
    cache.green[cache.count] = g;
    cache.blue[cache.count] = b;
    cache.index[cache.count] = std::uint8_t(found);
    cache.count++;
  }
  return std::uint8_t(found);
}

void SnapPalette(ColourMap& map) {
  ColourMap fixed;
  Palette332(fixed);
  for (int i = 0; i < map.count; ++i) {
    int best = kFarthest, pick = 0;
    for (int k = 0; k < 256; ++k) {
      const int d = Distance(map.red[i], map.green[i], map.blue[i], fixed.red[k], fixed.green[k],
                             fixed.blue[k]);
      if (d < best) {
        best = d;
        pick = k;
      }
    }
    map.red[i] = fixed.red[pick];
    map.green[i] = fixed.green[pick];
    map.blue[i] = fixed.blue[pick];
  }
}

std::uint8_t GreyValue(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int s = r * r + g * g + b * b;
  if (s == 0) return 0;
  return std::uint8_t(0.55 * std::sqrt(double(s)));
}
