/*
 * Reads the EXIF orientation from an APP1 payload by walking its TIFF header and first directory,
 * checking every offset before reading it. OrientImage then builds a turned copy of the bitmap in
 * a new zero-filled block and switches the image over to it.
 */
#include "exif.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

// A view of the TIFF data after "Exif\0\0". Offsets are relative to base, and little is set from
// the "II" or "MM" byte-order mark.
struct Tiff {
  const std::uint8_t* base;
  std::size_t size;
  bool little;

  // Comparing n with size - offset only after offset <= size cannot overflow. For example, size
  // 20, offset 18, n 4 gives 4 <= 2, which is false.
  bool Has(std::size_t offset, std::size_t n) const { return offset <= size && n <= size - offset; }
  std::uint16_t U16(std::size_t at) const {
    return little ? std::uint16_t(base[at] | base[at + 1] << 8) : std::uint16_t(base[at] << 8 | base[at + 1]);
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint32_t b0 = base[at], b1 = base[at + 1], b2 = base[at + 2], b3 = base[at + 3];
    return little ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b3 | b2 << 8 | b1 << 16 | b0 << 24;
  }
};

}  // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Needs the 6-byte prefix plus 8 TIFF header bytes (byte order, 42, first directory offset)
  // before anything is read.
  if (data == nullptr || size < sizeof kExif + 8 || std::memcmp(data, kExif, sizeof kExif) != 0) return 1;
  Tiff t{data + sizeof kExif, size - sizeof kExif, false};
  if (t.base[0] == 'I' && t.base[1] == 'I') {
    t.little = true;
  } else if (!(t.base[0] == 'M' && t.base[1] == 'M')) {
    return 1;
  }
  if (t.U16(2) != 42) return 1;
  // Only the first directory (the main picture's) holds the orientation
  // that counts; the thumbnail's may differ.
  const std::uint32_t ifd = t.U32(4);
  if (!t.Has(ifd, 2)) return 1;
  const std::uint16_t count = t.U16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A 2-byte count is followed by 12-byte entries. With ifd 8, entry 1 starts at 8 + 2 + 12 =
    // 22.
    const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
    if (!t.Has(entry, 12)) return 1;
    if (t.U16(entry) != kOrientationTag) continue;
    // Only a single SHORT is accepted, so its value sits in the first two bytes of the value
    // field.
    if (t.U16(entry + 2) != kTypeShort || t.U32(entry + 4) != 1) return 1;
    const int value = t.U16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

bool OrientImage(DecodedImage& image, int orientation) {
  if (orientation <= 1 || orientation > 8 || image.pixels == nullptr) return true;
  const std::uint32_t w = image.Width(), h = image.Height();
  const std::size_t bytes = image.BitsPerPixel() / 8;
  // Only 1- and 3-byte pixels are turned. Other depths stay as stored and still count as success.
  if (w == 0 || h == 0 || (bytes != 1 && bytes != 3)) return true;
  const bool swap = SwapsSides(orientation);
  const std::uint32_t ow = swap ? h : w, oh = swap ? w : h;
  // Rows are padded to 4 bytes. For ow 5 and 3 bytes a pixel, (15 + 3) & ~3 = 16.
  const std::size_t stride = (std::size_t(ow) * bytes + 3) & ~std::size_t{3};
  PixelBlock block(static_cast<std::uint8_t*>(std::calloc(stride * oh, 1)));
  if (!block) return false;
  // Output pixel (x, y), counted from the top, shows stored pixel (sx, sy).
  for (std::uint32_t y = 0; y < oh; ++y) {
    // The new block holds rows bottom-up, so the top output row y lands in row oh - 1 - y.
    std::uint8_t* out = block.get() + std::size_t(oh - 1 - y) * stride;
    for (std::uint32_t x = 0; x < ow; ++x, out += bytes) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(out, image.Row(sy) + std::size_t(sx) * bytes, bytes);
    }
  }
  // pixels and rowCursor are reset to the new block, so no field keeps pointing at the old pixels.
  image.pixelBlock = std::move(block);
  image.pixels = image.pixelBlock.get();
  image.blockSize = stride * oh;
  image.rowCursor = image.pixels;
  image.header.width = std::int32_t(ow);
  image.header.height = std::int32_t(oh);
  if (swap) std::swap(image.fullWidth, image.fullHeight);
  return true;
}
