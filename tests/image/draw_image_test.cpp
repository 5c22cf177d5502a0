/*
 * Tests DrawImage, which paints a DecodedImage into the QImage held by a DrawContext. The cases
 * cover fitting, centring, refusing to enlarge, nearest-pixel stretching, scroll clamping, colour
 * tables, the transparency key and empty input. A second group tests conversion to a top-down
 * QImage. MakeBitmap builds bitmaps in the decoder's bottom-up, padded layout. Each Canvas starts
 * filled with kUntouched, so a test can tell pixels the draw never touched from pixels painted
 * with the box colour. Coded colours identify the source pixel that landed at each place.
 */
#include "drawimage.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

namespace {

// Any pixel that still has this colour was never painted, not even with the box colour.
const QRgb kUntouched = qRgb(255, 0, 255);  // what the box showed before the draw
const QRgb kBoxColour = qRgb(0, 0, 128);

// A bitmap laid out as the decoder leaves it: bottom-up rows padded to 4
// bytes. pixel(x, y) gives the colour (24-bit) or index (8-bit) of the pixel
// at (x, y) counted from the top.
DecodedImage MakeBitmap(int w, int h, int bits, const std::function<QRgb(int, int)>& pixel) {
  // The header fields are set before Stride() is read, and blockSize is stride times height. Only
  // then is the block allocated.
  DecodedImage img;
  img.fullWidth = static_cast<std::uint32_t>(w);
  img.fullHeight = static_cast<std::uint32_t>(h);
  img.header.headerSize = 40;
  img.header.width = w;
  img.header.height = h;
  img.header.planes = 1;
  img.header.bitCount = static_cast<std::uint16_t>(bits);
  img.header.coloursUsed = bits == 8 ? 256 : 0;
  const std::size_t stride = img.Stride();
  img.blockSize = stride * static_cast<std::size_t>(h);
  // calloc zeroes the block, so padding bytes and unset indices start at 0.
  img.pixelBlock.reset(static_cast<std::uint8_t*>(std::calloc(img.blockSize, 1)));
  img.pixels = img.pixelBlock.get();
  for (int y = 0; y < h; ++y) {
    // Picture row y is stored at block row h - 1 - y, the bottom-up order the decoder produces.
    std::uint8_t* row = img.pixels + std::size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      const QRgb c = pixel(x, y);
      if (bits == 8) {
        // For 8-bit bitmaps the low byte of the callback's value is the palette index.
        row[x] = static_cast<std::uint8_t>(c);
      } else {
        // 24-bit pixels are stored blue, green, red.
        row[3 * x] = static_cast<std::uint8_t>(qBlue(c));
        row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
        row[3 * x + 2] = static_cast<std::uint8_t>(qRed(c));
      }
    }
  }
  return img;
}

DecodedImage Solid(int w, int h, QRgb c) {
  return MakeBitmap(w, h, 24, [c](int, int) { return c; });
}

// Colour that names its pixel, so a test can tell which source pixel landed where.
QRgb Coded(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8)); }

struct Canvas {
  QImage image;
  DrawContext ctx;
  Canvas(int w, int h, std::uint32_t options) : image(w, h, QImage::Format_RGB32) {
    image.fill(kUntouched);
    ctx.target = &image;
    ctx.colour = QColor(kBoxColour);
    ctx.options = options;
  }
  // Setting the alpha byte makes the RGB32 pixel compare equal with qRgb values, which always
  // carry alpha 255.
  QRgb At(int x, int y) const { return image.pixel(x, y) | 0xFF000000u; }
};

constexpr std::uint32_t kPreview = kImageFit | kImageNoEnlarge | kImageCentre;

struct PlaceCase {
  const char* what;
  int bitmapW, bitmapH, fullW, fullH;
  QRect want;  // where the picture lands, inclusive edges; the rest is box colour
};

// All cases use a 320x240 box. A 640x480 picture halves to fill the box. A 200x100 picture keeps
// its size and centres at ((320-200)/2, (240-100)/2) = (60, 70). A 100x400 picture scales by
// 240/400 to 60 wide, from x = 130. A 100x75 bitmap of a 300x225 picture is drawn 300 wide from x
// = 10, because its full size, not the bitmap size, sets the drawn size.
const PlaceCase kPlaces[] = {
    {"larger picture: fitted, fills the box", 640, 480, 640, 480, QRect(QPoint(0, 0), QPoint(320, 239))},
    {"smaller picture: own size, centred", 200, 100, 200, 100, QRect(QPoint(60, 70), QPoint(259, 169))},
    {"tall picture: fitted by height, centred", 100, 400, 100, 400, QRect(QPoint(130, 0), QPoint(189, 239))},
    {"reduced bitmap: stretched to the picture's full size only", 100, 75, 300, 225,
     QRect(QPoint(10, 8), QPoint(309, 231))},
};

TEST(DrawImage, FitsCentresAndNeverEnlarges) {
  for (const auto& c : kPlaces) {
    SCOPED_TRACE(c.what);
    Canvas canvas(320, 240, kPreview);
    DecodedImage img = Solid(c.bitmapW, c.bitmapH, qRgb(200, 10, 10));
    img.fullWidth = static_cast<std::uint32_t>(c.fullW);
    img.fullHeight = static_cast<std::uint32_t>(c.fullH);
    DrawImage(canvas.ctx, &img);
    // Counts every pixel that is neither the picture colour inside want nor the box colour outside
    // it.
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        wrong += canvas.At(x, y) != (c.want.contains(x, y) ? qRgb(200, 10, 10) : kBoxColour);
    EXPECT_EQ(wrong, 0);
  }
}

// Every output pixel must be exactly one source pixel (no blending), the
// picture must stay the right way up, and every source row and column shows.
TEST(DrawImage, StretchesByNearestPixel) {
  // Each case is a source size and a box size. 5x3 into 101x60 enlarges, since kImageFit alone
  // allows it, and 40x30 into 13x9 shrinks. Each painted pixel decodes to its source coordinates
  // through Coded. Within one output line, all pixels must come from one source row and the
  // columns must not decrease. Rows must not decrease going down the box. Full row and column
  // coverage is only required when enlarging.
  struct Case {
    int w, h, boxW, boxH;
  };
  for (const Case& c : {Case{5, 3, 101, 60}, Case{40, 30, 13, 9}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.boxW << "x" << c.boxH);
    Canvas canvas(c.boxW, c.boxH, kImageFit);
    DecodedImage img = MakeBitmap(c.w, c.h, 24, Coded);
    DrawImage(canvas.ctx, &img);
    std::set<int> columns, rows;
    int lastY = -1;
    for (int y = 0; y < c.boxH; ++y) {
      int lastX = -1, rowOfLine = -1;
      for (int x = 0; x < c.boxW; ++x) {
        const QRgb p = canvas.At(x, y);
        if (p == kBoxColour) continue;
        const int sx = qRed(p), sy = qGreen(p);
        ASSERT_EQ(p, Coded(sx, sy)) << "blended pixel at " << x << "," << y;
        ASSERT_LT(sx, c.w);
        ASSERT_LT(sy, c.h);
        ASSERT_GE(sx, lastX) << "columns out of order";
        ASSERT_TRUE(rowOfLine == -1 || rowOfLine == sy);
        ASSERT_GE(sy, lastY) << "picture upside down";
        lastX = sx;
        rowOfLine = sy;
        columns.insert(sx);
        rows.insert(sy);
      }
      if (rowOfLine != -1) lastY = rowOfLine;
    }
    if (c.boxW > c.w) {
      EXPECT_EQ(columns.size(), std::size_t(c.w));
      EXPECT_EQ(rows.size(), std::size_t(c.h));
    }
  }
}

// A 400x300 picture in a 200x100 box is not fitted. With recentre set, the scroll centres at
// ((400-200)/2, (300-100)/2) = (100, 100), so box pixel (x, y) shows source (100 + x, 100 + y).
// The draw then clears recentre.
TEST(DrawImage, ScrolledPictureShowsItsOffsetPart) {
  Canvas canvas(200, 100, kImageNoEnlarge | kImageCentre);
  canvas.ctx.recentre = 1;
  DecodedImage img = MakeBitmap(400, 300, 24, Coded);
  DrawImage(canvas.ctx, &img);
  EXPECT_EQ(canvas.ctx.scrollX, 100);
  EXPECT_EQ(canvas.ctx.scrollY, 100);
  EXPECT_EQ(canvas.ctx.recentre, 0);
  EXPECT_EQ(canvas.ctx.zoom, 1) << "zoom 0 is stored as 1";
  for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 99}, {123, 45}}) EXPECT_EQ(canvas.At(x, y), Coded(100 + x, 100 + y));

  // Scrolled past the end: held at the last position that fills the box.
  canvas.ctx.scrollX = 5000;
  canvas.ctx.scrollY = -7;
  DrawImage(canvas.ctx, &img);
  // Scrolling is clamped to 0 through 400 - 200 = 200 across and 0 through 300 - 100 = 200 down,
  // so 5000 becomes 200 and -7 becomes 0.
  EXPECT_EQ(canvas.ctx.scrollX, 200);
  EXPECT_EQ(canvas.ctx.scrollY, 0);
  EXPECT_EQ(canvas.At(0, 0), Coded(200, 0));
}

// Each index y * 3 + x picks its own entry of the table. PaletteColour is filled blue, green, red,
// then a zero byte. The draw also copies the bitmap's table into ctx.palette as 256 QRgb entries.
TEST(DrawImage, PaletteBitmapGoesThroughItsColourTable) {
  Canvas canvas(10, 10, kPreview);
  DecodedImage img = MakeBitmap(3, 2, 8, [](int x, int y) { return QRgb(y * 3 + x); });
  const QRgb table[6] = {qRgb(1, 2, 3), qRgb(250, 0, 0), qRgb(0, 250, 0),
                         qRgb(0, 0, 250), qRgb(9, 9, 9), qRgb(255, 255, 255)};
  for (int i = 0; i < 6; ++i) img.colours[i] = PaletteColour{std::uint8_t(qBlue(table[i])), std::uint8_t(qGreen(table[i])),
                                                       std::uint8_t(qRed(table[i])), 0};
  DrawImage(canvas.ctx, &img);
  // 3x2 at its own size, centred in 10x10: from (4, 4).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.At(4 + x, 4 + y), table[y * 3 + x]) << x << "," << y;
  ASSERT_EQ(canvas.ctx.palette.size(), 256);
  EXPECT_EQ(canvas.ctx.palette[5], table[5]);
}

// The key colour lets the box colour through; the whole box is painted first,
// since part of the picture will not cover it.
TEST(DrawImage, KeyColourIsTransparent) {
  // In the 8-bit case, index 7 maps to the key green through the table, so the key applies to the
  // looked-up colour. With kImageOpaque the key pixels are drawn as plain green.
  const QRgb key = qRgb(0, 255, 0);
  const QRgb red = qRgb(255, 0, 0);
  struct Case {
    const char* what;
    int bits;
    std::uint32_t options;
    bool seeThrough;
  };
  const Case cases[] = {
      {"24-bit", 24, kPreview, true},
      {"8-bit: keyed after the colour table", 8, kPreview, true},
      {"opaque option ignores the key", 24, kPreview | kImageOpaque, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(6, 4, c.options);
    // Left column key colour, the rest red.
    DecodedImage img = c.bits == 8 ? MakeBitmap(2, 2, 8, [](int x, int) { return QRgb(x == 0 ? 7 : 3); })
                                   : MakeBitmap(2, 2, 24, [&](int x, int) { return x == 0 ? key : red; });
    // Both tables are set in every case, and only the 8-bit bitmap reads them.
    img.colours[7] = PaletteColour{0, 255, 0, 0};
    img.colours[3] = PaletteColour{0, 0, 255, 0};
    img.transparent = 1;
    img.transparentColour = PaletteColour{0, 255, 0, 0};
    DrawImage(canvas.ctx, &img);
    // 2x2 centred in 6x4: columns 2-3, rows 1-2.
    EXPECT_EQ(canvas.At(2, 1), c.seeThrough ? kBoxColour : key);
    EXPECT_EQ(canvas.At(2, 2), c.seeThrough ? kBoxColour : key);
    EXPECT_EQ(canvas.At(3, 1), red);
    EXPECT_EQ(canvas.At(0, 0), kBoxColour);
    EXPECT_EQ(canvas.At(5, 3), kBoxColour);
  }
}

// Covers a null pointer, a default image, 1x50 and 50x1 pictures, and a header that claims 400
// rows with a 4-row block. None of them may paint anything, not even the box colour.
TEST(DrawImage, EmptyPictureDrawsNothing) {
  DecodedImage none;
  DecodedImage narrow = Solid(1, 50, qRgb(1, 1, 1));
  DecodedImage low = Solid(50, 1, qRgb(1, 1, 1));
  DecodedImage lying = Solid(4, 4, qRgb(1, 1, 1));
  lying.header.height = 400;  // claims more rows than its block holds
  const DecodedImage* cases[] = {nullptr, &none, &narrow, &low, &lying};
  for (const DecodedImage* img : cases) {
    Canvas canvas(8, 8, kPreview);
    DrawImage(canvas.ctx, img);
    EXPECT_EQ(canvas.At(0, 0), kUntouched);
    EXPECT_EQ(canvas.At(7, 7), kUntouched);
  }
  // A pending clear still happens, once.
  Canvas canvas(8, 8, kPreview);
  // A pending clear paints the box colour even with nothing to draw, and is then reset so it does
  // not run again.
  canvas.ctx.clearRequest = 1;
  DrawImage(canvas.ctx, &none);
  EXPECT_EQ(canvas.At(7, 7), kBoxColour);
  EXPECT_EQ(canvas.ctx.clearRequest, 0);
}

TEST(DrawImage, FillBackgroundPaintsTheWholeBox) {
  Canvas canvas(7, 5, kPreview);
  FillBackground(canvas.ctx, QColor(10, 20, 30));
  for (auto [x, y] : {std::pair{0, 0}, {6, 4}, {3, 2}}) EXPECT_EQ(canvas.At(x, y), qRgb(10, 20, 30));
}

// The 24-bit conversion turns the rows top-down, so QImage pixel (x, y) is Coded(x, y). The 8-bit
// conversion keeps indices in an Indexed8 image whose table is built from PaletteColour: blue 30,
// green 20, red 10 becomes qRgb(10, 20, 30). An empty DecodedImage gives a null QImage.
TEST(DecodedImageToQImage, TopDownWithColours) {
  DecodedImage rgb = MakeBitmap(3, 2, 24, Coded);
  QImage a = DecodedImageToQImage(rgb);
  ASSERT_EQ(a.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(a.pixel(x, y), Coded(x, y));

  DecodedImage pal = MakeBitmap(2, 2, 8, [](int x, int y) { return QRgb(x + 2 * y); });
  pal.colours[3] = PaletteColour{30, 20, 10, 0};
  QImage b = DecodedImageToQImage(pal);
  ASSERT_EQ(b.format(), QImage::Format_Indexed8);
  EXPECT_EQ(b.pixelIndex(1, 1), 3);
  EXPECT_EQ(b.pixel(1, 1), qRgb(10, 20, 30));
  EXPECT_TRUE(DecodedImageToQImage(DecodedImage{}).isNull());
}

}  // namespace
