// Fitting a picture's rectangle into the preview box.
#pragma once

#include <cstdint>

// Four edges. Whether right and bottom are the last column and row
// (inclusive) or one past them depends on the caller: the box handed in is
// exclusive, the rectangle handed back is inclusive.
struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Turns the box r into the destination rectangle for the source rectangle s:
// fitted into the box keeping the source's proportions (fit), never larger
// than the picture's full size (noEnlarge, so a bitmap decoded at a reduced
// size is stretched back up to no more than the original), and moved to the
// middle of the box (centre). Without fit the source is magnified by zoom.
void ScaleRect(PixelRect& r, const PixelRect& s, bool fit, bool centre, bool noEnlarge,
               std::int32_t fullWidth, std::int32_t fullHeight, std::int32_t zoom);
