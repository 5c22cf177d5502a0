/*
 * Checks ScaleRect against a table: each case gives a box, a source rectangle with inclusive
 * edges, the fit, centre and never-enlarge options, the picture's full size and a zoom, and the
 * rectangle ScaleRect should leave in the box. ScaleRect rewrites its first argument in place, so
 * each case starts from a fresh copy of the box. The PrintTo above lets gtest print both
 * rectangles when they differ.
 */
#include "scalerect.h"

#include <gtest/gtest.h>

#include <ostream>

// Found by argument lookup, so it must sit beside PixelRect in the global namespace.
static void PrintTo(const PixelRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

struct FitCase {
  const char* what;
  PixelRect box;
  // Inclusive edges: a 640x480 source is {0, 0, 639, 479}.
  PixelRect source;
  bool fit, centre, noEnlarge;
  // The full size can exceed the source's, as for a reduced bitmap, and the cases show sizing
  // follows it.
  int fullWidth, fullHeight, zoom;
  // For example, 200x100 centred in 320x240 gives left (320 - 200) / 2 = 60, top 70, right 60 +
  // 199 = 259 and bottom 169.
  PixelRect want;
};

// The preview's options are fit, centre and never enlarge.
const FitCase kCases[] = {
    {"640x480 into 320x240: fitted, one row short of the box, not moved",
     {0, 0, 320, 240}, {0, 0, 639, 479}, true, true, true, 640, 480, 1, {0, 0, 320, 239}},
    {"200x100 in 320x240: own size, centred",
     {0, 0, 320, 240}, {0, 0, 199, 99}, true, true, true, 200, 100, 1, {60, 70, 259, 169}},
    {"100x400 in 320x240: height-bound, single-precision width 59, centred",
     {0, 0, 320, 240}, {0, 0, 99, 399}, true, true, true, 100, 400, 1, {130, 0, 189, 240}},
    {"reduced 200x150 bitmap of a 300x225 picture: stretched to the full size, not the box",
     {0, 0, 320, 240}, {0, 0, 199, 149}, true, true, true, 300, 225, 1, {10, 8, 309, 231}},
    {"reduced 200x150 bitmap of a 1600x1200 picture: fills the box",
     {0, 0, 320, 240}, {0, 0, 199, 149}, true, true, true, 1600, 1200, 1, {0, 0, 320, 239}},
    {"fit without never-enlarge: a small picture grows to the box",
     {0, 0, 320, 240}, {0, 0, 199, 99}, true, false, false, 200, 100, 1, {0, 0, 320, 159}},
    {"no fit: magnified by zoom, centred",
     {0, 0, 320, 240}, {0, 0, 99, 49}, false, true, false, 100, 50, 2, {61, 71, 259, 169}},
    {"no fit, larger than the box: centring never moves it left or up",
     {0, 0, 320, 240}, {0, 0, 639, 479}, false, true, false, 640, 480, 1, {0, 0, 639, 479}},
    {"box not at the origin: result is relative to its corner",
     {10, 20, 330, 260}, {0, 0, 199, 99}, true, true, true, 200, 100, 1, {70, 90, 269, 189}},
    {"one-row source: aspect taken as 1",
     {0, 0, 320, 240}, {0, 0, 99, 0}, true, false, false, 100, 1, 1, {0, 0, 240, 240}},
    {"one pixel wide and very tall: no overflow",
     {0, 0, 320, 240}, {0, 0, 1, 2000000000}, true, true, false, 2, 2000000001, 1, {160, 0, 160, 240}},
};

TEST(ScaleRect, Table) {
  for (const auto& c : kCases) {
    // Names the failing case in the output, since every case shares one loop.
    SCOPED_TRACE(c.what);
    PixelRect r = c.box;
    ScaleRect(r, c.source, c.fit, c.centre, c.noEnlarge, c.fullWidth, c.fullHeight, c.zoom);
    EXPECT_EQ(r, c.want);
  }
}

}  // namespace
