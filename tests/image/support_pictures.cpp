/*
 * Builds test pictures in memory and encodes them as JPEG (through libjpeg), GIF, BMP, TGA and
 * FITS byte streams, wraps payloads in the scrambled container, and gives a temporary directory
 * plus pixel lookups on decoded bitmaps. Picture holds packed top-down RGB triples and Indexed
 * holds one byte per pixel plus a colour map. Each Make function reads one of these row by row and
 * returns a complete file image. GifLzw, BmpBytes and TgaBytes do the format-specific packing for
 * the public entry points. Files written through TempDir live until the TempDir is destroyed.
 */
#include "support_pictures.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <jpeglib.h>

#include "scrambledcontainer.h"

namespace pictures {

namespace {

// Writes the low 16 bits least significant byte first; higher bits of x are dropped.
void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(std::uint8_t(x));
  v.push_back(std::uint8_t(x >> 8));
}
// Little-endian 32-bit value: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

// Pixel (x, y) starts at byte (y * width + x) * 3; the size_t cast keeps the product from wrapping
// in 32 bits. Coordinates are not checked and must lie inside the picture.
Rgb Picture::At(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

void Picture::Set(std::uint32_t x, std::uint32_t y, Rgb c) {
  std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// Channel values wrap modulo 256 through the uint8_t casts, so large pictures repeat colours.
Picture Pattern(std::uint32_t w, std::uint32_t h) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.Set(x, y, {std::uint8_t(x * 7 + y), std::uint8_t(y * 11 + 3), std::uint8_t(x * 3 + y * 5)});
  return p;
}

// Red and green run linearly from 0 to 255 across the picture. For w = 5, x = 2 gives 2 * 255 / 4
// = 127. The divisor falls back to 1 so a one-pixel width or height does not divide by zero.
Picture Smooth(std::uint32_t w, std::uint32_t h) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.Set(x, y, {std::uint8_t(x * 255 / (w > 1 ? w - 1 : 1)),
                   std::uint8_t(y * 255 / (h > 1 ? h - 1 : 1)), 128});
  return p;
}

// Drives libjpeg's compressor one scanline at a time, converting each RGB row to the requested
// component count.
std::vector<std::uint8_t> MakeJpeg(const Picture& p, int components, int quality, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and reports its address and size here once compression
  // finishes.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = components;
  // The colour space must be set before jpeg_set_defaults, which chooses its defaults from
  // in_color_space.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t(p.width) * components);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb px = p.At(x, y);
      if (components == 1) {
        // Grey output takes the green channel only.
        row[x] = px.g;
      } else if (components == 3) {
        row[3 * x] = px.r;
        row[3 * x + 1] = px.g;
        row[3 * x + 2] = px.b;
      } else {
        // Four-component output stores red, green and blue in the first three CMYK slots and 0 in
        // the fourth.
        row[4 * x] = px.r;
        row[4 * x + 1] = px.g;
        row[4 * x + 2] = px.b;
        row[4 * x + 3] = 0;
      }
    }
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copies out of libjpeg's buffer, which then has to be released with free.
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// colours must be at least 1 (it is a modulus) and at most 256 so every index fits a byte. Map
// entries wrap modulo 256.
Indexed PatternIndexed(std::uint32_t w, std::uint32_t h, int colours) {
  Indexed p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h), {}};
  for (int i = 0; i < colours; ++i)
    p.map.push_back({std::uint8_t(i * 37 + 5), std::uint8_t(255 - i * 13), std::uint8_t(i * 91)});
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.index[y * w + x] = std::uint8_t((x * 3 + y * 5) % colours);
  return p;
}

// Packs codes least significant bit first, with a dictionary keyed by (prefix code, next index).
// It starts with a clear code, ends with the end code, and splits the result into sub-blocks of at
// most 255 bytes.
std::vector<std::uint8_t> GifLzw(const std::vector<std::uint8_t>& indices, int minCodeSize) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int accBits = 0;
  const int clear = 1 << minCodeSize, end = clear + 1;
  // For minCodeSize 2: clear is 4, end is 5, codes start 3 bits wide and the first new entry is 6.
  int codeSize = minCodeSize + 1, next = clear + 2;
  std::map<std::pair<int, int>, int> dict;
  // Adds codeSize bits above the pending ones and flushes whole bytes. With width 3, emitting 4
  // then 1 gives acc 12 and 6 pending bits, and no byte yet.
  auto emit = [&](int code) {
    acc |= std::uint32_t(code) << accBits;
    accBits += codeSize;
    while (accBits >= 8) {
      bytes.push_back(std::uint8_t(acc));
      acc >>= 8;
      accBits -= 8;
    }
  };
  emit(clear);
  if (!indices.empty()) {
    int cur = indices[0];
    // Extends the current string while (string, next index) is already known; otherwise it outputs
    // the string's code and starts again from this index.
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const int c = indices[i];
      auto it = dict.find({cur, c});
      if (it != dict.end()) {
        cur = it->second;
        continue;
      }
      emit(cur);
      // New entries are numbered up to 4095, the largest 12-bit code.
      if (next < 4096) {
        dict[{cur, c}] = next++;
        // The width grows once the next free code no longer fits, and it is capped at 12 bits.
        if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
      } else {
        // With the table full, a clear code is sent at the current width, and the table and width
        // are reset.
        emit(clear);
        dict.clear();
        codeSize = minCodeSize + 1;
        next = clear + 2;
      }
      cur = c;
    }
    emit(cur);
  }
  emit(end);
  // Any leftover bits form one last, zero-padded byte.
  if (accBits > 0) bytes.push_back(std::uint8_t(acc));
  std::vector<std::uint8_t> blocks;
  // Each sub-block is a length byte followed by that many bytes, and a zero-length block ends the
  // data.
  for (std::size_t i = 0; i < bytes.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
    blocks.push_back(std::uint8_t(n));
    blocks.insert(blocks.end(), bytes.begin() + i, bytes.begin() + i + n);
  }
  blocks.push_back(0);
  return blocks;
}

std::vector<std::uint8_t> MakeGif(const Indexed& pic, const GifOptions& opt) {
  // mapBits is the smallest width, at least 1, with 2^mapBits entries covering the map. A 5-colour
  // map gives 3, so 8 entries.
  int mapBits = 1;
  while ((1u << mapBits) < pic.map.size()) ++mapBits;
  std::vector<std::uint8_t> v = {'G', 'I', 'F'};
  v.insert(v.end(), opt.version, opt.version + 3);
  Put16(v, pic.width);
  Put16(v, pic.height);
  // Global colour table present, with size field mapBits - 1.
  v.push_back(std::uint8_t(0x80 | (mapBits - 1)));
  v.push_back(0);
  v.push_back(0);
  // Table entries past the map are written black.
  for (int i = 0; i < (1 << mapBits); ++i) {
    const Rgb c = i < int(pic.map.size()) ? pic.map[i] : Rgb{};
    v.insert(v.end(), {c.r, c.g, c.b});
  }
  // Graphic control extension whose flag byte 1 marks transparentIndex as transparent.
  if (opt.transparentIndex >= 0)
    v.insert(v.end(), {'!', 0xF9, 4, 1, 0, 0, std::uint8_t(opt.transparentIndex), 0});
  v.push_back(',');
  Put16(v, 0);
  Put16(v, 0);
  Put16(v, pic.width);
  Put16(v, pic.height);
  // 0x40 in the image descriptor is the interlace flag.
  v.push_back(opt.interlaced ? 0x40 : 0);
  // Interlaced pictures store rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
  std::vector<std::uint8_t> stored;
  auto addRow = [&](std::uint32_t y) {
    stored.insert(stored.end(), pic.index.begin() + y * pic.width,
                  pic.index.begin() + (y + 1) * pic.width);
  };
  if (opt.interlaced) {
    for (std::uint32_t y = 0; y < pic.height; y += 8) addRow(y);
    for (std::uint32_t y = 4; y < pic.height; y += 8) addRow(y);
    for (std::uint32_t y = 2; y < pic.height; y += 4) addRow(y);
    for (std::uint32_t y = 1; y < pic.height; y += 2) addRow(y);
  } else {
    stored = pic.index;
  }
  // A minimum code size of 0 in the options falls back to the map width, never below 2.
  const int codeSize = opt.minCodeSize ? opt.minCodeSize : std::max(2, mapBits);
  v.push_back(std::uint8_t(codeSize));
  const std::vector<std::uint8_t> data = GifLzw(stored, codeSize);
  v.insert(v.end(), data.begin(), data.end());
  v.push_back(';');
  return v;
}

namespace {

// Lays out the file header, the info header at the requested size, the colour map and the rows.
// Rows come in as unpadded top-down bytes and are each padded to a 4-byte multiple.
std::vector<std::uint8_t> BmpBytes(std::uint32_t w, std::uint32_t h, const BmpOptions& opt,
                                   const std::vector<Rgb>& map,
                                   const std::vector<std::vector<std::uint8_t>>& rows) {
  // The 12-byte header uses 3-byte map entries; the larger ones use 4.
  const std::size_t entry = opt.headerSize == 12 ? 3 : 4;
  // Map entries written: coloursUsed when positive, 2^bits when zero, otherwise the map's size.
  // Above 8 bits there is no map.
  const std::size_t mapCount = opt.bits <= 8 ? (opt.coloursUsed > 0 ? opt.coloursUsed
                                                                    : (opt.coloursUsed == 0 ? (1u << opt.bits) : map.size()))
                                             : 0;
  // Rows round up to whole bytes, then to 4 bytes. Width 5 at 24 bits gives 15 bytes, stored as
  // 16.
  const std::size_t rowLen = ((std::size_t(w) * opt.bits + 7) / 8 + 3) & ~std::size_t{3};
  // Pixel data starts after the 14-byte file header, the info header and the map.
  const std::uint32_t offset = std::uint32_t(14 + opt.headerSize + mapCount * entry);
  std::vector<std::uint8_t> v = {'B', 'M'};
  Put32(v, std::uint32_t(offset + rowLen * h));
  Put32(v, 0);
  Put32(v, offset);
  Put32(v, std::uint32_t(opt.headerSize));
  if (opt.headerSize == 12) {
    Put16(v, w);
    Put16(v, h);
    Put16(v, 1);
    Put16(v, std::uint32_t(opt.bits));
  } else {
    Put32(v, w);
    // A negative height marks top-down row order.
    Put32(v, opt.topDown ? std::uint32_t(-std::int32_t(h)) : h);
    Put16(v, 1);
    Put16(v, std::uint32_t(opt.bits));
    Put32(v, 0);
    Put32(v, std::uint32_t(rowLen * h));
    Put32(v, 2835);
    Put32(v, 2835);
    // The colours-used field holds coloursUsed as given, so 0 is written even though the map then
    // has 2^bits entries.
    Put32(v, opt.bits <= 8 ? std::uint32_t(opt.coloursUsed >= 0 ? opt.coloursUsed : map.size()) : 0);
    Put32(v, 0);
    // Zero-fills headers longer than the 40 bytes written so far.
    v.resize(v.size() + (opt.headerSize - 40), 0);
  }
  for (std::size_t i = 0; i < mapCount; ++i) {
    const Rgb c = i < map.size() ? map[i] : Rgb{};
    v.insert(v.end(), {c.b, c.g, c.r});
    if (entry == 4) v.push_back(0);
  }
  // Bottom-up files store the last picture row first.
  for (std::uint32_t k = 0; k < h; ++k) {
    const std::uint32_t y = opt.topDown ? k : h - 1 - k;
    std::vector<std::uint8_t> r = rows[y];
    r.resize(rowLen, 0);
    v.insert(v.end(), r.begin(), r.end());
  }
  return v;
}

}  // namespace

// Always 24-bit, whatever opt.bits says, with each pixel stored as blue, green, red.
std::vector<std::uint8_t> MakeBmp(const Picture& p, const BmpOptions& opt) {
  std::vector<std::vector<std::uint8_t>> rows(p.height);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.At(x, y);
      rows[y].insert(rows[y].end(), {c.b, c.g, c.r});
    }
  BmpOptions o = opt;
  o.bits = 24;
  return BmpBytes(p.width, p.height, o, {}, rows);
}

// Packs indices most significant bits first within each byte.
std::vector<std::uint8_t> MakeBmp(const Indexed& p, const BmpOptions& opt) {
  std::vector<std::vector<std::uint8_t>> rows(p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    rows[y].assign((std::size_t(p.width) * opt.bits + 7) / 8, 0);
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const unsigned i = p.index[y * p.width + x];
      const std::size_t bit = std::size_t(x) * opt.bits;
      // For 4 bits, x = 0 lands in the high nibble (shift 4) and x = 1 in the low one (shift 0).
      // An index wider than opt.bits overflows into its neighbour's bits.
      rows[y][bit / 8] |= std::uint8_t(i << (8 - opt.bits - bit % 8));
    }
  }
  return BmpBytes(p.width, p.height, opt, p.map, rows);
}

namespace {

// Writes the 18-byte header, an optional 24-bit BGR colour map and the pixels, raw or run-length
// packed. Each element of pixels is one complete pixel, top-down.
std::vector<std::uint8_t> TgaBytes(std::uint32_t w, std::uint32_t h, int type, int pixelBits,
                                   bool topDown, const std::vector<Rgb>& map,
                                   const std::vector<std::vector<std::uint8_t>>& pixels, bool rle) {
  // Adding 8 to the image type marks it as run-length encoded.
  std::vector<std::uint8_t> v = {0, std::uint8_t(map.empty() ? 0 : 1), std::uint8_t(rle ? type + 8 : type)};
  Put16(v, 0);
  Put16(v, std::uint32_t(map.size()));
  v.push_back(map.empty() ? 0 : 24);
  Put16(v, 0);
  Put16(v, 0);
  Put16(v, w);
  Put16(v, h);
  v.push_back(std::uint8_t(pixelBits));
  // Descriptor 0x20 selects a top-left origin; without it the rows go bottom-up.
  v.push_back(topDown ? 0x20 : 0);
  for (const Rgb& c : map) v.insert(v.end(), {c.b, c.g, c.r});
  // Pixels in stored order, as one stream so runs may cross rows.
  std::vector<std::vector<std::uint8_t>> stream;
  for (std::uint32_t k = 0; k < h; ++k) {
    const std::uint32_t y = topDown ? k : h - 1 - k;
    for (std::uint32_t x = 0; x < w; ++x) stream.push_back(pixels[y * w + x]);
  }
  if (!rle) {
    for (const auto& px : stream) v.insert(v.end(), px.begin(), px.end());
    return v;
  }
  // Run packets cover 2 to 128 equal pixels and store one copy. Literal packets cover up to 128
  // pixels and store them all.
  std::size_t i = 0;
  while (i < stream.size()) {
    std::size_t run = 1;
    while (i + run < stream.size() && run < 128 && stream[i + run] == stream[i]) ++run;
    if (run >= 2) {
      v.push_back(std::uint8_t(0x80 | (run - 1)));
      v.insert(v.end(), stream[i].begin(), stream[i].end());
      i += run;
      continue;
    }
    // A literal stops before any pixel that equals its successor, leaving that pair to a run. The
    // stream A B C C gives literal A B (header 1), then run C (header 0x81).
    std::size_t lit = 1;
    while (i + lit < stream.size() && lit < 128 &&
           !(i + lit + 1 < stream.size() && stream[i + lit] == stream[i + lit + 1]))
      ++lit;
    v.push_back(std::uint8_t(lit - 1));
    for (std::size_t k = 0; k < lit; ++k) v.insert(v.end(), stream[i + k].begin(), stream[i + k].end());
    i += lit;
  }
  return v;
}

}  // namespace

// Grey output keeps the green channel. 32-bit pixels add an alpha of 255, and every other depth
// gets blue, green, red.
std::vector<std::uint8_t> MakeTga(const Picture& p, const TgaOptions& opt) {
  std::vector<std::vector<std::uint8_t>> px;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.At(x, y);
      if (opt.grey) px.push_back({c.g});
      else if (opt.pixelBits == 32) px.push_back({c.b, c.g, c.r, 255});
      else px.push_back({c.b, c.g, c.r});
    }
  return TgaBytes(p.width, p.height, opt.grey ? 3 : 2, opt.grey ? 8 : opt.pixelBits, opt.topDown,
                  {}, px, opt.rle);
}

// Colour-mapped type 1, one byte per pixel, with the picture's map stored in the header.
std::vector<std::uint8_t> MakeTga(const Indexed& p, const TgaOptions& opt) {
  std::vector<std::vector<std::uint8_t>> px;
  for (std::uint8_t i : p.index) px.push_back({i});
  return TgaBytes(p.width, p.height, 1, 8, opt.topDown, p.map, px, opt.rle);
}

// Each value becomes low byte then high byte. values is read top-down, and the file is stored
// bottom-up.
std::vector<std::uint8_t> MakeTga16(std::uint32_t w, std::uint32_t h,
                                    const std::vector<std::uint16_t>& values, bool rle) {
  std::vector<std::vector<std::uint8_t>> px;
  for (std::uint16_t v : values) px.push_back({std::uint8_t(v), std::uint8_t(v >> 8)});
  return TgaBytes(w, h, 2, 16, false, {}, px, rle);
}

// Cuts text to 80 characters or pads it with spaces to 80.
std::string FitsCard(const std::string& text) {
  std::string c = text.substr(0, 80);
  c.resize(80, ' ');
  return c;
}

// The FITS header is padded with spaces and the data with zeros, each to a multiple of 2880 bytes.
std::vector<std::uint8_t> MakeFits(int bitpix, std::uint32_t w, std::uint32_t h,
                                   const std::vector<std::int64_t>& samples, const char* bzero) {
  std::string hdr = FitsCard("SIMPLE  =                    T");
  char buf[81];
  std::snprintf(buf, sizeof buf, "BITPIX  = %20d", bitpix);
  hdr += FitsCard(buf);
  hdr += FitsCard("NAXIS   =                    2");
  std::snprintf(buf, sizeof buf, "NAXIS1  = %20u", w);
  hdr += FitsCard(buf);
  std::snprintf(buf, sizeof buf, "NAXIS2  = %20u", h);
  hdr += FitsCard(buf);
  // bzero is copied verbatim after the keyword, not right-aligned like the numeric cards.
  if (bzero) hdr += FitsCard(std::string("BZERO   = ") + bzero);
  hdr += FitsCard("END");
  hdr.resize((hdr.size() + 2879) / 2880 * 2880, ' ');
  std::vector<std::uint8_t> v(hdr.begin(), hdr.end());
  // Each sample keeps its low bitpix/8 bytes, most significant first, so -2 at BITPIX 16 becomes
  // FF FE.
  const int bytes = bitpix / 8;
  for (std::int64_t s : samples)
    for (int k = bytes - 1; k >= 0; --k) v.push_back(std::uint8_t(std::uint64_t(s) >> (8 * k)));
  v.resize((v.size() + 2879) / 2880 * 2880, 0);
  return v;
}

// Output is an 8-byte magic, the PasswordCheck value and a zero word, zero-padded to 40 bytes. The
// payload follows, XORed with the password keystream.
std::vector<std::uint8_t> Scramble0(const std::vector<std::uint8_t>& payload,
                                    const std::string& password) {
  std::vector<std::uint8_t> v = {'K', 'V', 'E', 'N', 'C', '\n', 0, 0};
  Put32(v, PasswordCheck(password.c_str()));
  Put32(v, 0);
  v.resize(40, 0);
  std::uint8_t stream[256];
  BuildKeystream(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), stream);
  // The 256-byte keystream repeats every 256 payload bytes.
  for (std::size_t i = 0; i < payload.size(); ++i) v.push_back(payload[i] ^ stream[i % 256]);
  return v;
}

std::vector<std::uint8_t> Scramble1(const std::vector<std::uint8_t>& payload,
                                    const std::string& password, const std::string& contentKey,
                                    std::uint32_t block2Len, std::uint32_t extraLen) {
  std::vector<std::uint8_t> v = {'K', 'V', 'E', 'N', '1', '\n', 0, 0};
  Put32(v, PasswordCheck(password.c_str()));
  Put32(v, 0);
  // The stored key length counts a trailing zero byte. Each key byte is XORed with stream[i]
  // directly, so the key plus its zero must fit in 256 bytes.
  const std::uint32_t keyLen = std::uint32_t(contentKey.size() + 1);
  Put32(v, keyLen);
  std::uint8_t stream[256];
  BuildKeystream(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), stream);
  for (std::uint32_t i = 0; i < keyLen; ++i)
    v.push_back(std::uint8_t((i < contentKey.size() ? contentKey[i] : 0) ^ stream[i]));
  Put32(v, block2Len);
  // Filler blocks of block2Len and extraLen bytes, each preceded by its length, sit between the
  // key and the payload.
  v.resize(v.size() + block2Len, 0x5A);
  Put32(v, extraLen);
  v.resize(v.size() + extraLen, 0xA5);
  // The payload is XORed with a keystream built from the content key, not the password.
  BuildKeystream(reinterpret_cast<const std::uint8_t*>(contentKey.data()), contentKey.size(), stream);
  for (std::size_t i = 0; i < payload.size(); ++i) v.push_back(payload[i] ^ stream[i % 256]);
  return v;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orbisk-pics-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = Path(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  // Skipping fwrite for empty data still leaves an empty file, because fopen with "wb" creates or
  // truncates it.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::uint8_t IndexAt(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  return img.Row(y)[x];
}

Rgb PixelAt(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* row = img.Row(y);
  // 8-bit bitmaps hold palette indices; any other depth is read as 3 bytes per pixel in blue,
  // green, red order.
  if (img.BitsPerPixel() == 8) {
    const PaletteColour q = img.colours[row[x]];
    return {q.red, q.green, q.blue};
  }
  const std::uint8_t* p = row + 3 * std::size_t(x);
  return {p[2], p[1], p[0]};
}

// The channels promote to int, so differences are signed before abs. (10,200,30) against
// (12,190,30) gives 10.
int ColourDistance(Rgb a, Rgb b) {
  int d = std::abs(a.r - b.r);
  d = std::max(d, std::abs(a.g - b.g));
  return std::max(d, std::abs(a.b - b.b));
}

}  // namespace pictures
