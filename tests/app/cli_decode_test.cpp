/*
 * Runs orbisk-cli decode as a child process and checks its results from outside. WriteBmp builds a
 * small 24-bit BMP by hand so the input's pixels are known. ReadPngHeader reads back only the
 * width, height and colour type of the PNG the command writes. Malformed arguments must exit 2
 * with the decode usage line. Decoding failures must exit 1, name the result code and leave no
 * PNG, and successful runs report the written size on standard output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support_cli.h"
#include "tempdir.h"

namespace {

using clitest::CliRun;

// The vector is taken by value, so inserting "decode" at its front leaves the caller's copy alone.
CliRun RunDecode(std::vector<std::string> args) {
  args.insert(args.begin(), "decode");
  return clitest::RunCli(args);
}

// Little-endian, low byte first, as BMP stores numbers: Put16 of 54 appends 0x36 then 0x00.
void Put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A plain 24-bit Windows BMP, bottom-up, every pixel (x * 30, y * 40, 200).
std::string WriteBmp(const std::string& name, int w, int h) {
  // Each BMP row is padded to a multiple of 4 bytes: a w of 8 gives 24, and a w of 5 gives 15
  // rounded up to 16.
  const int rowLen = (w * 3 + 3) & ~3;
  std::vector<std::uint8_t> b{'B', 'M'};
  // File size is 54 header bytes (a 14-byte file header plus a 40-byte info header) plus the rows;
  // 8x6 gives 54 + 24 * 6 = 198.
  Put32(b, std::uint32_t(54 + rowLen * h));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, std::uint32_t(w));
  // A positive height means the rows are stored bottom-up.
  Put32(b, std::uint32_t(h));
  Put16(b, 1);
  Put16(b, 24);
  // Compression, image size, two resolutions and two colour counts, all zero for plain
  // uncompressed data.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      // Each pixel is stored blue, green, red; for 8x6 the largest values, 210 and 200, still fit
      // in a byte.
      b.push_back(200);
      b.push_back(std::uint8_t(y * 40));
      b.push_back(std::uint8_t(x * 30));
    }
    // Pads the row with zeros up to rowLen.
    b.resize(b.size() + std::size_t(rowLen - w * 3), 0);
  }
  const std::string path = PrivateTempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  // The -1 stays when the file is not a PNG, so a wrong file also fails the colour-type check.
  int colourType = -1;
};

// Width, height and colour type from the IHDR chunk, which PNG puts first.
PngHeader ReadPngHeader(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  PngHeader h;
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes: an 8-byte signature, a 4-byte length, a 4-byte type, 13 bytes of IHDR data and a
  // 4-byte CRC; the type sits at offset 12 and the data starts at 16.
  if (b.size() < 33 || !std::equal(kSig, kSig + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
    return h;
  auto be32 = [&](std::size_t i) { return std::uint32_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]; };
  h.width = be32(16);
  h.height = be32(20);
  // Offset 25 holds the colour type, after width, height and bit depth.
  h.colourType = b[25];
  return h;
}

TEST(CliDecode, UsageErrors) {
  const std::string in = PrivateTempPath("absent.jpg");
  const std::string out = PrivateTempPath("x.png");
  // The input file does not exist, so an exit of 2 shows each mistake is caught before any
  // decoding.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {in},
      {in, out, "extra"},
      {in, out, "--box"},
      {in, out, "--box", "12"},
      {in, out, "--box", "x3"},
      {in, out, "--box", "-1x2"},
      {in, out, "--box", "99999999999x1"},
      {in, out, "--flags"},
      {in, out, "--flags", "abc"},
      {in, out, "--flags", "0x100000000"},
      {in, out, "--password"},
      {in, out, "--bogus"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    CliRun r = RunDecode(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: orbisk-cli decode"), std::string::npos) << r.err;
  }
}

TEST(CliDecode, FailureNamesTheResultCode) {
  const std::string out = PrivateTempPath("fail.png");
  CliRun missing = RunDecode({PrivateTempPath("absent.jpg"), out});
  EXPECT_EQ(missing.exitCode, 1);
  // The message must name the numeric result, followed by its text in parentheses.
  EXPECT_NE(missing.err.find("result 119 ("), std::string::npos) << missing.err;

  const std::string junk = PrivateTempPath("junk.jpg");
  std::ofstream(junk) << "this is not a picture at all";
  CliRun bad = RunDecode({junk, out});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("result "), std::string::npos) << bad.err;
  // A failed decode must not leave a partial PNG at OUT.
  EXPECT_FALSE(std::ifstream(out).good()) << "no PNG is left behind";
}

TEST(CliDecode, WritesTheDecodedBitmapAsPng) {
  const std::string in = WriteBmp("cli.bmp", 8, 6);
  struct Case {
    std::vector<std::string> extra;
    std::uint32_t width, height;
    int colourType;  // 2 true colour, 3 palette
  };
  const Case cases[] = {
      {{}, 8, 6, 2},
      {{"--box", "4x4", "--flags", "4"}, 4, 3, 2},  // reduced by 2 to fit the box
      {{"--flags", "0x3A"}, 8, 6, 3},               // palette output asked for
  };
  for (const auto& c : cases) {
    const std::string out = PrivateTempPath("cli.png");
    std::vector<std::string> args{in, out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(args.size() > 2 ? args[2] + " " + args.back() : "defaults");
    CliRun r = RunDecode(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    PngHeader h = ReadPngHeader(out);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.colourType, c.colourType);
    // Standard output must mention the written size as WxH.
    EXPECT_NE(r.out.find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos) << r.out;
  }
}

}  // namespace
