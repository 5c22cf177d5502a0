// Pictures made in the tests: encoders for the formats the decoder reads,
// the scrambled container, temporary files and pixel access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagedecode.h"

namespace pictures {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Top-down rows of red, green, blue.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb At(std::uint32_t x, std::uint32_t y) const;
  void Set(std::uint32_t x, std::uint32_t y, Rgb c);
};

// A picture whose every pixel differs from its neighbours: good for seeing
// which source pixel ended up where.
Picture Pattern(std::uint32_t w, std::uint32_t h);
// Smooth colours, friendly to JPEG compression.
Picture Smooth(std::uint32_t w, std::uint32_t h);

// JPEG through libjpeg's compressor. components 1 (grey), 3 (colour) or 4 (CMYK).
std::vector<std::uint8_t> MakeJpeg(const Picture& p, int components = 3, int quality = 95,
                                   bool progressive = false);

// An indexed picture with its colour map.
struct Indexed {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> index;  // top-down
  std::vector<Rgb> map;
  Rgb Colour(std::uint32_t x, std::uint32_t y) const { return map[index[y * width + x]]; }
};
Indexed PatternIndexed(std::uint32_t w, std::uint32_t h, int colours);

struct GifOptions {
  bool interlaced = false;
  int transparentIndex = -1;
  int minCodeSize = 0;  // 0: from the map size
  const char* version = "89a";
};
std::vector<std::uint8_t> MakeGif(const Indexed& pic, const GifOptions& opt = {});
// LZW data sub-blocks (code size byte not included) for these indices.
std::vector<std::uint8_t> GifLzw(const std::vector<std::uint8_t>& indices, int minCodeSize);

struct BmpOptions {
  int headerSize = 40;  // 12, 40 or 64
  int bits = 24;        // 1, 2, 4, 8, 24
  bool topDown = false;
  std::int32_t coloursUsed = -1;  // -1: map size
};
// bits 24 takes rgb; lower bit counts take the indexed picture.
std::vector<std::uint8_t> MakeBmp(const Picture& p, const BmpOptions& opt = {});
std::vector<std::uint8_t> MakeBmp(const Indexed& p, const BmpOptions& opt);

struct TgaOptions {
  int pixelBits = 24;  // 8 (mapped or grey), 16, 24, 32
  bool grey = false;
  bool rle = false;
  bool topDown = false;
};
std::vector<std::uint8_t> MakeTga(const Picture& p, const TgaOptions& opt = {});
std::vector<std::uint8_t> MakeTga(const Indexed& p, const TgaOptions& opt);
// Raw 16-bit pixels (little-endian values), one row per picture row.
std::vector<std::uint8_t> MakeTga16(std::uint32_t w, std::uint32_t h,
                                    const std::vector<std::uint16_t>& values, bool rle = false);

// FITS with the given samples (row-major, first row on top).
std::vector<std::uint8_t> MakeFits(int bitpix, std::uint32_t w, std::uint32_t h,
                                   const std::vector<std::int64_t>& samples,
                                   const char* bzero = nullptr);
// One 80-character header card.
std::string FitsCard(const std::string& text);

// The scrambled container around payload.
std::vector<std::uint8_t> Scramble0(const std::vector<std::uint8_t>& payload,
                                    const std::string& password);
std::vector<std::uint8_t> Scramble1(const std::vector<std::uint8_t>& payload,
                                    const std::string& password, const std::string& contentKey,
                                    std::uint32_t block2Len = 16, std::uint32_t extraLen = 0);

// A private directory of test files, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Pixel (x, y) from the top of a decoded bitmap; 8-bit ones go through the
// colour table.
Rgb PixelAt(const DecodedImage& img, std::uint32_t x, std::uint32_t y);
std::uint8_t IndexAt(const DecodedImage& img, std::uint32_t x, std::uint32_t y);

// The largest channel difference between two colours.
int ColourDistance(Rgb a, Rgb b);

}  // namespace pictures
