// Files whose headers claim far more picture than they hold, and decoding at
// the size the preview draws: a full-size decode refuses a file too short for
// its header before allocating, and a decode held to the drawn size costs
// what the box costs, whatever the header says.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <string>
#include <vector>

#include "drawimage.h"
#include "imagedecode.h"
#include "support_pictures.h"

using namespace pictures;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 16384 x 16384 is 805 MB as a 24-bit bitmap, yet within the pixel cap.
constexpr std::uint32_t kHuge = 16384;
constexpr std::uint32_t kPreview = kImageFit | kImageNoEnlarge | kImageCentre;
constexpr std::uint32_t kDrawn = kPreview | kImageDrawSize;

void PutLe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutLe16(b, at, v & 0xFFFF);
  PutLe16(b, at + 2, v >> 16);
}

// A small JPEG whose frame header is made to say size x size.
Bytes HugeJpeg(int components, bool progressive, std::uint32_t size = kHuge) {
  Bytes b = MakeJpeg(Smooth(16, 16), components, 95, progressive);
  for (std::size_t i = 0; i + 8 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = b[i + 7] = std::uint8_t(size >> 8);
      b[i + 6] = b[i + 8] = std::uint8_t(size & 0xFF);
      break;
    }
  }
  return b;
}

Bytes HugeGif(bool interlaced) {
  GifOptions o;
  o.interlaced = interlaced;
  Bytes b = MakeGif(PatternIndexed(4, 4, 4), o);
  const std::size_t image = 13 + 4 * 3;  // the ',' of the image descriptor
  PutLe16(b, image + 5, kHuge);
  PutLe16(b, image + 7, kHuge);
  return b;
}

Bytes HugeBmp(bool topDown) {
  Bytes b = MakeBmp(Pattern(4, 4));
  PutLe32(b, 18, kHuge);
  PutLe32(b, 22, topDown ? std::uint32_t(-std::int32_t(kHuge)) : kHuge);
  return b;
}

Bytes HugeTga(bool rle, bool topDown) {
  TgaOptions o;
  o.rle = rle;
  o.topDown = topDown;
  Bytes b = MakeTga(Pattern(4, 4), o);
  PutLe16(b, 12, kHuge);
  PutLe16(b, 14, kHuge);
  return b;
}

Bytes HugeFits() {
  std::string h;
  for (const char* c : {"SIMPLE  =                    T", "BITPIX  =                    8",
                        "NAXIS   =                    2", "NAXIS1  =                16384",
                        "NAXIS2  =                16384", "END"})
    h += FitsCard(c);
  h.resize(2880, ' ');
  Bytes b(h.begin(), h.end());
  b.resize(b.size() + 16, 7);
  return b;
}

struct Bomb {
  const char* name;  // the extension picks the reader
  Bytes bytes;
  // libjpeg holds every coefficient of a multi-scan picture at full size,
  // so such a file must be long enough at any output size.
  bool refusedInBox = false;
};

std::vector<Bomb> Bombs() {
  return {
      {"plain.gif", HugeGif(false)},          {"interlaced.gif", HugeGif(true)},
      {"bottom-up.bmp", HugeBmp(false)},      {"top-down.bmp", HugeBmp(true)},
      {"plain.tga", HugeTga(false, false)},   {"rle-top-down.tga", HugeTga(true, true)},
      {"rle-bottom-up.tga", HugeTga(true, false)},
      {"eight-bit.fts", HugeFits()},
      {"colour.jpg", HugeJpeg(3, false)},     {"grey.jpg", HugeJpeg(1, false)},
      {"progressive.jpg", HugeJpeg(3, true), true},
  };
}

TEST(Bombs, DecodesNotHeldToABoxRefuseBeforeAllocating) {
  struct Mode {
    const char* what;
    std::uint32_t flags, box;
  };
  const Mode modes[] = {
      {"no options", 0, 0},
      {"preview options without a box", kDrawn, 0},
      {"preview options, box, no kImageDrawSize", kPreview, 640},
      {"reduction steps", kImageShrink | kImageFit, 640},
  };
  TempDir dir;
  for (const Bomb& b : Bombs()) {
    const std::string path = dir.Write(b.name, b.bytes);
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << b.name << " (" << b.bytes.size() << " bytes), " << m.what);
      DecodedImage img;
      EXPECT_EQ(LoadImageFile(path.c_str(), m.box, m.box, img, m.flags, nullptr), kMsgInputEof);
      EXPECT_TRUE(img.Empty());
      EXPECT_EQ(img.blockSize, 0u) << "a bitmap was allocated";
    }
  }
}

TEST(Bombs, DrawnInABoxTheBitmapFollowsTheBox) {
  TempDir dir;
  for (const Bomb& b : Bombs()) {
    SCOPED_TRACE(testing::Message() << b.name << " (" << b.bytes.size() << " bytes)");
    DecodedImage img;
    const int rc = LoadImageFile(dir.Write(b.name, b.bytes).c_str(), 640, 480, img, kDrawn, nullptr);
    if (b.refusedInBox) {
      EXPECT_EQ(rc, kMsgInputEof);
      EXPECT_EQ(img.blockSize, 0u);
      continue;
    }
    // The rows the file lacks stay black, as in any cut file.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(img.fullWidth, kHuge);
    EXPECT_EQ(img.fullHeight, kHuge);
    // Drawn 480 x 480: decoded at least that, and under twice that.
    EXPECT_GE(img.Width(), 480u);
    EXPECT_GE(img.Height(), 480u);
    EXPECT_LT(img.Width(), 2 * 480u);
    EXPECT_LT(img.Height(), 2 * 480u);
    EXPECT_EQ(img.blockSize, img.Stride() * img.Height());
  }
}

// A multi-scan JPEG whose coefficients alone would pass libjpeg's memory
// limit is refused before the bitmap exists, rather than drawn black after
// libjpeg gives up; its file is long enough, so only the size speaks.
TEST(Bombs, ProgressiveBeyondTheDecodersMemoryIsRefusedUpFront) {
  // Within the pixel cap, but at full colour resolution: 12.6 million blocks
  // of 128 bytes.
  Bytes b = HugeJpeg(3, true);
  for (std::size_t i = 0; i + 18 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC2) {
      for (std::size_t k = 0; k < 3; ++k) b[i + 11 + 3 * k] = 0x11;
      break;
    }
  }
  b.resize(b.size() + (2 << 20), 0);
  TempDir dir;
  DecodedImage img;
  EXPECT_EQ(LoadImageFile(dir.Write("big.jpg", b).c_str(), 640, 480, img, kDrawn, nullptr), kMsgTooLarge);
  EXPECT_EQ(img.blockSize, 0u);
}

// Past the pixel cap a picture is refused whatever size it is decoded at.
TEST(Bombs, PixelCapHoldsForReducedDecodesToo) {
  TempDir dir;
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    DecodedImage img;
    const Bytes b = HugeJpeg(3, progressive, 65500);
    EXPECT_EQ(LoadImageFile(dir.Write("max.jpg", b).c_str(), 640, 480, img, kDrawn, nullptr), kMsgTooLarge);
    EXPECT_EQ(img.blockSize, 0u);
  }
}

// --- Decoding at the drawn size ---

struct SizeCase {
  const char* what;
  std::uint32_t w, h, boxW, boxH, flags;
  std::uint32_t wantW, wantH;
};

TEST(DrawSize, ReadersDropRowsAndColumnsDownToTheDrawnSize) {
  const SizeCase cases[] = {
      {"height-bound: every third pixel", 1000, 700, 300, 200, kDrawn, 333, 233},
      {"width-bound", 700, 1000, 300, 200, kDrawn, 175, 250},
      {"very wide: as few rows as still draw", 2000, 10, 300, 200, kDrawn, 666, 3},
      {"smaller than the box: full size", 100, 80, 300, 200, kDrawn, 100, 80},
      {"without kImageDrawSize: full size", 1000, 700, 300, 200, kPreview, 1000, 700},
      {"not fitted, so drawn at its own size", 1000, 700, 300, 200, kDrawn & ~kImageFit, 1000, 700},
      {"reduction steps win", 1000, 700, 300, 200, kDrawn | kImageShrink, 500, 350},
      {"no box", 1000, 700, 0, 0, kDrawn, 1000, 700},
  };
  TempDir dir;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture pic = Pattern(c.w, c.h);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("p.bmp", MakeBmp(pic)).c_str(), c.boxW, c.boxH, img, c.flags, nullptr), 0);
    ASSERT_EQ(img.Width(), c.wantW);
    ASSERT_EQ(img.Height(), c.wantH);
    EXPECT_EQ(img.fullWidth, c.w);
    const std::uint32_t d = c.w / c.wantW;
    for (std::uint32_t y = 0; y < c.wantH; ++y)
      for (std::uint32_t x = 0; x < c.wantW; ++x) ASSERT_EQ(PixelAt(img, x, y), pic.At(x * d, y * d)) << x << "," << y;
  }
}

// A reader that holds the whole picture (bottom-up rows, interlacing, FITS)
// keeps only what a reduced decode shows; whatever it keeps, the result is
// the full-size picture's every d-th pixel of every d-th row. A reader that
// holds nothing (rows as they come) gives colour output the average of each
// d x d square instead.
TEST(DrawSize, EveryReaderGivesTheFullPicturesSampledPixels) {
  const Picture pic = Pattern(97, 61);
  const Indexed idx = PatternIndexed(97, 61, 16);
  auto gif = [&](bool interlaced) {
    GifOptions o;
    o.interlaced = interlaced;
    return MakeGif(idx, o);
  };
  auto bmp = [&](int bits, bool topDown) {
    BmpOptions o;
    o.bits = bits;
    o.topDown = topDown;
    return bits == 24 ? MakeBmp(pic, o) : MakeBmp(PatternIndexed(97, 61, 1 << std::min(bits, 4)), o);
  };
  auto tga = [&](int pixelBits, bool rle, bool topDown, bool mapped) {
    TgaOptions o;
    o.pixelBits = pixelBits;
    o.rle = rle;
    o.topDown = topDown;
    return mapped ? MakeTga(idx, o) : MakeTga(pic, o);
  };
  std::vector<std::int64_t> samples;
  for (std::uint32_t i = 0; i < 97 * 61; ++i) samples.push_back(std::int64_t(i * 37 % 1000) - 300);
  struct Case {
    const char* name;
    Bytes bytes;
    bool fewColours;  // an adaptive palette holds them exactly, whichever pixels it sees
    const Indexed* source = nullptr;  // what the full-size decode must show, where checked
    bool streams = false;             // rows handed out as they are read
  };
  const Case cases[] = {
      {"plain.gif", gif(false), true, &idx, true},
      {"interlaced.gif", gif(true), true, &idx},
      {"24-bit.bmp", bmp(24, false), false},
      {"24-bit-top-down.bmp", bmp(24, true), false, nullptr, true},
      {"8-bit.bmp", bmp(8, false), true},
      {"4-bit.bmp", bmp(4, false), true},
      {"2-bit.bmp", bmp(2, false), true},
      {"1-bit.bmp", bmp(1, false), true},
      {"1-bit-top-down.bmp", bmp(1, true), true, nullptr, true},
      {"plain.tga", tga(24, false, false, false), false},
      {"rle.tga", tga(24, true, false, false), false},
      {"rle-top-down.tga", tga(24, true, true, false), false, nullptr, true},
      {"32-bit.tga", tga(32, false, false, false), false},
      {"mapped-rle.tga", tga(8, true, false, true), true},
      {"16-bit.fts", MakeFits(16, 97, 61, samples), false},
  };
  struct Box {
    std::uint32_t w, h, d;
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.bytes);
    // Palette output sees every row, also those the reduction drops.
    for (std::uint32_t extra : {0u, kImagePalette, kImageGrey}) {
      if (extra == kImagePalette && !c.fewColours) continue;
      DecodedImage full;
      ASSERT_EQ(LoadImageFile(path.c_str(), 0, 0, full, extra, nullptr), 0) << c.name;
      if (c.source && extra != kImageGrey) {
        for (std::uint32_t y = 0; y < 61; ++y)
          for (std::uint32_t x = 0; x < 97; ++x)
            ASSERT_EQ(PixelAt(full, x, y), c.source->Colour(x, y)) << c.name << " at " << x << "," << y;
      }
      for (const Box& box : {Box{20, 12, 4}, Box{25, 25, 3}}) {
        SCOPED_TRACE(testing::Message() << c.name << " in " << box.w << "x" << box.h
                                        << (extra == kImagePalette ? " palette" : extra ? " grey" : ""));
        DecodedImage drawn;
        ASSERT_EQ(LoadImageFile(path.c_str(), box.w, box.h, drawn, kDrawn | extra, nullptr), 0);
        ASSERT_EQ(drawn.Width(), 97 / box.d);
        ASSERT_EQ(drawn.Height(), 61 / box.d);
        const bool averaged = c.streams && extra == 0;
        for (std::uint32_t y = 0; y < drawn.Height(); ++y)
          for (std::uint32_t x = 0; x < drawn.Width(); ++x) {
            Rgb want = PixelAt(full, x * box.d, y * box.d);
            if (averaged) {
              std::uint32_t sum[3] = {};
              for (std::uint32_t j = 0; j < box.d; ++j)
                for (std::uint32_t i = 0; i < box.d; ++i) {
                  const Rgb p = PixelAt(full, x * box.d + i, y * box.d + j);
                  sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
                }
              const std::uint32_t area = box.d * box.d;
              want = {std::uint8_t((sum[0] + area / 2) / area), std::uint8_t((sum[1] + area / 2) / area),
                      std::uint8_t((sum[2] + area / 2) / area)};
            }
            ASSERT_EQ(PixelAt(drawn, x, y), want) << x << "," << y;
          }
      }
    }
  }
}

TEST(DrawSize, JpegScalesInTheDecoderThenThinsOut) {
  struct Case {
    const char* what;
    std::uint32_t w, h, boxW, boxH;
    int components;
    std::uint32_t wantW, wantH;
    std::uint32_t scale;  // full-size pixels per decoded pixel
    bool progressive = false;
  };
  const Case cases[] = {
      {"2/8 covers the box", 1600, 1200, 300, 200, 3, 400, 300, 4},
      {"1/8, then every fourth row and column", 2400, 1600, 60, 40, 3, 75, 50, 32},
      {"grey, 1/8 then every fourth", 2400, 1600, 60, 40, 1, 75, 50, 32},
      {"progressive, long enough for its size", 2400, 1600, 60, 40, 3, 75, 50, 32, true},
      {"smaller than the box", 64, 48, 300, 200, 3, 64, 48, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture pic = Smooth(c.w, c.h);
    DecodedImage img;
    const std::string path = dir.Write("p.jpg", MakeJpeg(pic, c.components, 95, c.progressive));
    ASSERT_EQ(LoadImageFile(path.c_str(), c.boxW, c.boxH, img, kDrawn, nullptr), 0);
    ASSERT_EQ(img.Width(), c.wantW);
    ASSERT_EQ(img.Height(), c.wantH);
    EXPECT_EQ(img.fullWidth, c.w);
    EXPECT_EQ(img.fullHeight, c.h);
    for (std::uint32_t y = 0; y < c.wantH; ++y) {
      for (std::uint32_t x = 0; x < c.wantW; ++x) {
        Rgb want = pic.At(x * c.scale, y * c.scale);
        if (c.components == 1) want = {want.g, want.g, want.g};
        ASSERT_LE(ColourDistance(PixelAt(img, x, y), want), 12) << x << "," << y;
      }
    }
  }
}

// What the preview shows must not depend on whether it decoded the full
// picture or only the drawn size: the same place in the box, give or take the
// one pixel the drawing's own rounding of the reduced bitmap's shape allows.
TEST(DrawSize, DrawsWhereTheFullPictureWouldBeDrawn) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    int boxW, boxH;
  };
  const Case cases[] = {
      {"p.bmp", 1000, 700, 300, 200}, {"p.bmp", 333, 1001, 120, 90},
      {"p.jpg", 1600, 1200, 300, 200}, {"p.jpg", 2400, 1000, 97, 61},
  };
  const QRgb box = qRgb(255, 0, 255);  // never a colour of Smooth, whose blue is 128
  auto painted = [&](const DecodedImage& img, int boxW, int boxH) {
    QImage canvas(boxW, boxH, QImage::Format_RGB32);
    DrawContext ctx;
    ctx.target = &canvas;
    ctx.colour = QColor(box);
    ctx.options = kPreview;
    DrawImage(ctx, &img);
    QRect r;
    for (int y = 0; y < boxH; ++y)
      for (int x = 0; x < boxW; ++x)
        if ((canvas.pixel(x, y) | 0xFF000000u) != box) r |= QRect(x, y, 1, 1);
    return r;
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH);
    const Picture pic = Smooth(c.w, c.h);
    const std::string path =
        dir.Write(c.name, std::string(c.name) == "p.jpg" ? MakeJpeg(pic) : MakeBmp(pic));
    DecodedImage full, drawn;
    ASSERT_EQ(LoadImageFile(path.c_str(), c.boxW, c.boxH, full, kPreview, nullptr), 0);
    ASSERT_EQ(LoadImageFile(path.c_str(), c.boxW, c.boxH, drawn, kDrawn, nullptr), 0);
    ASSERT_LT(drawn.Width(), full.Width());
    const QRect want = painted(full, c.boxW, c.boxH), got = painted(drawn, c.boxW, c.boxH);
    ASSERT_FALSE(want.isEmpty());
    EXPECT_LE(std::abs(got.left() - want.left()), 1) << got.left() << " vs " << want.left();
    EXPECT_LE(std::abs(got.right() - want.right()), 1) << got.right() << " vs " << want.right();
    EXPECT_LE(std::abs(got.top() - want.top()), 1) << got.top() << " vs " << want.top();
    EXPECT_LE(std::abs(got.bottom() - want.bottom()), 1) << got.bottom() << " vs " << want.bottom();
  }
}

}  // namespace
