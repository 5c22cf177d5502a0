// Picture decoding: one call turns a picture file (JPEG, or GIF/BMP/Targa/FITS
// chosen by extension, any of them possibly inside a scrambled container) into
// a bottom-up device-independent bitmap held in our own heap memory.
//
// The bitmap layout is the classic DIB one because the drawing code and the
// decode pool were designed around it: rows bottom-up (the last picture row
// first in memory), 24 bits (blue, green, red) or 8 bits with a 256-entry
// colour table, each row padded with zero bytes to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Option flags. One word carries both the decoding and the drawing options;
// bits not listed are ignored.
inline constexpr std::uint32_t kImageGrey = 0x001;       // grey output
inline constexpr std::uint32_t kImagePalette = 0x002;    // 8-bit output even on a true-colour screen
inline constexpr std::uint32_t kImageShrink = 0x004;     // reduce while larger than the box
inline constexpr std::uint32_t kImageFit = 0x008;        // decode: one step back after kImageShrink; draw: fit
inline constexpr std::uint32_t kImageNoEnlarge = 0x010;  // drawing only
inline constexpr std::uint32_t kImageCentre = 0x020;     // drawing only
inline constexpr std::uint32_t kImageTrueColour = 0x040;  // 24-bit output, wins over kImagePalette
inline constexpr std::uint32_t kImageFixedPalette = 0x080;   // palette output uses a fixed palette
inline constexpr std::uint32_t kImageCustomPalette = 0x100;  // with kImageFixedPalette: the custom palette
inline constexpr std::uint32_t kImageSnapPalette = 0x200;    // non-JPEG adaptive palette: snap to 3-3-2
inline constexpr std::uint32_t kImageOpaque = 0x400;     // drawing only: ignore transparency
// Decode no larger than drawing with these options into the box needs: with
// kImageFit the picture is reduced towards its fitted size, so the memory
// follows the box and not what a file claims. Without kImageFit, or with
// kImageShrink (whose steps stay as they are), it changes nothing.
inline constexpr std::uint32_t kImageDrawSize = 0x800;
// JPEG: turn the picture as its EXIF orientation says it is to be shown
// (fullWidth and fullHeight then are the upright ones too).
inline constexpr std::uint32_t kImageUpright = 0x1000;

// Result and message codes. LoadImageFile returns 0 on success (also for a
// partly decoded picture and for a reserved device name), otherwise one of
// these or a code raised by libjpeg itself while reading the JPEG header.
inline constexpr int kImageOk = 0;
inline constexpr int kImageCannotOpen = 119;   // the file cannot be opened for reading
inline constexpr int kImageZeroSize = 39;      // a reader reported width or height 0
inline constexpr int kMsgInputEmpty = 39;      // JPEG: the file is empty
inline constexpr int kMsgInputEof = 40;        // readers: the file ends before the picture
inline constexpr int kMsgJpegEof = 114;        // JPEG warning: data ended, end marker supplied
inline constexpr int kMsgBadPassword = 118;    // scrambled file, missing or wrong password
inline constexpr int kMsgBmpColourMap = 201;   // BMP: more than 256 colour map entries
inline constexpr int kMsgBmpBitCount = 202;    // BMP: bit count not 1, 2, 4, 8, 24
inline constexpr int kMsgBmpHeader = 203;      // BMP: header size, or data offset inside the header
inline constexpr int kMsgBmpPlanes = 204;      // BMP: plane count not 1
inline constexpr int kMsgBmpCompressed = 206;  // BMP: compressed pixel data
inline constexpr int kMsgBmpNotBmp = 207;      // BMP: no "BM" signature
inline constexpr int kMsgGifCodeSize = 213;    // GIF: LZW minimum code size outside 2..11
inline constexpr int kMsgGifNoImage = 215;     // GIF: terminator before any image
inline constexpr int kMsgGifNotGif = 216;      // GIF: no "GIF" signature
inline constexpr int kMsgGifImage = 217;       // GIF trace: image size and colour count
inline constexpr int kMsgGifVersion = 218;     // GIF trace: unknown version
inline constexpr int kMsgGifExtension = 219;   // GIF trace: extension block
inline constexpr int kMsgGifAspect = 220;      // GIF trace: odd pixel aspect byte
inline constexpr int kMsgGifBadCode = 221;     // GIF warning: invalid LZW code
inline constexpr int kMsgGifBogusByte = 222;   // GIF warning: unexpected byte between blocks
inline constexpr int kMsgGifEarlyEnd = 223;    // GIF warning: end code before the picture was complete
inline constexpr int kMsgGifShort = 224;       // GIF warning: image data ended early
inline constexpr int kMsgTgaColourMap = 225;   // Targa: unusable colour map
inline constexpr int kMsgTgaBadParams = 226;   // Targa: unsupported header parameters
inline constexpr int kMsgTgaTrueColour = 228;  // Targa trace
inline constexpr int kMsgTgaGrey = 229;        // Targa trace
inline constexpr int kMsgTgaMapped = 230;      // Targa trace
inline constexpr int kMsgFitsBitpix = 236;     // FITS: BITPIX unreadable or unsupported
inline constexpr int kMsgFitsNaxis1 = 237;     // FITS: NAXIS1 unreadable
inline constexpr int kMsgFitsNaxis2 = 238;     // FITS: NAXIS2 unreadable
inline constexpr int kMsgFitsBzero = 239;      // FITS: BZERO unreadable
inline constexpr int kMsgFitsBadCard = 240;    // FITS: header card with a control character
inline constexpr int kMsgFitsNoEnd = 241;      // FITS: header ends before END
inline constexpr int kMsgTooLarge = 242;       // any format: dimensions beyond what we decode
inline constexpr int kMsgPngNotPng = 243;      // PNG: no PNG signature
inline constexpr int kMsgPngCorrupt = 244;     // PNG: libpng refused the data

// Largest picture we decode, in pixels, at whatever size. Far beyond any
// photograph, small enough that a forged header cannot ask for tens of
// gigabytes. A decode not held to the drawn size also wants a file long
// enough to hold what its header declares before it allocates anything.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// The header of a decoded bitmap: bottom-up rows, 4-byte aligned, as drawn.
struct BitmapHeader {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;  // always BI_RGB (0)
  std::uint32_t imageSize = 0;
  std::int32_t xPixelsPerMetre = 0;
  std::int32_t yPixelsPerMetre = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;
};

struct PaletteColour {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
};

struct PixelBlockFree {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using PixelBlock = std::unique_ptr<std::uint8_t[], PixelBlockFree>;

// A decoded picture. Reused from decode to decode; LoadImageFile resets the
// header first, so a failed decode reads as 0 x 0 (empty).
struct DecodedImage {
  std::uint32_t fullWidth = 0;   // size at scale 1
  std::uint32_t fullHeight = 0;
  BitmapHeader header;       // width/height = decoded size
  PaletteColour colours[256];          // colour table for 8-bit bitmaps
  std::uint32_t transparent = 0;  // 1: transparentColour is see-through (GIF)
  PaletteColour transparentColour;
  PixelBlock pixelBlock;         // zero-filled, height x stride bytes; null = no pixels
  std::size_t blockSize = 0;     // bytes in pixelBlock
  std::uint8_t* rowCursor = nullptr;  // write position while decoding
  std::uint8_t* pixels = nullptr;     // == pixelBlock.get() while it holds pixels
  // The problem that ended or marred the last decode, its numbers filled in
  // ("Not a JPEG file: starts with 0x47 0x49"); empty when there was none.
  std::string problem;

  std::uint32_t Width() const { return header.width > 0 ? std::uint32_t(header.width) : 0; }
  std::uint32_t Height() const { return header.height > 0 ? std::uint32_t(header.height) : 0; }
  std::uint32_t BitsPerPixel() const { return header.bitCount; }
  // Bytes per row in memory, a multiple of 4.
  std::size_t Stride() const {
    return ((std::size_t(Width()) * header.bitCount / 8) + 3) & ~std::size_t{3};
  }
  // The drawing treats anything narrower or lower than 2 pixels as nothing.
  bool Empty() const { return pixels == nullptr || Width() < 2 || Height() < 2; }
  // Row y counted from the top of the picture.
  const std::uint8_t* Row(std::uint32_t y) const {
    return pixels + std::size_t(Height() - 1 - y) * Stride();
  }
  // Drops the pixels (the header is left as it is).
  void FreePixels() {
    pixelBlock.reset();
    blockSize = 0;
    rowCursor = nullptr;
    pixels = nullptr;
  }
};

// The kinds of picture we decode.
enum class PictureFormat { Unknown, Jpeg, Gif, Bmp, Tga, Fits, Png };

// What the first bytes of a file say it is: the signatures of JPEG, GIF, BMP,
// PNG and FITS, and a Targa header's plausible fields (Targa has no
// signature). Eighteen bytes are enough to tell; fewer give Unknown.
PictureFormat SniffPicture(const void* head, std::size_t size);

// Decodes the picture file at path into image. The decoder is chosen by the
// extension (.gif .bmp .tga .fts .png, case-insensitive); any other file is
// read as what its first bytes show, and as JPEG when they show nothing
// else (a scrambled container, say).
// With kImageShrink the picture is reduced (by 2, 4 or 8) while larger than
// boxWidth x boxHeight; with kImageDrawSize and kImageFit it is reduced to
// about the size it is drawn at in that box. password opens scrambled files
// and may be null.
// Returns 0 (also for partial pictures and reserved device names, which are
// not touched), kImageCannotOpen, kImageZeroSize or the last message code.
// Safe to call from several threads at once on different images.
[[nodiscard]] int LoadImageFile(const char* path, std::uint32_t boxWidth,
                                std::uint32_t boxHeight, DecodedImage& image,
                                std::uint32_t flags, const char* password);

// A short human-readable name for a result code of LoadImageFile.
const char* ImageResultText(int code);

// Message hooks. The text hook copies the text for id (5000 + message code)
// into buffer and returns non-zero when it has one; the text is a printf
// format taking up to eight integers. The output hook receives each formatted
// message. By default there is no text and output is discarded. Set them
// before any decode starts.
using JpegMessageTextFn = int (*)(int id, char* buffer, std::size_t size);
using JpegMessageOutFn = void (*)(const char* text);
void SetJpegMessageHooks(JpegMessageTextFn text, JpegMessageOutFn out);
