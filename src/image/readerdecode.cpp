#include "imagereader.h"

#include <algorithm>
#include <cstring>
#include <new>

bool ImageReader::CheckSize() {
  if (FitsIn(width, height, kMaxImagePixels)) return true;
  msgs_.RaiseError(kMsgTooLarge);
  return false;
}

bool ImageReader::SizeRow() {
  if (!CheckSize()) return false;
  row.assign(std::size_t(width) * 3, 0);
  return true;
}

bool BitmapWriter::Prepare(DecodedImage& img, std::uint32_t w, std::uint32_t h,
                            bool paletteOutput) {
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || !FitsIn(w, h, kMaxImagePixels))
    return false;
  image = &img;
  width = w;
  height = h;
  palette = paletteOutput;
  rowsWritten = 0;
  const unsigned bits = palette ? 8 : 24;
  BitmapHeader& hd = img.header;
  hd = BitmapHeader{};
  hd.headerSize = 40;
  hd.width = std::int32_t(w);
  hd.height = std::int32_t(h);
  hd.planes = 1;
  hd.bitCount = std::uint16_t(bits);
  hd.coloursUsed = palette ? 256 : 0;
  stride = (std::size_t(w) * bits / 8 + 3) & ~std::size_t{3};
  const std::size_t bytes = stride * h;
  if (img.pixelBlock && img.blockSize == bytes) {
    std::memset(img.pixelBlock.get(), 0, bytes);
  } else {
    img.FreePixels();
    // calloc: untouched pages of a large block cost nothing until written.
    img.pixelBlock.reset(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
    if (!img.pixelBlock) {
      hd = BitmapHeader{};
      return false;
    }
    img.blockSize = bytes;
  }
  img.pixels = img.pixelBlock.get();
  img.rowCursor = img.pixels + bytes;
  return true;
}

std::uint8_t* BitmapWriter::NextRow() {
  if (rowsWritten >= height) return nullptr;
  image->rowCursor -= stride;
  ++rowsWritten;
  return image->rowCursor;
}

void BitmapWriter::PutRgb(const std::uint8_t* rgb) {
  std::uint8_t* dst = NextRow();
  if (!dst) return;
  for (std::uint32_t x = 0; x < width; ++x, dst += 3, rgb += 3) {
    dst[0] = rgb[2];
    dst[1] = rgb[1];
    dst[2] = rgb[0];
  }
}

void BitmapWriter::PutGrey(const std::uint8_t* grey) {
  std::uint8_t* dst = NextRow();
  if (!dst) return;
  for (std::uint32_t x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = grey[x];
}

void BitmapWriter::PutIndices(const std::uint8_t* idx) {
  std::uint8_t* dst = NextRow();
  if (dst) std::memcpy(dst, idx, width);
}

void BitmapWriter::WriteColours(const ColourMap* map) {
  PaletteColour* table = image->colours;
  for (int i = 0; i < 256; ++i) {
    if (!map) {
      table[i] = PaletteColour{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    } else if (i < map->count) {
      table[i] = PaletteColour{map->blue[i], map->green[i], map->red[i], 0};
    } else {
      table[i] = PaletteColour{};
    }
  }
  image->header.coloursUsed = 256;
}

bool DrawSizeApplies(std::uint32_t flags, std::uint32_t boxWidth, std::uint32_t boxHeight) {
  return (flags & (kImageDrawSize | kImageFit | kImageShrink)) == (kImageDrawSize | kImageFit) &&
         boxWidth != 0 && boxHeight != 0;
}

bool DrawSizeNeeded(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth,
                    std::uint32_t boxHeight, std::uint32_t flags, std::uint32_t& needWidth,
                    std::uint32_t& needHeight) {
  needWidth = width;
  needHeight = height;
  if (!DrawSizeApplies(flags, boxWidth, boxHeight) || width == 0 || height == 0) return false;
  // The drawing fits the picture's (width - 1) x (height - 1) into the box
  // with inclusive edges, in single precision: a pixel or two of slack in
  // each direction covers both.
  const std::uint64_t w = width, h = height;
  const std::uint64_t bw = std::min<std::uint64_t>(w, std::uint64_t(boxWidth) + 2);
  const std::uint64_t bh = std::min<std::uint64_t>(h, std::uint64_t(boxHeight) + 2);
  std::uint64_t fw, fh;
  if (bw * h <= bh * w) {  // the width is the tighter one
    fw = bw;
    fh = (bw * h + w - 1) / w + 1;
  } else {
    fh = bh;
    fw = (bh * w + h - 1) / h + 1;
  }
  // Anything under 2 x 2 is drawn as nothing, so keep at least that.
  needWidth = std::uint32_t(std::min(w, std::max<std::uint64_t>(fw, 2)));
  needHeight = std::uint32_t(std::min(h, std::max<std::uint64_t>(fh, 2)));
  return needWidth < width || needHeight < height;
}

namespace {

// Reduction of the non-JPEG formats: halve (truncating) while larger than
// the box, at most to 1/8, then one step back for kImageFit. For the drawn
// size any whole divisor will do, the largest that still covers it.
void Reduce(std::uint32_t w, std::uint32_t h, std::uint32_t boxW, std::uint32_t boxH,
            std::uint32_t flags, std::uint32_t& d, std::uint32_t& ow, std::uint32_t& oh) {
  d = 1;
  ow = w;
  oh = h;
  std::uint32_t needW, needH;
  if (DrawSizeNeeded(w, h, boxW, boxH, flags, needW, needH)) {
    d = std::max<std::uint32_t>(1, std::min(w / needW, h / needH));
    ow = w / d;
    oh = h / d;
  } else if (flags & kImageShrink) {
    while (d < 8 && (ow > boxW || oh > boxH)) {
      d *= 2;
      ow = w / d;
      oh = h / d;
    }
    if ((flags & kImageFit) && d > 1) {
      d /= 2;
      ow = w / d;
      oh = h / d;
    }
  }
  // A picture narrower than the divisor would vanish; keep one pixel.
  if (ow == 0) ow = 1;
  if (oh == 0) oh = 1;
}

}  // namespace

int DecodeWithReader(ImageReader& reader, std::uint32_t boxWidth, std::uint32_t boxHeight,
                     DecodedImage& image, std::uint32_t flags) {
  DecodeMessages& m = reader.Messages();
  reader.Start();
  if (m.AnyProblem()) {
    reader.Finish();
    return m.pub.msg_code;
  }
  image.fullWidth = reader.width;
  image.fullHeight = reader.height;
  if (reader.width == 0 || reader.height == 0) {
    reader.Finish();
    return kImageZeroSize;
  }
  std::uint32_t d, ow, oh;
  Reduce(reader.width, reader.height, boxWidth, boxHeight, flags, d, ow, oh);
  if (!DrawSizeApplies(flags, boxWidth, boxHeight) && !reader.LongEnough()) {
    m.RaiseError(kMsgInputEof);
    reader.Finish();
    return m.pub.msg_code;
  }

  const bool palette = PaletteOutput(flags);
  const bool grey = (flags & kImageGrey) != 0;
  const bool useMap = palette && !grey;
  auto map = std::make_unique<ColourMap>();
  auto cache = std::make_unique<MatchCache>();
  if (useMap && (flags & kImageFixedPalette)) FixedPalette(flags, *map);

  BitmapWriter writer;
  if (!writer.Prepare(image, ow, oh, palette)) {
    m.RaiseError(kMsgTooLarge);
    reader.Finish();
    return m.pub.msg_code;
  }
  if (palette) writer.WriteColours(useMap ? map.get() : nullptr);

  std::uint8_t tc[3];
  if (reader.Transparent(tc)) {
    image.transparent = 1;
    image.transparentColour = PaletteColour{tc[2], tc[1], tc[0], 0};
  }
  // Colour output from a reader that holds nothing is reduced by averaging
  // each d x d square; the others keep every d-th pixel of every d-th row,
  // so that what they hold follows the output and not the picture.
  // A picture narrower or lower than d keeps one pixel, which no whole
  // square covers: that one is taken as it is.
  const bool average = d > 1 && !palette && !grey && reader.Streams() && std::uint64_t(ow) * d <= reader.width &&
                       std::uint64_t(oh) * d <= reader.height;
  reader.Sample(average ? 1 : d, average ? reader.width : ow, useMap);
  if (!m.AnyProblem()) reader.Realize();

  std::vector<std::uint8_t> scratch(palette ? ow : 0);
  std::vector<std::uint32_t> sums(average ? std::size_t(ow) * 3 : 0);
  std::uint32_t n = 0;
  while (!m.AnyProblem() && writer.rowsWritten < oh && reader.ReadRow() && !m.AnyProblem()) {
    const std::uint8_t* src = reader.row.data();
    if (average) {
      if (n % d == 0) std::fill(sums.begin(), sums.end(), 0);
      for (std::uint32_t x = 0; x < ow; ++x) {
        const std::uint8_t* p = src + std::size_t(x) * d * 3;
        for (std::uint32_t k = 0; k < d; ++k, p += 3) {
          sums[3 * x] += p[0];
          sums[3 * x + 1] += p[1];
          sums[3 * x + 2] += p[2];
        }
      }
      if (++n % d != 0) continue;
      std::uint8_t* dst = writer.NextRow();
      const std::uint32_t area = d * d;
      for (std::uint32_t x = 0; x < ow; ++x, dst += 3) {
        dst[0] = std::uint8_t((sums[3 * x + 2] + area / 2) / area);
        dst[1] = std::uint8_t((sums[3 * x + 1] + area / 2) / area);
        dst[2] = std::uint8_t((sums[3 * x] + area / 2) / area);
      }
      continue;
    }
    const bool handed = n % d == 0;
    ++n;
    if (grey) {
      if (!handed) continue;
      if (palette) {
        for (std::uint32_t x = 0; x < ow; ++x) {
          const std::uint8_t* p = src + std::size_t(x) * d * 3;
          scratch[x] = GreyValue(p[0], p[1], p[2]);
        }
        writer.PutIndices(scratch.data());
      } else {
        std::uint8_t* dst = writer.NextRow();
        for (std::uint32_t x = 0; x < ow; ++x, dst += 3) {
          const std::uint8_t* p = src + std::size_t(x) * d * 3;
          dst[0] = dst[1] = dst[2] = GreyValue(p[0], p[1], p[2]);
        }
      }
    } else if (palette) {
      // Rows the reduction skips still add their colours to an adaptive
      // palette, so the palette does not depend on the box size.
      for (std::uint32_t x = 0; x < ow; ++x) {
        const std::uint8_t* p = src + std::size_t(x) * d * 3;
        scratch[x] = PaletteMatch(*map, *cache, p[0], p[1], p[2]);
      }
      if (handed) writer.PutIndices(scratch.data());
    } else if (handed) {
      std::uint8_t* dst = writer.NextRow();
      for (std::uint32_t x = 0; x < ow; ++x, dst += 3) {
        const std::uint8_t* p = src + std::size_t(x) * d * 3;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
      }
    }
  }
  if ((flags & kImageSnapPalette) && useMap) SnapPalette(*map);
  reader.Finish();
  if (palette) writer.WriteColours(useMap ? map.get() : nullptr);
  return kImageOk;
}
