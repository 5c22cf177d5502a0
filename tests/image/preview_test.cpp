// What the preview shows: every format told by its first bytes, PNG,
// averaged reduction, EXIF orientation, and problems in words.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "areascale.h"
#include "drawimage.h"
#include "exif.h"
#include "imagedecode.h"
#include "scalerect.h"
#include "support_pictures.h"

namespace {

using namespace pictures;

constexpr std::uint32_t kPreview = kImageFit | kImageNoEnlarge | kImageCentre | kImageDrawSize | kImageUpright;

// ---- PNG fixtures through libpng's writer ----

struct PngSpec {
  std::uint32_t width = 0, height = 0;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> samples;  // rows as libpng takes them
  std::vector<png_color> palette;
};

std::vector<std::uint8_t> MakePng(const PngSpec& s) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  png_write_info(png, info);
  const std::size_t rowBytes = s.samples.size() / s.height;
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < s.height; ++y)
    rows.push_back(const_cast<png_bytep>(s.samples.data() + y * rowBytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

PngSpec RgbPng(const Picture& p, bool interlaced = false) {
  PngSpec s;
  s.width = p.width;
  s.height = p.height;
  s.interlaced = interlaced;
  s.samples = p.rgb;
  return s;
}

// ---- Telling formats apart ----

TEST(Sniff, FirstBytesNameTheFormat) {
  const Picture pic = Smooth(8, 6);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    PictureFormat format;
  } cases[] = {
      {"jpeg", MakeJpeg(pic), PictureFormat::Jpeg},
      {"png", MakePng(RgbPng(pic)), PictureFormat::Png},
      {"gif", MakeGif(PatternIndexed(4, 4, 4)), PictureFormat::Gif},
      {"bmp", MakeBmp(pic), PictureFormat::Bmp},
      {"targa", MakeTga(pic), PictureFormat::Tga},
      {"fits", MakeFits(8, 2, 2, {1, 2, 3, 4}), PictureFormat::Fits},
      {"text", std::vector<std::uint8_t>(30, 'a'), PictureFormat::Unknown},
      {"short", {0xFF, 0xD8}, PictureFormat::Unknown},
      {"BM without a header size", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PictureFormat::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SniffPicture(c.bytes.data(), c.bytes.size()), c.format);
  }
}

// The decode threads fetch every picture into a file of their own whose
// name says nothing about what it holds.
TEST(Sniff, PicturesUnderAnotherExtensionDecodeByTheirContent) {
  TempDir dir;
  const Picture pic = Smooth(12, 10);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"gif.jpg", MakeGif(PatternIndexed(12, 10, 16))}, {"bmp.jpg", MakeBmp(pic)},
      {"tga.jpg", MakeTga(pic)},                        {"png.jpg", MakePng(RgbPng(pic))},
      {"fits.jpg", MakeFits(8, 12, 10, std::vector<std::int64_t>(120, 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write(c.name, c.bytes).c_str(), 0, 0, img, 0, nullptr), kImageOk);
    EXPECT_EQ(img.Width(), 12u);
    EXPECT_EQ(img.Height(), 10u);
  }
}

// ---- Problems in words ----

TEST(Problems, MessagesShowTheirNumbers) {
  TempDir dir;
  DecodedImage img;
  const int rc = LoadImageFile(dir.Write("x.jpg", {'G', 'I', 'x', 'x'}).c_str(), 0, 0, img, 0, nullptr);
  EXPECT_NE(rc, kImageOk);
  EXPECT_EQ(img.problem, "Not a JPEG file: starts with 0x47 0x49");
  // Without the numbers the text stops where they would go.
  EXPECT_EQ(std::string(ImageResultText(rc)).find('%'), std::string::npos);
  EXPECT_EQ(std::string(ImageResultText(rc)), "Not a JPEG file: starts with");

  ASSERT_EQ(LoadImageFile(dir.Write("ok.jpg", MakeJpeg(Smooth(8, 8))).c_str(), 0, 0, img, 0, nullptr), kImageOk);
  EXPECT_EQ(img.problem, "");
}

// ---- PNG ----

TEST(PngReader, EveryColourTypeComesOutAsItsColours) {
  TempDir dir;
  const Picture pic = Pattern(9, 7);
  PngSpec palette;
  palette.width = 3;
  palette.height = 1;
  palette.colourType = PNG_COLOR_TYPE_PALETTE;
  palette.samples = {2, 0, 1};
  palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  PngSpec grey16;
  grey16.width = 2;
  grey16.height = 1;
  grey16.colourType = PNG_COLOR_TYPE_GRAY;
  grey16.bitDepth = 16;
  grey16.samples = {0x12, 0x34, 0xFE, 0xDC};
  PngSpec alpha;  // opaque red, then fully see-through black
  alpha.width = 2;
  alpha.height = 1;
  alpha.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  alpha.samples = {255, 0, 0, 255, 0, 0, 0, 0};
  PngSpec grey2;
  grey2.width = 4;
  grey2.height = 1;
  grey2.colourType = PNG_COLOR_TYPE_GRAY;
  grey2.bitDepth = 2;
  grey2.samples = {0b00011011};

  const struct {
    const char* name;
    PngSpec spec;
    std::vector<Rgb> firstRow;  // empty: compare with pic
  } cases[] = {
      {"rgb", RgbPng(pic), {}},
      {"interlaced", RgbPng(pic, true), {}},
      {"palette", palette, {{70, 80, 90}, {10, 20, 30}, {40, 50, 60}}},
      {"grey16", grey16, {{0x12, 0x12, 0x12}, {0xFE, 0xFE, 0xFE}}},
      {"alpha over white", alpha, {{255, 0, 0}, {255, 255, 255}}},
      {"grey2", grey2, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("p.png", MakePng(c.spec)).c_str(), 0, 0, img, 0, nullptr), kImageOk)
        << img.problem;
    ASSERT_EQ(img.Width(), c.spec.width);
    ASSERT_EQ(img.Height(), c.spec.height);
    if (c.firstRow.empty()) {
      for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x) ASSERT_EQ(PixelAt(img, x, y), pic.At(x, y)) << x << "," << y;
    } else {
      for (std::uint32_t x = 0; x < c.firstRow.size(); ++x) EXPECT_EQ(PixelAt(img, x, 0), c.firstRow[x]) << x;
    }
  }
}

TEST(PngReader, BrokenAndForgedFilesAreRefused) {
  TempDir dir;
  const std::vector<std::uint8_t> good = MakePng(RgbPng(Smooth(40, 30)));
  // A header declaring 20000 x 20000 (past the pixel cap) with a valid CRC.
  PngSpec tiny = RgbPng(Smooth(1, 1));
  std::vector<std::uint8_t> forged = MakePng(tiny);
  const std::uint8_t big[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
  std::memcpy(&forged[16], big, 8);
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &forged[12], 17));
  for (int i = 0; i < 4; ++i) forged[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  std::vector<std::uint8_t> notPng = good;
  notPng[1] = 'X';
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;
  } cases[] = {
      {"signature", notPng, kMsgPngNotPng},
      {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), kMsgInputEof},
      {"past the cap", forged, kMsgTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t flags : {0u, kPreview}) {
      DecodedImage img;
      EXPECT_EQ(LoadImageFile(dir.Write("b.png", c.bytes).c_str(), 64, 64, img, flags, nullptr), c.code);
      EXPECT_TRUE(img.Empty());
    }
  }
  // Data cut short keeps the rows that came, as for the other readers.
  DecodedImage img;
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 40);
  (void)LoadImageFile(dir.Write("c.png", cut).c_str(), 0, 0, img, 0, nullptr);
  EXPECT_FALSE(img.problem.empty());
}

TEST(PngReader, PreviewDecodesAtTheDrawnSize) {
  TempDir dir;
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("l.png", MakePng(RgbPng(Smooth(400, 300), interlaced))).c_str(), 40, 30, img,
                            kPreview, nullptr),
              kImageOk);
    EXPECT_LT(img.Width(), 100u);
    EXPECT_EQ(img.fullWidth, 400u);
  }
}

// ---- Averaged reduction ----

// The reference: each destination pixel the exact mean of the source area
// it covers, in double precision.
QImage ReferenceAverage(const QImage& src, int dw, int dh) {
  QImage out(dw, dh, QImage::Format_RGB32);
  const double fx = double(src.width()) / dw, fy = double(src.height()) / dh;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      double sum[3] = {}, total = 0;
      for (int sy = int(y * fy); sy < std::min(src.height(), int(std::ceil((y + 1) * fy))); ++sy)
        for (int sx = int(x * fx); sx < std::min(src.width(), int(std::ceil((x + 1) * fx))); ++sx) {
          const double wx = std::min<double>(sx + 1, (x + 1) * fx) - std::max<double>(sx, x * fx);
          const double wy = std::min<double>(sy + 1, (y + 1) * fy) - std::max<double>(sy, y * fy);
          const QRgb p = src.pixel(sx, sy);
          sum[0] += qRed(p) * wx * wy;
          sum[1] += qGreen(p) * wx * wy;
          sum[2] += qBlue(p) * wx * wy;
          total += wx * wy;
        }
      out.setPixel(x, y, qRgb(int(sum[0] / total + 0.5), int(sum[1] / total + 0.5), int(sum[2] / total + 0.5)));
    }
  return out;
}

// The darkest grey shown where vertical line lx of the 150-wide chart falls
// in the drawn rectangle dest, in a row between the horizontal lines.
int DarkestUnderLine(const QImage& shown, const PixelRect& dest, int lx) {
  const int dw = dest.right - dest.left + 1, dh = dest.bottom - dest.top + 1;
  const int y = 8 * dh / 100;
  int darkest = 255;
  for (int x = lx * dw / 150; x <= ((lx + 1) * dw - 1) / 150 && x < shown.width(); ++x)
    darkest = std::min(darkest, qGray(shown.pixel(x, y)));
  return darkest;
}

// A chart: white, black one-pixel lines across and down at uneven steps, and
// a circle.
Picture Chart(std::uint32_t w, std::uint32_t h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rgb.assign(std::size_t(w) * h * 3, 255);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const bool ring = std::fabs(std::sqrt(dx * dx + dy * dy) - h / 3.0) < 1.0;
      if (x % 7 == 3 || y % 9 == 4 || ring) p.Set(x, y, {0, 0, 0});
    }
  return p;
}

TEST(Reduction, ChartMatchesTheAreaAverageAndKeepsEveryLine) {
  TempDir dir;
  const Picture chart = Chart(150, 100);
  QImage source(150, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x) {
      const Rgb c = chart.At(x, y);
      source.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
  const struct {
    int boxWidth, boxHeight;
  } boxes[] = {{100, 100}, {80, 80}, {76, 90}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(std::to_string(b.boxWidth) + "x" + std::to_string(b.boxHeight));
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("chart.bmp", MakeBmp(chart)).c_str(), b.boxWidth, b.boxHeight, img, kPreview,
                            nullptr),
              kImageOk);
    const QImage shown = PreviewPicture(img, b.boxWidth, b.boxHeight, kPreview);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.width(), b.boxWidth);
    // The drawing's own geometry: the fitted rectangle has inclusive edges
    // and may reach one pixel past the box, which cuts it off.
    PixelRect dest{0, 0, b.boxWidth, b.boxHeight};
    ScaleRect(dest, PixelRect{0, 0, 149, 99}, true, false, true, 150, 100, 1);
    const QImage reference =
        ReferenceAverage(source, dest.right - dest.left + 1, dest.bottom - dest.top + 1).copy(shown.rect());
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        worst = std::max(worst, std::abs(qGray(shown.pixel(x, y)) - qGray(reference.pixel(x, y))));
    EXPECT_LE(worst, 2);
    // Every vertical line leaves a darker column where it falls, also in a
    // row between the horizontal lines.
    for (int lx = 3; lx < 150; lx += 7) EXPECT_LT(DarkestUnderLine(shown, dest, lx), 200) << "line at " << lx;
  }
}

// Formats read row by row are averaged in the decoder too when the box is
// less than half the picture; no line of the chart is lost on the way.
TEST(Reduction, StreamedFormatsAverageInTheDecoder) {
  TempDir dir;
  const Picture chart = Chart(150, 100);
  for (int box : {37, 24}) {
    SCOPED_TRACE(box);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("chart.png", MakePng(RgbPng(chart))).c_str(), box, box, img, kPreview, nullptr),
              kImageOk);
    ASSERT_LT(img.Width(), 75u);  // reduced in the decoder
    const QImage shown = PreviewPicture(img, box, box, kPreview);
    ASSERT_FALSE(shown.isNull());
    PixelRect dest{0, 0, box, box};
    ScaleRect(dest, PixelRect{0, 0, 149, 99}, true, false, true, 150, 100, 1);
    for (int lx = 3; lx < 150; lx += 7) {
      const int darkest = DarkestUnderLine(shown, dest, lx);
      // Spread over up to two of some six columns, a line still darkens one
      // by a tenth or more; a dropped one would leave white.
      EXPECT_LT(darkest, 240) << "line at " << lx;
    }
  }
}

// Narrower than the reduction: the one column kept is the picture's first,
// not an average reaching past the row.
TEST(Reduction, APictureNarrowerThanTheDivisorKeepsItsFirstColumn) {
  TempDir dir;
  const Picture thin = Pattern(3, 80);  // reduced by 4: no whole square across
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(dir.Write("thin.png", MakePng(RgbPng(thin))).c_str(), 16, 16, img,
                          kImageShrink | kImageFit, nullptr),
            kImageOk);
  ASSERT_EQ(img.Width(), 1u);
  EXPECT_EQ(PixelAt(img, 0, 0), thin.At(0, 0));
}

TEST(Reduction, BeyondAnEighthJpegAveragesInsteadOfDropping) {
  TempDir dir;
  // Two-pixel lines at every offset modulo 16: at 1/8 each is a faint column
  // that dropping every other one would lose.
  Picture p;
  p.width = p.height = 1024;
  p.rgb.assign(std::size_t(1024) * 1024 * 3, 255);
  std::vector<std::uint32_t> lines;
  for (std::uint32_t k = 0; k < 24; ++k) lines.push_back(40 * k + (k * 5) % 16 + 8);
  for (std::uint32_t y = 0; y < 1024; ++y)
    for (std::uint32_t lx : lines) p.Set(lx, y, {0, 0, 0}), p.Set(lx + 1, y, {0, 0, 0});
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(dir.Write("lines.jpg", MakeJpeg(p, 1, 100)).c_str(), 60, 60, img, kPreview, nullptr),
            kImageOk);
  ASSERT_LT(img.Width(), 128u);  // past libjpeg's own 1/8
  for (std::uint32_t lx : lines) {
    const std::uint32_t x = lx * img.Width() / 1024;
    int darkest = 255;
    for (std::uint32_t dx = x > 0 ? x - 1 : 0; dx <= std::min(x + 1, img.Width() - 1); ++dx)
      darkest = std::min<int>(darkest, PixelAt(img, dx, img.Height() / 2).r);
    EXPECT_LT(darkest, 245) << "line at " << lx;
  }
}

TEST(Reduction, AreaScaleKeepsFlatAreasFlatAndWeighsSeeThroughPixels) {
  QImage flat(7, 5, QImage::Format_RGB32);
  flat.fill(qRgb(10, 200, 77));
  const QImage out = AreaScale(flat, 0, 0, 7, 5, 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(out.pixel(x, y), qRgb(10, 200, 77));
  // Half see-through red: the colour stays red, only its cover halves.
  QImage half(2, 1, QImage::Format_ARGB32_Premultiplied);
  half.setPixel(0, 0, qRgba(255, 0, 0, 255));
  half.setPixel(1, 0, 0);
  const QRgb mixed = AreaScale(half, 0, 0, 2, 1, 1, 1).pixel(0, 0);
  EXPECT_NEAR(qAlpha(mixed), 128, 1);
  EXPECT_EQ(qGreen(mixed), 0);
  EXPECT_TRUE(AreaScale(flat, 0, 0, 8, 5, 3, 2).isNull());
}

// ---- Orientation ----

// The EXIF payload of an APP1 marker with one orientation entry.
std::vector<std::uint8_t> ExifBlock(int orientation, bool little) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  auto u32 = [&](unsigned v) {
    if (little) u16(v & 0xFFFF), u16(v >> 16);
    else u16(v >> 16), u16(v & 0xFFFF);
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  u16(42);
  u32(8);
  u16(2);  // entries: something else, then the orientation
  u16(0x010F), u16(2), u32(4), u32(0);
  u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
  u32(0);
  return b;
}

std::vector<std::uint8_t> JpegWithExif(const Picture& p, const std::vector<std::uint8_t>& exif) {
  std::vector<std::uint8_t> plain = MakeJpeg(p, 3, 100);
  // APP1 goes right after the start-of-image marker.
  std::vector<std::uint8_t> out(plain.begin(), plain.begin() + 2);
  const std::size_t len = exif.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len)});
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

TEST(Orientation, ExifReaderChecksEveryOffset) {
  EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
  for (int v = 1; v <= 8; ++v)
    for (bool little : {false, true}) {
      const std::vector<std::uint8_t> b = ExifBlock(v, little);
      EXPECT_EQ(ExifOrientation(b.data(), b.size()), v);
      // Cut anywhere, it reads as stored and never past its end.
      for (std::size_t n = 0; n + 1 < b.size() - 4; ++n) {
        std::vector<std::uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(ExifOrientation(cut.data(), cut.size()), 1) << n;
      }
    }
  std::vector<std::uint8_t> b = ExifBlock(6, false);
  const std::vector<std::uint8_t> good = b;
  b[b.size() - 9] = 9;  // value 9
  EXPECT_EQ(ExifOrientation(b.data(), b.size()), 1);
  b = good;
  b[13] = 0xF0;  // first directory far past the end
  EXPECT_EQ(ExifOrientation(b.data(), b.size()), 1);
  b = good;
  b[2] = 'X';
  EXPECT_EQ(ExifOrientation(b.data(), b.size()), 1);
}

TEST(Orientation, EightValuesShowThePictureUpright) {
  TempDir dir;
  // Stored: red top left, green top right, blue bottom left, white bottom right.
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  Picture p;
  p.width = 32;
  p.height = 16;
  p.rgb.resize(32 * 16 * 3);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) p.Set(x, y, y < 8 ? (x < 16 ? red : green) : (x < 16 ? blue : white));
  const struct {
    int orientation;
    Rgb topLeft, topRight, bottomLeft;
  } cases[] = {
      {1, red, green, blue},  {2, green, red, white}, {3, white, blue, green}, {4, blue, white, red},
      {5, red, blue, green},  {6, blue, red, white},  {7, white, green, blue}, {8, green, white, red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::string path = dir.Write("o.jpg", JpegWithExif(p, ExifBlock(c.orientation, c.orientation % 2 == 0)));
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(path.c_str(), 0, 0, img, kImageUpright, nullptr), kImageOk);
    const bool side = c.orientation >= 5;
    ASSERT_EQ(img.Width(), side ? 16u : 32u);
    ASSERT_EQ(img.Height(), side ? 32u : 16u);
    EXPECT_EQ(img.fullWidth, img.Width());
    const std::uint32_t r = img.Width() - 3, b = img.Height() - 3;
    EXPECT_LE(ColourDistance(PixelAt(img, 2, 2), c.topLeft), 8);
    EXPECT_LE(ColourDistance(PixelAt(img, r, 2), c.topRight), 8);
    EXPECT_LE(ColourDistance(PixelAt(img, 2, b), c.bottomLeft), 8);
    // Without the option the picture stays as stored.
    ASSERT_EQ(LoadImageFile(path.c_str(), 0, 0, img, 0, nullptr), kImageOk);
    EXPECT_EQ(img.Width(), 32u);
  }
}

TEST(Orientation, APortraitOnItsSideFitsTheBoxUpright) {
  TempDir dir;
  const std::string path = dir.Write("portrait.jpg", JpegWithExif(Smooth(640, 320), ExifBlock(6, false)));
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(path.c_str(), 100, 200, img, kPreview, nullptr), kImageOk);
  EXPECT_EQ(img.fullWidth, 320u);
  EXPECT_EQ(img.fullHeight, 640u);
  EXPECT_LT(img.Width(), 320u);  // decoded at the drawn size, not the stored one
  const QImage shown = PreviewPicture(img, 100, 200, kPreview);
  EXPECT_EQ(shown.width(), 100);
  EXPECT_EQ(shown.height(), 200);
}

}  // namespace
