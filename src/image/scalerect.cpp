#include "scalerect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Float-to-int conversion of an out-of-range value is undefined; a source
// rectangle one pixel wide and very tall makes 1/aspect large enough to get
// there, so clamp first.
std::int32_t TruncToInt(float v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void ScaleRect(PixelRect& r, const PixelRect& s, bool fit, bool centre, bool noEnlarge,
               std::int32_t fullWidth, std::int32_t fullHeight, std::int32_t zoom) {
  const std::int64_t sw = std::int64_t{s.right} - s.left;
  const std::int64_t sh = std::int64_t{s.bottom} - s.top;
  const std::int64_t bw = std::int64_t{r.right} - r.left;
  const std::int64_t bh = std::int64_t{r.bottom} - r.top;

  // Single precision on purpose: the fitted sizes (639/479 gives 239 rows in
  // a 320-wide box, 99/399 gives 398) are what the preview has always drawn.
  const float aspect = sh == 0 ? 1.0f : static_cast<float>(sw) / static_cast<float>(sh);

  std::int64_t w = bw;
  std::int64_t h = bh;
  if (noEnlarge) {
    w = std::min<std::int64_t>(std::int64_t{fullWidth} - 1, bw);
    h = std::min<std::int64_t>(std::int64_t{fullHeight} - 1, bh);
  }
  const std::int32_t hFromW = aspect == 0.0f ? 0 : TruncToInt(static_cast<float>(w) * (1.0f / aspect));
  const std::int32_t wFromH = TruncToInt(static_cast<float>(h) * aspect);

  if (!fit || (w == sw && h == sh)) {
    r.right = Clamp32(r.left + sw * zoom);
    r.bottom = Clamp32(r.top + sh * zoom);
  } else if (h >= hFromW) {
    r.right = Clamp32(r.left + w);
    r.bottom = Clamp32(r.top + hFromW);
  } else {
    r.right = Clamp32(r.left + wFromH);
    r.bottom = Clamp32(r.top + h);
  }

  if (centre) {
    const std::int64_t dy = std::max<std::int64_t>(0, (bh - (std::int64_t{r.bottom} - r.top)) / 2);
    const std::int64_t dx = std::max<std::int64_t>(0, (bw - (std::int64_t{r.right} - r.left)) / 2);
    r.left = Clamp32(r.left + dx);
    r.right = Clamp32(r.right + dx);
    r.top = Clamp32(r.top + dy);
    r.bottom = Clamp32(r.bottom + dy);
  }
}
