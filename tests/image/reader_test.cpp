// The GIF, BMP, Targa and FITS readers, through LoadImageFile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagedecode.h"
#include "support_pictures.h"

using namespace pictures;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds what one LoadImageFile call gave back: rc is the code it returned, which every test reads
// as success when 0 and as the reason for refusal otherwise, and img is the picture it filled in.
struct Decoded {
  int rc = -1;
  DecodedImage img;
};

// Decodes bytes written to a file of the given name (the extension picks the reader).
std::unique_ptr<Decoded> Decode(const std::string& name, const Bytes& bytes,
                                std::uint32_t flags = 0) {
  // The file is written into a temporary directory that lives only for this call, so the decode
  // has to finish before returning; only the Decoded result leaves the function.
  TempDir dir;
  auto d = std::make_unique<Decoded>();
  // The two zeros are the box width and height; with them and flags of 0 the tests treat this as a
  // full-size decode, which a cut file can fail with kMsgInputEof.
  d->rc = LoadImageFile(dir.Write(name, bytes).c_str(), 0, 0, d->img, flags, nullptr);
  return d;
}

// As the preview decodes: fitted into a box, at the size it is drawn.
constexpr std::uint32_t kDrawn = kImageFit | kImageNoEnlarge | kImageCentre | kImageDrawSize;
// Decodes with a square box×box limit and the kDrawn flags; the tests always pass 100, larger than
// any picture here, and then expect the picture's own width back.
std::unique_ptr<Decoded> DecodeInBox(const std::string& name, const Bytes& bytes, std::uint32_t box) {
  TempDir dir;
  auto d = std::make_unique<Decoded>();
  d->rc = LoadImageFile(dir.Write(name, bytes).c_str(), box, box, d->img, kDrawn, nullptr);
  return d;
}

// Checks the size with ASSERT before touching pixels, so the loop never reads outside the image;
// the first wrong pixel stops the check and reports its x,y. An ASSERT here returns only from this
// helper, not from the calling test.
void ExpectPicture(const DecodedImage& img, std::uint32_t w, std::uint32_t h,
                   const std::function<Rgb(std::uint32_t, std::uint32_t)>& want) {
  ASSERT_EQ(img.Width(), w);
  ASSERT_EQ(img.Height(), h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(PixelAt(img, x, y), want(x, y)) << x << "," << y;
}

// Writes v little-endian; for example v = 0x1234 puts 0x34 at b[at] and 0x12 at b[at + 1]. The
// caller must make sure at + 1 is inside b.
void Patch16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
// Two 16-bit halves, low half first, so 0xFFFFFFFC becomes FC FF FF FF, which a signed 32-bit
// reader sees as -4.
void Patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  Patch16(b, at, v & 0xFFFF);
  Patch16(b, at + 2, v >> 16);
}

// A malformed file and the code it must be refused with; nothing is decoded.
struct Refusal {
  const char* what;
  Bytes bytes;
  int code;
};

// Each case is traced under its what text, and a refusal must both return the expected code and
// leave the image empty, so a reader that fails only after allocating or painting rows still fails
// the test.
void ExpectRefused(const std::string& name, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Decode(name, c.bytes);
    EXPECT_EQ(d->rc, c.code);
    EXPECT_TRUE(d->img.Empty());
  }
}

// --- GIF ---

TEST(GifReader, DecodesWhatWasEncoded) {
  // codeSize goes straight into GifOptions::minCodeSize; every case but the last passes 0.
  struct Case {
    std::uint32_t w, h;
    int colours;
    bool interlaced;
    int codeSize;
  };
  // The sizes cover a single pixel, colour counts that are not powers of two (3), interlacing, and
  // a wide picture whose long runs fill the code table.
  const Case cases[] = {
      {4, 4, 4, false, 0},   {10, 10, 16, true, 0}, {33, 7, 256, false, 0}, {1, 1, 2, false, 0},
      {17, 9, 3, true, 0},   {300, 40, 2, false, 0},  // long runs reach 12-bit codes and a full table
      {8, 8, 4, false, 11},  // literal codes wider than a byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " colours " << c.colours);
    const Indexed pic = PatternIndexed(c.w, c.h, c.colours);
    GifOptions opt;
    opt.interlaced = c.interlaced;
    opt.minCodeSize = c.codeSize;
    auto d = Decode("p.gif", MakeGif(pic, opt));
    ASSERT_EQ(d->rc, 0);
    // Without a transparent index in the options, no see-through colour may be reported.
    EXPECT_EQ(d->img.transparent, 0u);
    ExpectPicture(d->img, c.w, c.h, [&](auto x, auto y) { return pic.Colour(x, y); });
  }
}

TEST(GifReader, InterlacedRowsComeInDisplayOrder) {
  // Stored row k is painted with colour k; the display order of a picture
  // of height 10 takes stored rows 0, 5, 3, 6, 2, 7, 4, 8, 1, 9.
  Indexed stored = PatternIndexed(3, 10, 16);
  // Every pixel in stored row y gets index y, so map[y] names the colour of that row; 16 colours
  // leave room for all 10 rows.
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) stored.index[y * 3 + x] = std::uint8_t(y);
  Bytes gif = MakeGif(stored);  // rows written as given...
  // 6 bytes of signature, 7 of screen descriptor and 16 three-byte map entries bring us to the ','
  // of the image descriptor; after it come four 2-byte fields (left, top, width, height), so the
  // packed flags byte is 9 further on.
  const std::size_t descFlags = 6 + 7 + 16 * 3 + 9;
  // Guards the offset arithmetic: if anything other than the descriptor followed the map, the flag
  // write below would land in the wrong byte.
  ASSERT_EQ(gif[descFlags - 9], ',');
  // 0x40 is the interlace bit of the descriptor's packed field; the data stays in plain order, so
  // the reader must reorder it.
  gif[descFlags] |= 0x40;  // ...and then declared interlaced
  auto d = Decode("i.gif", gif);
  ASSERT_EQ(d->rc, 0);
  // The four interlace passes fill display rows 0,8 then 4 then 2,6 then 1,3,5,7,9; stored rows
  // 0..9 land there in turn, so for example display row 1 takes stored row 5, the first row of the
  // last pass.
  const std::uint32_t want[10] = {0, 5, 3, 6, 2, 7, 4, 8, 1, 9};
  for (std::uint32_t r = 0; r < 10; ++r)
    EXPECT_EQ(PixelAt(d->img, 1, r), stored.map[want[r]]) << "display row " << r;
}

TEST(GifReader, TransparentColourFromGraphicControl) {
  const Indexed pic = PatternIndexed(6, 6, 8);
  GifOptions opt;
  opt.transparentIndex = 5;
  auto d = Decode("t.gif", MakeGif(pic, opt));
  ASSERT_EQ(d->rc, 0);
  EXPECT_EQ(d->img.transparent, 1u);
  EXPECT_EQ(d->img.transparentColour.red, pic.map[5].r);
  EXPECT_EQ(d->img.transparentColour.green, pic.map[5].g);
  EXPECT_EQ(d->img.transparentColour.blue, pic.map[5].b);
  // The transparency bit clear: no see-through colour.
  Bytes gif = MakeGif(pic, opt);
  // 13 bytes of signature and screen plus an 8-entry map of 3 bytes each put the graphic control
  // extension's '!' at offset 37; after the 0xF9 label and the block size 4, gce + 3 is its packed
  // byte.
  const std::size_t gce = 13 + 8 * 3;
  ASSERT_EQ(gif[gce], '!');
  gif[gce + 3] = 0;
  EXPECT_EQ(Decode("t.gif", gif)->img.transparent, 0u);
}

TEST(GifReader, RefusesBadHeaders) {
  const Bytes good = MakeGif(PatternIndexed(4, 4, 4));
  // With no local map, width sits at image + 5 and the LZW minimum code size at image + 10, the
  // offsets the cases below patch.
  const std::size_t image = 13 + 4 * 3;  // the ',' of the image descriptor
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // The cuts fall inside the 13-byte screen header (9), the 4-entry map that ends at byte 25 (15),
  // and the descriptor (image + 4); the stray byte is inserted where the reader expects a block
  // introducer.
  const std::vector<Refusal> cases = {
      {"not GIF", with(2, 'X'), kMsgGifNotGif},
      {"terminator first", with(image, ';'), kMsgGifNoImage},
      {"stray byte", [&] { Bytes b = good; b.insert(b.begin() + image, 0x17); return b; }(),
       kMsgGifBogusByte},
      {"code size 1", with(image + 10, 1), kMsgGifCodeSize},
      {"code size 12", with(image + 10, 12), kMsgGifCodeSize},
      {"cut in screen", Bytes(good.begin(), good.begin() + 9), kMsgInputEof},
      {"cut in map", Bytes(good.begin(), good.begin() + 15), kMsgInputEof},
      {"cut in descriptor", Bytes(good.begin(), good.begin() + image + 4), kMsgInputEof},
      {"zero width", [&] { Bytes b = good; Patch16(b, image + 5, 0); return b; }(), kImageZeroSize},
      {"empty", {}, kMsgInputEof},
  };
  ExpectRefused("b.gif", cases);
}

TEST(GifReader, DamagedDataKeepsTheRowsBefore) {
  const Indexed pic = PatternIndexed(16, 16, 16);
  const Bytes good = MakeGif(pic);
  // 16 map entries give 61 bytes before the ','; the 10-byte descriptor follows, then the code
  // size byte, so offset 72 is the first sub-block's length byte.
  const std::size_t data = 13 + 16 * 3 + 10 + 1;  // first sub-block length byte
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Keeps the length byte and the first 40 bytes of LZW data and drops the rest, trailer included.
  Bytes cut(good.begin(), good.begin() + data + 1 + 40);
  Bytes earlyEnd = good;
  earlyEnd.resize(data + 1);  // nothing but a tiny block holding clear, one pixel, end
  {
    const Bytes lzw = GifLzw({3}, 4);
    // Drops the original length byte so the stream built by GifLzw, at code size 4 to match 16
    // colours, takes its place.
    earlyEnd.pop_back();
    earlyEnd.insert(earlyEnd.end(), lzw.begin(), lzw.end());
    earlyEnd.push_back(';');
  }
  Bytes badCode = good;
  badCode.resize(data);
  // With code size 4 the codes are 5 bits wide and packed low bit first, so the 0x10 byte starts
  // with the clear code 16; what follows is not an entry the freshly cleared table defines.
  badCode.insert(badCode.end(), {2, 0x10, 0xFF, 0, ';'});  // clear, then code 0x1F: undefined
  const Case cases[] = {{"cut short", cut}, {"end code early", earlyEnd}, {"undefined code", badCode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Decode("d.gif", c.bytes);
    // Damage inside the pixel data is not a refusal: the reader returns success with the full
    // declared size and keeps whatever it decoded.
    EXPECT_EQ(d->rc, 0);
    EXPECT_EQ(d->img.Width(), 16u);
  }
  auto d = Decode("d.gif", cut);
  // The 40 data bytes of the cut file reach past the first row, so that row must match the source
  // exactly.
  for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(d->img, x, 0), pic.Colour(x, 0));
  // The rows after the damage stay black.
  EXPECT_EQ(PixelAt(d->img, 0, 15), Rgb{});
}

// --- BMP ---

TEST(BmpReader, DecodesEveryDepthAndHeader) {
  struct Case {
    int bits, headerSize;
    std::uint32_t w, h;
    bool topDown;
    std::int32_t coloursUsed;
  };
  // Header sizes 12, 40 and 64 are checked at each depth. coloursUsed of -1 is kept apart from 0,
  // which the 8-bit case notes as the full 256, and from 200, a short map.
  const Case cases[] = {
      {1, 40, 33, 3, false, -1},  // row length 8: 5 data bytes and 3 pad
      {2, 40, 7, 2, false, -1},   {4, 40, 5, 3, false, -1},  // pixel 4 in the high nibble of byte 3
      {4, 12, 5, 3, false, -1},   {8, 12, 9, 4, false, -1}, {8, 40, 9, 4, false, 0},  // 256 entries
      {8, 64, 6, 5, false, 200},  {4, 40, 6, 4, true, -1},  {24, 40, 3, 3, false, -1},
      {24, 12, 4, 2, false, -1},  {24, 64, 5, 5, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, header " << c.headerSize << ", " << c.w
                                    << "x" << c.h << (c.topDown ? " top-down" : ""));
    BmpOptions opt;
    opt.bits = c.bits;
    opt.headerSize = c.headerSize;
    opt.topDown = c.topDown;
    opt.coloursUsed = c.coloursUsed;
    if (c.bits == 24) {
      const Picture pic = Pattern(c.w, c.h);
      auto d = Decode("p.bmp", MakeBmp(pic, opt));
      ASSERT_EQ(d->rc, 0);
      ExpectPicture(d->img, c.w, c.h, [&](auto x, auto y) { return pic.At(x, y); });
    } else {
      // The expected palette size: 8 bits with coloursUsed 200 gives 200, with 0 or -1 gives 256,
      // and a count above 1 << bits is capped there.
      const int colours = c.coloursUsed > 0 ? std::min(c.coloursUsed, 1 << c.bits) : 1 << c.bits;
      const Indexed pic = PatternIndexed(c.w, c.h, colours);
      auto d = Decode("p.bmp", MakeBmp(pic, opt));
      ASSERT_EQ(d->rc, 0);
      ExpectPicture(d->img, c.w, c.h, [&](auto x, auto y) { return pic.Colour(x, y); });
    }
  }
}

TEST(BmpReader, RefusesBadHeaders) {
  BmpOptions opt;
  opt.bits = 8;
  const Bytes good = MakeBmp(PatternIndexed(4, 4, 16), opt);
  auto patch = [&](std::size_t at, std::uint32_t v, int size) {
    Bytes b = good;
    if (size == 2) Patch16(b, at, v);
    else Patch32(b, at, v);
    return b;
  };
  // The patched offsets are the BMP header fields: signature 0, data offset 10, header size 14,
  // width 18, height 22, planes 26, bit count 28, compression 30 and colours used 46.
  const std::vector<Refusal> cases = {
      {"not BM", patch(0, 'B' | 'X' << 8, 2), kMsgBmpNotBmp},
      {"header size 20", patch(14, 20, 4), kMsgBmpHeader},
      {"planes 2", patch(26, 2, 2), kMsgBmpPlanes},
      {"16 bits", patch(28, 16, 2), kMsgBmpBitCount},
      {"compressed", patch(30, 1, 4), kMsgBmpCompressed},
      {"300 colours", patch(46, 300, 4), kMsgBmpColourMap},
      {"data inside the map", patch(10, 54 + 16 * 4 - 1, 4), kMsgBmpHeader},
      {"negative width", patch(18, 0xFFFFFFFC, 4), kMsgBmpHeader},
      {"zero height", patch(22, 0, 4), kImageZeroSize},
      {"cut in header", Bytes(good.begin(), good.begin() + 30), kMsgInputEof},
      {"cut in map", Bytes(good.begin(), good.begin() + 60), kMsgInputEof},
  };
  ExpectRefused("b.bmp", cases);
}

TEST(BmpReader, ShortPixelDataOrHugeClaimsAllocateNothingBig) {
  const Picture pic = Pattern(8, 8);
  Bytes cut = MakeBmp(pic);
  // An 8x8 24-bit picture has 24-byte rows, so dropping 30 bytes loses more than one whole row.
  cut.resize(cut.size() - 30);
  // At full size nothing is allocated for rows the file cannot hold.
  auto d = Decode("c.bmp", cut);
  EXPECT_EQ(d->rc, kMsgInputEof);
  EXPECT_TRUE(d->img.Empty());
  // Drawn in a box the header is good enough; the rows never came.
  d = DecodeInBox("c.bmp", cut, 100);
  EXPECT_EQ(d->rc, 0);
  ASSERT_EQ(d->img.Width(), 8u);
  // The file is bottom-up, so the top display row is stored last; it never arrived and stays
  // black.
  EXPECT_EQ(PixelAt(d->img, 0, 0), Rgb{});
  // A forged 60000 x 60000 header on a tiny file.
  Bytes huge = MakeBmp(pic);
  // 60000 x 60000 at 24 bits would claim about 10.8 GB of pixels from a file of a few hundred
  // bytes; only a nonzero code and an empty image are required.
  Patch32(huge, 18, 60000);
  Patch32(huge, 22, 60000);
  d = Decode("h.bmp", huge);
  EXPECT_NE(d->rc, 0);
  EXPECT_TRUE(d->img.Empty());
}

// --- Targa ---

TEST(TgaReader, DecodesEveryType) {
  struct Case {
    const char* what;
    int pixelBits;
    bool grey, mapped, rle, topDown;
  };
  // Types 1, 2 and 3 are mapped, true colour and grey; 9, 10 and 11 are their run-length forms.
  const Case cases[] = {
      {"type 2, 24 bit", 24, false, false, false, false},
      {"type 2, 32 bit", 32, false, false, false, false},
      {"type 2, top-down", 24, false, false, false, true},
      {"type 10", 24, false, false, true, false},
      {"type 10, 32 bit, top-down", 32, false, false, true, true},
      {"type 1", 8, false, true, false, false},
      {"type 9", 8, false, true, true, false},
      {"type 3", 8, true, false, false, false},
      {"type 11", 8, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TgaOptions opt;
    opt.pixelBits = c.pixelBits;
    opt.grey = c.grey;
    opt.rle = c.rle;
    opt.topDown = c.topDown;
    if (c.mapped) {
      const Indexed pic = PatternIndexed(7, 5, 12);
      auto d = Decode("p.tga", MakeTga(pic, opt));
      ASSERT_EQ(d->rc, 0);
      ExpectPicture(d->img, 7, 5, [&](auto x, auto y) { return pic.Colour(x, y); });
    } else {
      const Picture pic = Pattern(7, 5);
      auto d = Decode("p.tga", MakeTga(pic, opt));
      ASSERT_EQ(d->rc, 0);
      // Grey pictures come out as three equal samples.
      ExpectPicture(d->img, 7, 5, [&](auto x, auto y) {
        const Rgb p = pic.At(x, y);
        return c.grey ? Rgb{p.g, p.g, p.g} : p;
      });
    }
  }
}

TEST(TgaReader, RunsCrossRowEnds) {
  // Stripes of 5 pixels in a picture 3 wide: most runs span two rows.
  Picture pic = Pattern(3, 9);
  // Pixel i belongs to stripe i / 5, so in rows 3 wide, pixels 3 and 4 of row 1 share row 0's
  // colour and that run crosses a row end.
  for (std::uint32_t i = 0; i < 27; ++i)
    pic.Set(i % 3, i / 3, Rgb{std::uint8_t(i / 5 * 40), 7, std::uint8_t(200 - i / 5 * 30)});
  TgaOptions plain, rle;
  rle.rle = true;
  const Bytes packed = MakeTga(pic, rle);
  // Ensures the encoder really produced runs, so the decode below exercises the run path and not
  // raw packets.
  ASSERT_LT(packed.size(), MakeTga(pic, plain).size());
  auto d = Decode("r.tga", packed);
  ASSERT_EQ(d->rc, 0);
  ExpectPicture(d->img, 3, 9, [&](auto x, auto y) { return pic.At(x, y); });
}

TEST(TgaReader, SixteenBitColours) {
  const std::vector<std::uint16_t> v = {0x7FFF, 0x001F, 0x7C00, 0x03E0, 0x0001, 0x0421, 0x8000, 0x4210};
  // The values fit 5-bit red, green and blue fields at bits 10, 5 and 0, each widened as v << 3 |
  // v >> 2: 1 gives 8, 16 gives 132 and 31 gives 255; the top bit of 0x8000 has no effect.
  const Rgb want[] = {{255, 255, 255}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0},
                      {0, 0, 8},       {8, 8, 8},   {0, 0, 0},   {132, 132, 132}};
  for (bool rle : {false, true}) {
    SCOPED_TRACE(rle ? "rle" : "plain");
    auto d = Decode("s.tga", MakeTga16(8, 1, v, rle));
    ASSERT_EQ(d->rc, 0);
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(d->img, x, 0), want[x]) << x;
  }
  // A pixel size of 15 reads as 16.
  Bytes b = MakeTga16(8, 1, v);
  // Byte 16 of the Targa header is the pixel depth.
  b[16] = 15;
  auto d = Decode("s.tga", b);
  ASSERT_EQ(d->rc, 0);
  EXPECT_EQ(PixelAt(d->img, 1, 0), want[1]);
}

TEST(TgaReader, RefusesBadHeaders) {
  const Bytes truecolour = MakeTga(Pattern(4, 4));
  const Bytes mapped = MakeTga(PatternIndexed(4, 4, 4), TgaOptions{});
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // The bytes patched are the header fields: map type 1, image type 2, first map entry 3, map
  // length 5 and 6, map entry size 7, width 12 and 13, pixel depth 16 and descriptor 17.
  const std::vector<Refusal> cases = {
      {"map type 2", with(truecolour, 1, 2), kMsgTgaBadParams},
      {"pixel size 0", with(truecolour, 16, 0), kMsgTgaBadParams},
      {"pixel size 12", with(truecolour, 16, 12), kMsgTgaBadParams},
      {"pixel size 40", with(truecolour, 16, 40), kMsgTgaBadParams},
      {"interleaved", with(truecolour, 17, 0x40), kMsgTgaBadParams},
      {"true colour at 8 bits", with(truecolour, 16, 8), kMsgTgaBadParams},
      {"grey at 24 bits", with(truecolour, 2, 3), kMsgTgaBadParams},
      {"type 5", with(truecolour, 2, 5), kMsgTgaBadParams},
      {"mapped at 16 bits", with(mapped, 16, 16), kMsgTgaBadParams},
      {"mapped without map", with(mapped, 1, 0), kMsgTgaBadParams},
      {"empty map", with(with(mapped, 5, 0), 6, 0), kMsgTgaBadParams},
      {"map of 300", with(with(mapped, 5, 300 & 0xFF), 6, 1), kMsgTgaColourMap},
      {"map from 1", with(mapped, 3, 1), kMsgTgaColourMap},
      {"16-bit map", with(mapped, 7, 16), kMsgTgaColourMap},
      {"cut header", Bytes(truecolour.begin(), truecolour.begin() + 10), kMsgInputEof},
      {"zero width", with(with(truecolour, 12, 0), 13, 0), kImageZeroSize},
  };
  ExpectRefused("b.tga", cases);
}

TEST(CutFiles, TopDownRowsBeforeTheCutSurvive) {
  // Top-down files show the rows that arrived; bottom-up ones need every row
  // before they can deliver the first, so they stay black. A full-size decode
  // refuses a file shorter than its plain pixel data before allocating; a
  // run-length file is held only to the least its runs could take, which a
  // cut one still passes. Drawn in a box none of them is refused.
  const Picture pic = Pattern(6, 6);
  struct Case {
    const char* name;
    Bytes bytes;
    bool topDown;
    bool refusedAtFullSize;
  };
  auto tga = [&](bool rle, bool topDown) {
    TgaOptions o;
    o.rle = rle;
    o.topDown = topDown;
    return MakeTga(pic, o);
  };
  auto bmp = [&](bool topDown) {
    BmpOptions o;
    o.topDown = topDown;
    return MakeBmp(pic, o);
  };
  const Case cases[] = {
      {"c.tga", tga(false, true), true, true},   {"c.tga", tga(true, true), true, false},
      {"c.tga", tga(false, false), false, true}, {"c.tga", tga(true, false), false, false},
      {"c.bmp", bmp(true), true, true},          {"c.bmp", bmp(false), false, true},
  };
  for (const Case& c : cases) {
    for (bool inBox : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (c.topDown ? " top-down" : " bottom-up") << " "
                                      << c.bytes.size() << (inBox ? " in a box" : " full size"));
      Bytes cut = c.bytes;
      // Dropping 10 bytes cuts into the last row: a plain 24-bit row of 6 pixels is 18 bytes.
      cut.resize(cut.size() - 10);
      auto d = inBox ? DecodeInBox(c.name, cut, 100) : Decode(c.name, cut);
      if (!inBox && c.refusedAtFullSize) {
        EXPECT_EQ(d->rc, kMsgInputEof);
        EXPECT_TRUE(d->img.Empty());
        continue;
      }
      EXPECT_EQ(d->rc, 0);
      ASSERT_EQ(d->img.Width(), 6u);
      // Only a top-down file can show its first display row.
      EXPECT_EQ(PixelAt(d->img, 2, 0), c.topDown ? pic.At(2, 0) : Rgb{});
      // The bottom-right pixel is in the row the cut damaged, so it is black in every case.
      EXPECT_EQ(PixelAt(d->img, 5, 5), Rgb{});
    }
  }
}

// --- FITS ---

Rgb Grey(std::uint8_t g) { return {g, g, g}; }

TEST(FitsReader, ContrastCutSaturatesTheBrightest) {
  std::vector<std::int64_t> v(1000);
  for (int i = 0; i < 1000; ++i) v[i] = i;
  // BITPIX 16, 40 x 25 = 1000 samples holding 0..999 in reading order.
  auto d = Decode("c.fts", MakeFits(16, 40, 25, v));
  ASSERT_EQ(d->rc, 0);
  ASSERT_EQ(d->img.Width(), 40u);
  // The cut puts the maximum at 995: 995..999 are white, the rest scale by 255/995.
  for (int i : {0, 1, 500, 994, 995, 999}) {
    // Worked through: 500 gives 500 × 255 / 995 = 128.1, truncated to 128; 1 gives 0; 994 gives
    // 254.7, truncated to 254.
    const std::uint8_t want = i >= 995 ? 255 : std::uint8_t(i * 255.0 / 995.0);
    EXPECT_EQ(PixelAt(d->img, i % 40, i / 40), Grey(want)) << i;
  }
}

TEST(FitsReader, SampleSizesAndSigns) {
  struct Case {
    const char* what;
    int bitpix;
    std::vector<std::int64_t> samples;  // 4 x 1
    const char* bzero;
    std::vector<std::uint8_t> grey;
  };
  // Each picture is 4 x 1. A flat picture has no range to scale, so it maps to black.
  const Case cases[] = {
      {"flat is black", 16, {7, 7, 7, 7}, nullptr, {0, 0, 0, 0}},
      {"8 bit", 8, {0, 255, 51, 102}, nullptr, {0, 255, 51, 102}},
      // The cut lands the maximum at 99 (255 / 1.275 is a hair under 200).
      {"16 bit signed", 16, {-100, 0, 100, -50}, nullptr, {0, 128, 255, 64}},
      {"32 bit signed", 32, {-1000000, 1000000, 0, 500000}, nullptr, {0, 255, 127, 191}},
      {"BZERO shifts nothing visible", 16, {-32768, 32767, 0, -1}, "32768", {0, 255, 127, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Decode("s.fts", MakeFits(c.bitpix, 4, 1, c.samples, c.bzero));
    ASSERT_EQ(d->rc, 0);
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(d->img, x, 0), Grey(c.grey[x])) << x;
  }
}

TEST(FitsReader, RefusesBadHeaders) {
  auto fits = [](std::vector<std::string> cards) {
    std::string h;
    for (auto& c : cards) h += FitsCard(c);
    // Pads the header with spaces to the next 2880-byte block, so five cards of 80 bytes (400)
    // become one block.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    Bytes b(h.begin(), h.end());
    // Adds one zeroed data block, far more than the 32 bytes a 4 x 4 16-bit picture needs, so only
    // the header can cause a refusal.
    b.resize(b.size() + 2880, 0);
    return b;
  };
  const std::string bitpix = "BITPIX  =                   16", n1 = "NAXIS1  =                    4",
                    n2 = "NAXIS2  =                    4";
  const std::vector<Refusal> cases = {
      {"control character", fits({"SIMPLE\x01  = T", bitpix, n1, n2, "END"}), kMsgFitsBadCard},
      {"no END", Bytes(2880, ' '), kMsgFitsNoEnd},
      {"cut card", Bytes(100, ' '), kMsgFitsNoEnd},
      {"BITPIX text", fits({"BITPIX  = abc", n1, n2, "END"}), kMsgFitsBitpix},
      {"BITPIX -32", fits({"BITPIX  = -32", n1, n2, "END"}), kMsgFitsBitpix},
      {"BITPIX missing", fits({n1, n2, "END"}), kMsgFitsBitpix},
      {"NAXIS1 text", fits({bitpix, "NAXIS1  = x", n2, "END"}), kMsgFitsNaxis1},
      {"NAXIS1 negative", fits({bitpix, "NAXIS1  = -4", n2, "END"}), kMsgFitsNaxis1},
      {"NAXIS2 text", fits({bitpix, n1, "NAXIS2  =", "END"}), kMsgFitsNaxis2},
      {"NAXIS2 huge", fits({bitpix, n1, "NAXIS2  = 99999999999", "END"}), kMsgFitsNaxis2},
      {"BZERO text", fits({bitpix, n1, n2, "BZERO   = q", "END"}), kMsgFitsBzero},
      {"no NAXIS2", fits({bitpix, n1, "END"}), kImageZeroSize},
  };
  ExpectRefused("b.fts", cases);
  // Short data: refused at full size; in a box the header is good and the
  // picture stays black.
  Bytes cut = MakeFits(16, 64, 64, std::vector<std::int64_t>(4096, 9));
  // Keeps the first 2880-byte block and 100 bytes of pixel data.
  cut.resize(2880 + 100);
  auto d = Decode("c.fts", cut);
  EXPECT_EQ(d->rc, kMsgInputEof);
  EXPECT_TRUE(d->img.Empty());
  d = DecodeInBox("c.fts", cut, 100);
  EXPECT_EQ(d->rc, 0);
  // In a box the header alone sets the size, so the width is still reported as 64.
  EXPECT_EQ(d->img.Width(), 64u);
}

}  // namespace
