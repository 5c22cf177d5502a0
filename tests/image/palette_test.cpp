// Palette output: fixed and adaptive palettes, snap and the grey rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imagedecode.h"
#include "palette.h"
#include "support_pictures.h"

using namespace pictures;

namespace {

TEST(Palette, ThreeThreeTwo) {
  ColourMap m;
  Palette332(m);
  EXPECT_EQ(m.count, 256);
  struct Case {
    int i;
    Rgb want;
  };
  const Case cases[] = {{0, {0, 0, 0}}, {255, {224, 224, 192}}, {0xE0, {224, 0, 0}},
                        {0x1C, {0, 224, 0}}, {0x03, {0, 0, 192}}, {0x49, {64, 64, 64}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ((Rgb{m.red[c.i], m.green[c.i], m.blue[c.i]}), c.want);
  }
}

TEST(Palette, GreyRule) {
  struct Case {
    Rgb in;
    int grey;
  };
  const Case cases[] = {{{3, 4, 0}, 2},   {{255, 255, 255}, 242}, {{255, 0, 0}, 140},
                        {{0, 0, 255}, 140}, {{0, 0, 0}, 0},       {{1, 0, 0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b));
    EXPECT_EQ(GreyValue(c.in.r, c.in.g, c.in.b), c.grey);
  }
}

TEST(Palette, WhenPaletteOutputApplies) {
  // The screens here are true colour: only an explicit request gives 8 bits.
  EXPECT_FALSE(IsPaletteDisplay());
  EXPECT_FALSE(PaletteOutput(0));
  EXPECT_FALSE(PaletteOutput(kImageFixedPalette | kImageSnapPalette));
  EXPECT_TRUE(PaletteOutput(kImagePalette));
  EXPECT_FALSE(PaletteOutput(kImagePalette | kImageTrueColour));
}

TEST(Palette, MatchFillsThenFindsNearest) {
  ColourMap m;
  MatchCache cache;
  EXPECT_EQ(PaletteMatch(m, cache, 10, 20, 30), 0);
  EXPECT_EQ(PaletteMatch(m, cache, 40, 50, 60), 1);
  EXPECT_EQ(PaletteMatch(m, cache, 10, 20, 30), 0);
  EXPECT_EQ(m.count, 2);
  for (int i = 2; i < 256; ++i) PaletteMatch(m, cache, std::uint8_t(i), 0, 200);
  EXPECT_EQ(m.count, 256);
  // Full: nearest by squared distance, first entry on a tie.
  EXPECT_EQ(PaletteMatch(m, cache, 12, 20, 30), 0);
  EXPECT_EQ(PaletteMatch(m, cache, 100, 0, 201), 100);
  EXPECT_EQ(m.count, 256);
  // A full cache still answers, by search.
  ColourMap full = m;
  MatchCache stuffed;
  stuffed.count = 256;
  EXPECT_EQ(PaletteMatch(full, stuffed, 40, 50, 60), 1);
}

TEST(Palette, SnapMovesEntriesToThreeThreeTwo) {
  ColourMap m;
  m.count = 3;
  const Rgb in[] = {{250, 250, 250}, {10, 10, 10}, {100, 30, 90}};
  const Rgb want[] = {{224, 224, 192}, {0, 0, 0}, {96, 32, 64}};
  for (int i = 0; i < 3; ++i) {
    m.red[i] = in[i].r;
    m.green[i] = in[i].g;
    m.blue[i] = in[i].b;
  }
  m.red[3] = 99;  // beyond count: untouched
  SnapPalette(m);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((Rgb{m.red[i], m.green[i], m.blue[i]}), want[i]) << i;
  EXPECT_EQ(m.red[3], 99);
}

struct Load {
  int rc;
  DecodedImage img;
};

std::unique_ptr<Load> LoadBmp(const Picture& pic, std::uint32_t flags, std::uint32_t box = 0) {
  TempDir dir;
  auto l = std::make_unique<Load>();
  l->rc = LoadImageFile(dir.Write("p.bmp", MakeBmp(pic)).c_str(), box, box, l->img, flags, nullptr);
  return l;
}

TEST(PaletteOutput, AdaptivePaletteInReadingOrder) {
  // 4 x 4, colours met in reading order: A B A C / D D D D / ...
  Picture pic = Pattern(4, 4);
  const Rgb a{1, 2, 3}, b{200, 0, 0}, c{0, 200, 0}, d{0, 0, 200}, e{9, 9, 9};
  const Rgb rows[4][4] = {{a, b, a, c}, {d, d, d, d}, {c, e, b, a}, {a, a, a, a}};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) pic.Set(x, y, rows[y][x]);
  auto l = LoadBmp(pic, kImagePalette);
  ASSERT_EQ(l->rc, 0);
  ASSERT_EQ(l->img.header.bitCount, 8);
  EXPECT_EQ(l->img.header.coloursUsed, 256u);
  const Rgb order[] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i) {
    const PaletteColour q = l->img.colours[i];
    EXPECT_EQ((Rgb{q.red, q.green, q.blue}), order[i]) << i;
  }
  for (int i = 5; i < 256; ++i) EXPECT_EQ(l->img.colours[i].red | l->img.colours[i].blue, 0) << i;
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(l->img, x, y), rows[y][x]);
  EXPECT_EQ(IndexAt(l->img, 3, 0), 2);

  auto half = LoadBmp(pic, kImagePalette | kImageShrink, 2);
  ASSERT_EQ(half->rc, 0);
  ASSERT_EQ(half->img.Width(), 2u);
  // Only every other column is converted: a, then d from the skipped row.
  EXPECT_EQ(half->img.colours[1].blue, 200);
  EXPECT_EQ(PixelAt(half->img, 1, 1), b);
}

TEST(PaletteOutput, MoreThan256ColoursMapToTheNearest) {
  Picture pic = Pattern(300, 1);
  for (std::uint32_t x = 0; x < 300; ++x)
    pic.Set(x, 0, Rgb{std::uint8_t(x % 256), std::uint8_t(x / 256 * 100), 50});
  auto l = LoadBmp(pic, kImagePalette);
  ASSERT_EQ(l->rc, 0);
  for (std::uint32_t x = 0; x < 256; ++x) ASSERT_EQ(IndexAt(l->img, x, 0), x);
  // (x - 256, 100, 50) is nearest to entry x - 256 ... + 100 green away, or
  // to another entry at the same distance: the first one wins.
  for (std::uint32_t x = 256; x < 300; ++x) {
    const Rgb want{std::uint8_t(x - 256), 0, 50};
    EXPECT_EQ(PixelAt(l->img, x, 0), want) << x;
  }
}

TEST(PaletteOutput, FixedSnappedGreyAndCustom) {
  const Picture pic = Pattern(9, 7);
  struct Case {
    const char* what;
    std::uint32_t flags;
  };
  // Fixed palette: table is 3-3-2 and each pixel its nearest entry.
  auto fixed = LoadBmp(pic, kImagePalette | kImageFixedPalette);
  ASSERT_EQ(fixed->rc, 0);
  ColourMap m332;
  Palette332(m332);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(fixed->img.colours[i].green, m332.green[i]);
  ColourMap probe = m332;
  MatchCache cache;
  for (std::uint32_t y = 0; y < 7; ++y)
    for (std::uint32_t x = 0; x < 9; ++x) {
      const Rgb p = pic.At(x, y);
      EXPECT_EQ(IndexAt(fixed->img, x, y), PaletteMatch(probe, cache, p.r, p.g, p.b));
    }

  // Snap: indices as in the adaptive palette, entries moved to 3-3-2 colours.
  auto adaptive = LoadBmp(pic, kImagePalette);
  auto snapped = LoadBmp(pic, kImagePalette | kImageSnapPalette);
  ASSERT_EQ(snapped->rc, 0);
  ASSERT_EQ(std::memcmp(adaptive->img.pixels, snapped->img.pixels, adaptive->img.blockSize), 0);
  for (int i = 0; i < 63; ++i) {
    const PaletteColour q = snapped->img.colours[i];
    EXPECT_EQ(q.red & 0x1F, 0);
    EXPECT_EQ(q.blue & 0x3F, 0);
  }

  // Grey palette output: the grey values are the indices, the table a ramp.
  auto grey = LoadBmp(pic, kImagePalette | kImageGrey);
  ASSERT_EQ(grey->rc, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(grey->img.colours[i].green, i);
  const Rgb p = pic.At(4, 3);
  EXPECT_EQ(IndexAt(grey->img, 4, 3), GreyValue(p.r, p.g, p.b));
  auto grey24 = LoadBmp(pic, kImageGrey);
  ASSERT_EQ(grey24->img.header.bitCount, 24);
  const std::uint8_t g = GreyValue(p.r, p.g, p.b);
  EXPECT_EQ(PixelAt(grey24->img, 4, 3), (Rgb{g, g, g}));

  // A custom palette, and the fallback to 3-3-2 while it is empty.
  auto empty = LoadBmp(pic, kImagePalette | kImageFixedPalette | kImageCustomPalette);
  EXPECT_EQ(empty->img.colours[255].red, 224);
  ColourMap custom;
  custom.count = 2;
  custom.red[1] = custom.green[1] = custom.blue[1] = 255;
  SetCustomPalette(custom);
  auto two = LoadBmp(pic, kImagePalette | kImageFixedPalette | kImageCustomPalette);
  SetCustomPalette(ColourMap{});
  ASSERT_EQ(two->rc, 0);
  // The custom colours come first; colours they lack are added after them.
  EXPECT_EQ(two->img.colours[0].red, 0);
  EXPECT_EQ(two->img.colours[1].red, 255);
  EXPECT_EQ(PixelAt(two->img, 5, 2), pic.At(5, 2));
}

}  // namespace
