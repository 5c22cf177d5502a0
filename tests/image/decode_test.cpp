// LoadImageFile: dispatch, the JPEG path, reductions and the bitmap layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imagedecode.h"
#include "decodemessages.h"
#include "support_pictures.h"

using namespace pictures;

namespace {

// JPEG is lossy; smooth pictures come back within a few levels.
constexpr int kJpegTolerance = 12;

// Checks the size first and then every pixel against the source picture within the tolerance.
// ASSERT stops at the first bad pixel and names its position.
void ExpectClose(const Picture& want, const DecodedImage& got, int tolerance) {
  ASSERT_EQ(got.Width(), want.width);
  ASSERT_EQ(got.Height(), want.height);
  for (std::uint32_t y = 0; y < want.height; ++y)
    for (std::uint32_t x = 0; x < want.width; ++x)
      ASSERT_LE(ColourDistance(PixelAt(got, x, y), want.At(x, y)), tolerance)
          << "at " << x << "," << y;
}

// A path whose base name before the first dot is a reserved device name returns 0 and leaves the
// image exactly as it was, which the planted values 77 and 5 show. The match ignores case and
// reaches through extra extensions ("AUX.tar.jpg"). Names that only start like one ("auxx",
// "con-x") and com5.jpg do not count as devices; they are missing files.
TEST(LoadImageFile, ReservedDeviceNamesAreNotTouched) {
  TempDir dir;
  struct Case {
    const char* name;
    bool device;
  };
  const Case cases[] = {
      {"aux.jpg", true},      {"AUX.tar.jpg", true}, {"COM1", true},      {"lpt3.gif", true},
      {"Clock$.bmp", true},   {"nul", true},         {"com5.jpg", false}, {"auxx.jpg", false},
      {"con-x.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img;
    img.header.width = 77;
    img.fullWidth = 5;
    const int rc = LoadImageFile(dir.Path(c.name).c_str(), 10, 10, img, 0, nullptr);
    if (c.device) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(img.header.width, 77);
      EXPECT_EQ(img.fullWidth, 5u);
    } else {
      EXPECT_EQ(rc, kImageCannotOpen);
      // A failed open resets the header, so the planted width of 77 must not survive.
      EXPECT_EQ(img.header.width, 0);
    }
  }
}

// A missing file, a directory and a null path all fail at the open step with the same code.
TEST(LoadImageFile, UnopenableFiles) {
  TempDir dir;
  DecodedImage img;
  EXPECT_EQ(LoadImageFile(dir.Path("missing.jpg").c_str(), 0, 0, img, 0, nullptr), kImageCannotOpen);
  EXPECT_EQ(img.Width(), 0u);
  EXPECT_TRUE(img.Empty());
  // A directory opens on Linux but is no picture; it must not reach a decoder.
  EXPECT_EQ(LoadImageFile(dir.Path("").c_str(), 0, 0, img, 0, nullptr), kImageCannotOpen);
  EXPECT_EQ(LoadImageFile(nullptr, 0, 0, img, 0, nullptr), kImageCannotOpen);
}

// A row has 37 * 3 = 111 data bytes, rounded up to a 4-byte stride of 112. The block is therefore
// 112 * 21 = 2352 bytes. Rows are stored bottom-up, so picture row 0 starts at 20 * 112 = 2240.
TEST(LoadImageFile, JpegFullSizeIntoBottomUpRows) {
  TempDir dir;
  const Picture pic = Smooth(37, 21);  // odd width: 111 data bytes, 1 pad byte
  const std::string path = dir.Write("a.jpg", MakeJpeg(pic));
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(path.c_str(), 0, 0, img, 0x38, nullptr), 0);
  EXPECT_EQ(img.fullWidth, 37u);
  EXPECT_EQ(img.fullHeight, 21u);
  EXPECT_EQ(img.header.headerSize, 40u);
  EXPECT_EQ(img.header.planes, 1);
  EXPECT_EQ(img.header.bitCount, 24);
  EXPECT_EQ(img.header.coloursUsed, 0u);
  EXPECT_EQ(img.Stride(), 112u);
  EXPECT_EQ(img.blockSize, 112u * 21);
  ExpectClose(pic, img, kJpegTolerance);
  // The first picture row is the last stride of the block.
  EXPECT_EQ(img.Row(0), img.pixels + 20 * 112);
  for (std::uint32_t y = 0; y < 21; ++y) EXPECT_EQ(img.Row(y)[111], 0) << "pad of row " << y;
}

// Covers both a one-component JPEG and a colour JPEG with kImageGrey. Each must come back as
// 24-bit with r == g == b at every pixel. The varied flag rules out a flat picture passing by
// accident.
TEST(LoadImageFile, JpegGreyOutputHasEqualChannels) {
  TempDir dir;
  const Picture pic = Smooth(16, 16);
  struct Case {
    const char* name;
    int components;
    std::uint32_t flags;
  };
  const Case cases[] = {{"grey.jpg", 1, 0}, {"colour-as-grey.jpg", 3, kImageGrey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, MakeJpeg(pic, c.components));
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(path.c_str(), 0, 0, img, c.flags, nullptr), 0);
    ASSERT_EQ(img.header.bitCount, 24);
    bool varied = false;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const Rgb p = PixelAt(img, x, y);
        ASSERT_EQ(p.r, p.g);
        ASSERT_EQ(p.g, p.b);
        varied = varied || p.r != PixelAt(img, 0, 0).r;
      }
    EXPECT_TRUE(varied);
  }
}

// With kImageShrink, the JPEG scale halves until the picture fits the box, but it never goes below
// 1/8. For example, 1600x1200 into 100x100 stops at 200x150. Adding kImageFit stops the reduction
// earlier: 400x300 for that box, and 800x600 for a 799x600 box. Halving uses ceiling division:
// 1001x9 becomes 501x5.
TEST(LoadImageFile, JpegReductionSizes) {
  TempDir dir;
  struct Case {
    std::uint32_t w, h, boxW, boxH, flags, wantW, wantH;
  };
  const Case cases[] = {
      {1600, 1200, 100, 100, kImageShrink, 200, 150},  // stops at 1/8 though still too wide
      {1600, 1200, 100, 100, kImageShrink | kImageFit, 400, 300},
      {1600, 1200, 800, 600, kImageShrink, 800, 600},
      {1600, 1200, 799, 600, kImageShrink, 400, 300},
      {1600, 1200, 799, 600, kImageShrink | kImageFit, 800, 600},
      {1600, 1200, 100, 100, kImageFit, 1600, 1200},  // kImageFit alone does not reduce
      {1001, 9, 600, 600, kImageShrink, 501, 5},      // libjpeg rounds up
      {64, 48, 64, 48, kImageShrink | kImageFit, 64, 48},
  };
  std::string last;
  std::uint32_t lastW = 0, lastH = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " box " << c.boxW << "x" << c.boxH
                                    << " flags " << c.flags);
    // A JPEG is encoded again only when the source size changes, so consecutive cases reuse one
    // file.
    if (c.w != lastW || c.h != lastH) {
      last = dir.Write("r.jpg", MakeJpeg(Smooth(c.w, c.h), 3, 75));
      lastW = c.w;
      lastH = c.h;
    }
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(last.c_str(), c.boxW, c.boxH, img, c.flags, nullptr), 0);
    EXPECT_EQ(img.Width(), c.wantW);
    EXPECT_EQ(img.Height(), c.wantH);
    EXPECT_EQ(img.fullWidth, c.w);
    EXPECT_EQ(img.fullHeight, c.h);
  }
}

// For a BMP the reduction halves with truncation, so 1001x9 becomes 500x4, and output pixel (x, y)
// is source pixel (2x, 2y). With kImageFit added, this 600x600 box gives no reduction at all.
TEST(LoadImageFile, NonJpegReductionTruncatesAndSamples) {
  TempDir dir;
  const Picture pic = Pattern(1001, 9);
  const std::string path = dir.Write("wide.bmp", MakeBmp(pic));
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(path.c_str(), 600, 600, img, kImageShrink, nullptr), 0);
  ASSERT_EQ(img.Width(), 500u);
  ASSERT_EQ(img.Height(), 4u);
  EXPECT_EQ(img.fullWidth, 1001u);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 500; ++x) ASSERT_EQ(PixelAt(img, x, y), pic.At(2 * x, 2 * y));
  ASSERT_EQ(LoadImageFile(path.c_str(), 600, 600, img, kImageShrink | kImageFit, nullptr), 0);
  EXPECT_EQ(img.Width(), 1001u);
  EXPECT_EQ(img.Height(), 9u);
}

// A 3x3 picture has 9 data bytes per row, padded to a stride of 12, so the block is 36 bytes.
// Loading a 50x50 picture into the same DecodedImage first shows that the old block's bytes do not
// show through the new padding.
TEST(LoadImageFile, ThreeByThreeStridePadding) {
  TempDir dir;
  const Picture pic = Pattern(3, 3);
  DecodedImage img;
  // A block left over from a larger picture must not leak into this one.
  ASSERT_EQ(LoadImageFile(dir.Write("big.bmp", MakeBmp(Pattern(50, 50))).c_str(), 0, 0, img, 0,
                          nullptr), 0);
  ASSERT_EQ(LoadImageFile(dir.Write("s.bmp", MakeBmp(pic)).c_str(), 0, 0, img, 0, nullptr), 0);
  ASSERT_EQ(img.Stride(), 12u);
  ASSERT_EQ(img.blockSize, 36u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(img, x, y), pic.At(x, y));
    for (int k = 9; k < 12; ++k) EXPECT_EQ(img.Row(y)[k], 0);
  }
}

// Four-component JPEGs are refused whatever output is asked for. An empty file gives
// kMsgInputEmpty. A stream cut at 30 bytes fails in the header. Every case must leave the image
// with zero size and no block.
TEST(LoadImageFile, RejectedJpegsLeaveAnEmptyPicture) {
  TempDir dir;
  const Picture pic = Smooth(16, 16);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;  // 0: any non-zero code
    std::uint32_t flags = 0;
  };
  std::vector<std::uint8_t> jpeg = MakeJpeg(pic);
  const Case cases[] = {
      {"cmyk.jpg", MakeJpeg(pic, 4), 0},
      {"cmyk-grey.jpg", MakeJpeg(pic, 4), 0, kImageGrey},
      {"cmyk-palette.jpg", MakeJpeg(pic, 4), 0, kImagePalette},
      {"empty.jpg", {}, kMsgInputEmpty},
      {"header-cut.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img;
    const int rc = LoadImageFile(dir.Write(c.name, c.bytes).c_str(), 0, 0, img, c.flags, nullptr);
    if (c.code) EXPECT_EQ(rc, c.code);
    else EXPECT_NE(rc, 0);
    EXPECT_EQ(img.Width(), 0u);
    EXPECT_EQ(img.Height(), 0u);
    EXPECT_TRUE(img.Empty());
  }
}

// A JPEG cut at 50%, 80% or 97% of its length still returns 0 at its full 64x256 size. The top
// picture row matches the whole file's, because it is decoded before the cut is reached.
TEST(LoadImageFile, TruncatedJpegKeepsItsRows) {
  TempDir dir;
  const Picture pic = Smooth(64, 256);
  const std::vector<std::uint8_t> jpeg = MakeJpeg(pic);
  DecodedImage whole;
  ASSERT_EQ(LoadImageFile(dir.Write("whole.jpg", jpeg).c_str(), 0, 0, whole, 0, nullptr), 0);
  for (double part : {0.5, 0.8, 0.97}) {
    SCOPED_TRACE(part);
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + std::size_t(jpeg.size() * part));
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(dir.Write("cut.jpg", cut).c_str(), 0, 0, img, 0, nullptr), 0);
    ASSERT_EQ(img.Width(), 64u);
    ASSERT_EQ(img.Height(), 256u);
    // The rows before the cut are exactly those of the whole file.
    for (std::uint32_t x = 0; x < 64; ++x) ASSERT_EQ(PixelAt(img, x, 0), PixelAt(whole, x, 0));
  }
}

// kImagePalette gives 8-bit output with 256 table entries. Adding kImageTrueColour overrides it
// and gives 24-bit output, as kImageTrueColour alone does. The fixed palette is allowed the
// loosest tolerance.
TEST(LoadImageFile, JpegPaletteOutput) {
  TempDir dir;
  const Picture pic = Smooth(32, 32);
  const std::string colour = dir.Write("c.jpg", MakeJpeg(pic));
  struct Case {
    std::uint32_t flags;
    int bits;
    int tolerance;
  };
  const Case cases[] = {
      {kImagePalette, 8, 40},
      {kImagePalette | kImageTrueColour, 24, kJpegTolerance},
      {kImageTrueColour, 24, kJpegTolerance},
      {kImagePalette | kImageFixedPalette, 8, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    DecodedImage img;
    ASSERT_EQ(LoadImageFile(colour.c_str(), 0, 0, img, c.flags, nullptr), 0);
    ASSERT_EQ(img.header.bitCount, c.bits);
    EXPECT_EQ(img.header.coloursUsed, c.bits == 8 ? 256u : 0u);
    ExpectClose(pic, img, c.tolerance);
  }
  DecodedImage img;
  ASSERT_EQ(LoadImageFile(colour.c_str(), 0, 0, img, kImagePalette | kImageFixedPalette, nullptr), 0);
  EXPECT_EQ(img.colours[0xE0].red, 224);
  EXPECT_EQ(img.colours[0xE0].green, 0);
  EXPECT_EQ(img.colours[255].blue, 192);
  // Grey palette output never uses the fixed palette: the table is grey.
  ASSERT_EQ(LoadImageFile(colour.c_str(), 0, 0, img, kImagePalette | kImageFixedPalette | kImageGrey, nullptr), 0);
  ASSERT_EQ(img.header.bitCount, 8);
  for (std::uint32_t x = 0; x < 32; ++x) {
    const Rgb p = PixelAt(img, x, 5);
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
  }
}

// gMessages collects every text passed to the output hook.
std::vector<std::string> gMessages;
// Supplies text only for id 5000 and returns 0 for all others. The text holds a %s conversion,
// which the formatter does not fill in.
int TestText(int id, char* buffer, std::size_t size) {
  if (id != 5000) return 0;
  std::snprintf(buffer, size, "message %%d, then %%s is not followed");
  return 1;
}
void Collect(const char* text) { gMessages.push_back(text); }

// A three-byte GIF ends early and gives kMsgInputEof. Its message reaches the output hook prefixed
// with "Jpeg Error (path): ". After the hooks are cleared, the same failure collects nothing.
TEST(LoadImageFile, MessagesGoThroughTheHooks) {
  TempDir dir;
  const std::string path = dir.Write("bad.gif", {'G', 'I', 'X'});
  gMessages.clear();
  SetJpegMessageHooks(TestText, Collect);
  DecodedImage img;
  const int rc = LoadImageFile(path.c_str(), 0, 0, img, 0, nullptr);
  SetJpegMessageHooks(nullptr, nullptr);
  EXPECT_EQ(rc, kMsgInputEof);
  ASSERT_FALSE(gMessages.empty());
  // A format with anything but integer conversions is shown verbatim.
  EXPECT_EQ(gMessages[0], "Jpeg Error (" + path + "): message %d, then %s is not followed");
  gMessages.clear();
  (void)LoadImageFile(path.c_str(), 0, 0, img, 0, nullptr);
  EXPECT_TRUE(gMessages.empty());
}

// The format under test for the current case, returned as the text for kMsgGifBogusByte.
const char* gFormat = "";
int FormatText(int id, char* buffer, std::size_t size) {
  // Message ids reach the text hook offset by 5000.
  if (id != 5000 + kMsgGifBogusByte) return 0;
  std::snprintf(buffer, size, "%s", gFormat);
  return 1;
}

// Only integer conversions are filled in, with the given values -1 and 7 and then zeros. Length
// modifiers such as l and h are handled, and %% becomes one %. A format with more conversions than
// the eight values passed is shown unchanged.
TEST(LoadImageFile, MessageTextsFormatOnlyTheIntsTheyAreGiven) {
  struct Case {
    const char* format;
    const char* want;
  };
  // The parameters are -1 and 7, then zeros.
  const Case cases[] = {
      {"%d, %u, %x", "-1, 7, 0"},
      {"%ld and %lu", "-1 and 7"},  // a long read from an int argument would garble these
      {"%hd %03X 100%%", "-1 007 100%"},
      {"%d%d%d%d%d%d%d%d%d", "%d%d%d%d%d%d%d%d%d"},  // a ninth value was never passed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    gFormat = c.format;
    gMessages.clear();
    SetJpegMessageHooks(FormatText, Collect);
    // Init records the file name for the message prefix before any warning is raised.
    DecodeMessages m;
    m.Init("p.gif");
    m.RaiseWarning(kMsgGifBogusByte, -1, 7);
    SetJpegMessageHooks(nullptr, nullptr);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], std::string("Jpeg Error (p.gif): ") + c.want);
  }
}

// Four threads each decode their own BMP or TGA 20 times and check one pixel and the width. A
// thread sets its own ok slot only if all rounds pass, so any sharing of decoder state between
// threads leaves a zero.
TEST(LoadImageFile, ConcurrentDecodesStayApart) {
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<Picture> pics;
  for (int i = 0; i < 4; ++i) {
    pics.push_back(Pattern(20 + i, 10 + i));
    paths.push_back(dir.Write("p" + std::to_string(i) + (i % 2 ? ".bmp" : ".tga"),
                              i % 2 ? MakeBmp(pics.back()) : MakeTga(pics.back())));
  }
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        DecodedImage img;
        if (LoadImageFile(paths[i].c_str(), 0, 0, img, 0, nullptr) != 0) return;
        if (PixelAt(img, 3, 2) != pics[i].At(3, 2) || img.Width() != pics[i].width) return;
      }
      ok[i] = 1;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], 1) << i;
}

}  // namespace
