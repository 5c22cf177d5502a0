// Palette output: when it applies, the fixed palettes, the adaptive palette
// built while reading, the snap to 3-3-2 and the grey rule.
#pragma once

#include <cstdint>

// Up to 256 colours; entries below count are in use.
struct ColourMap {
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  int count = 0;
};

// Colours already matched during one decode, so repeats skip the search.
struct MatchCache {
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  std::uint8_t index[256] = {};
  int count = 0;
};

// True on a screen that shows at most 256 colours through a hardware
// palette. Screens here are true-colour.
bool IsPaletteDisplay();
// Whether a decode with these flags produces 8-bit palette output.
bool PaletteOutput(std::uint32_t flags);

void Palette332(ColourMap& map);
// The fixed palette: the custom one with kImageCustomPalette (when it has colours),
// else 3-3-2.
void FixedPalette(std::uint32_t flags, ColourMap& map);
// The application's custom palette, shared by all decodes.
void SetCustomPalette(const ColourMap& map);

// The index for a colour: cached, exact, nearest when the map is full, or a
// new entry while it is not.
std::uint8_t PaletteMatch(ColourMap& map, MatchCache& cache, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b);
// Replaces each used entry by its nearest 3-3-2 colour.
void SnapPalette(ColourMap& map);
// 0.55 x the length of the colour vector: white becomes 242.
std::uint8_t GreyValue(std::uint8_t r, std::uint8_t g, std::uint8_t b);
