#include "imagedecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>

#include "fileutil.h"
#include "decodemessages.h"
#include "exif.h"
#include "imagereader.h"
#include "scrambledcontainer.h"
#include "palette.h"

namespace {

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Only regular files: a FIFO or a device would block the decode thread.
FilePtr OpenForReading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return FilePtr(f);
}

// libjpeg's limit on its own working memory: enough for the coefficients and
// two-pass quantisation of the largest bitmap we allocate.
constexpr long kJpegMemoryLimit = 1L << 30;

// The libjpeg state of one decode. Everything in it is trivially
// destructible, so a longjmp out of libjpeg leaves nothing half-destroyed.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  DecodeMessages msgs;
  JpegSource src;
  bool created;
};

// Runs one libjpeg step; a fatal error inside comes back here by longjmp
// and turns into false. No object with a destructor lives in this frame,
// and the step itself must not create any.
template <class Step>
bool Guarded(DecodeMessages& m, Step&& step) {
  std::jmp_buf jump;
  m.jump = &jump;
  if (setjmp(jump) != 0) {
    m.jump = nullptr;
    return false;
  }
  step();
  m.jump = nullptr;
  return true;
}

struct DecodeDestroy {
  void operator()(JpegDecode* d) const noexcept {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    delete d;
  }
};

// The scan-line loop. Colour and palette rows at libjpeg's output size are
// decoded straight into their place in the bitmap. Grey rows, and rows
// reduced by step after libjpeg's own scaling, go through rowBuffer. With
// sums (colour output) each step x step square is averaged into one pixel;
// palette indices cannot be averaged, so there every step-th row and column
// of rowBuffer is kept.
void ReadRows(JpegDecode& d, BitmapWriter& writer, JSAMPLE* rowBuffer, std::uint32_t step, std::uint32_t* sums) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  const bool direct = rowBuffer == nullptr;
  const int components = cinfo.output_components;  // 1 for grey and for palette indices
  const bool greyToColour = components == 1 && !writer.palette;
  const std::size_t advance = std::size_t(step) * components;
  while (cinfo.output_scanline < cinfo.output_height && !d.msgs.TooManyProblems()) {
    const std::uint32_t line = cinfo.output_scanline;
    JSAMPROW rows[1] = {direct ? writer.NextRow() : rowBuffer};
    if (rows[0] == nullptr) break;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (direct) continue;
    if (sums != nullptr) {
      if (line % step == 0) std::memset(sums, 0, sizeof(std::uint32_t) * writer.width * 3);
      const JSAMPLE* src = rowBuffer;
      std::uint32_t* acc = sums;
      for (std::uint32_t x = 0; x < writer.width; ++x, acc += 3) {
        for (std::uint32_t k = 0; k < step; ++k, src += components) {
          acc[0] += src[0];
          acc[1] += src[components == 1 ? 0 : 1];
          acc[2] += src[components == 1 ? 0 : 2];
        }
      }
      if (line % step != step - 1) continue;
      // The last few rows of a reduced picture may have no place left;
      // libjpeg still gets to read them, so that it finishes cleanly.
      std::uint8_t* dst = writer.NextRow();
      if (dst == nullptr) continue;
      const std::uint32_t area = step * step;
      for (std::uint32_t i = 0; i < writer.width * 3; ++i) dst[i] = std::uint8_t((sums[i] + area / 2) / area);
      continue;
    }
    if (line % step != 0) continue;
    std::uint8_t* dst = writer.NextRow();
    if (dst == nullptr) continue;
    const JSAMPLE* src = rowBuffer;
    for (std::uint32_t x = 0; x < writer.width; ++x, src += advance) {
      if (greyToColour) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst += 3;
      } else {
        for (int c = 0; c < components; ++c) *dst++ = src[c];
      }
    }
  }
}

// The 8 x 8 blocks of all components at full size, as they are coded.
std::uint64_t Blocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i)
    blocks += std::uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
  return blocks;
}

// Whether the data after the header can hold every block the header
// declares. Huffman codes are at least a bit long and every block of every
// component is coded at least once (a sequential scan spends a DC and an
// end-of-block code on it, a progressive DC scan one code), so less than a
// bit per block cannot be the picture: it is a few bytes of header on which
// libjpeg would otherwise build the whole declared size, filling it grey.
// Arithmetic coding can go below a bit per block, but only for pictures of
// nearly one colour; such a file is held to the same bound.
bool LongEnough(const jpeg_decompress_struct& cinfo, const JpegSource& src) {
  const std::uint64_t blocks = Blocks(cinfo);
  const std::uint64_t later = src.file->BytesLeft();
  const std::uint64_t left = later > UINT64_MAX - src.pub.bytes_in_buffer ? UINT64_MAX
                                                                          : later + src.pub.bytes_in_buffer;
  return blocks / 8 <= left;
}

void ColoursFromLibjpeg(const jpeg_decompress_struct& cinfo, ColourMap& map) {
  map.count = cinfo.actual_number_of_colors;
  if (map.count < 0) map.count = 0;
  if (map.count > 256) map.count = 256;
  const bool grey = cinfo.out_color_components == 1;
  for (int i = 0; i < map.count; ++i) {
    map.red[i] = cinfo.colormap[0][i];
    map.green[i] = grey ? cinfo.colormap[0][i] : cinfo.colormap[1][i];
    map.blue[i] = grey ? cinfo.colormap[0][i] : cinfo.colormap[2][i];
  }
}

int ExifOrientationOf(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const int orientation = ExifOrientation(m->data, m->data_length);
    if (orientation != 1) return orientation;
  }
  return 1;
}

int DecodeJpeg(std::FILE* f, const char* path, std::uint32_t boxWidth, std::uint32_t boxHeight,
               DecodedImage& image, std::uint32_t flags, const char* password, int& orientation) {
  ScrambledContainer file(f, password);
  std::unique_ptr<JpegDecode, DecodeDestroy> d(new JpegDecode{});
  jpeg_decompress_struct& cinfo = d->cinfo;
  DecodeMessages& m = d->msgs;
  struct NoteProblem {
    const DecodeMessages& m;
    DecodedImage& image;
    ~NoteProblem() {
      if (m.AnyProblem()) image.problem = ProblemText(m);
    }
  } note{m, image};
  cinfo.err = m.Init(path);
  if (!Guarded(m, [&] { jpeg_create_decompress(&cinfo); })) return m.pub.msg_code;
  d->created = true;
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  AttachJpegSource(&cinfo, d->src, file, m);

  const bool upright = (flags & kImageUpright) != 0;
  if (upright && !Guarded(m, [&] { jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF); })) return m.pub.msg_code;
  if (!Guarded(m, [&] { jpeg_read_header(&cinfo, TRUE); }) || m.TooManyProblems())
    return m.pub.msg_code;
  // A picture shown on its side is fitted into the box turned the same way.
  if (upright) orientation = ExifOrientationOf(cinfo);
  if (SwapsSides(orientation)) std::swap(boxWidth, boxHeight);

  const bool palette = PaletteOutput(flags);
  if (flags & kImageGrey) cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.quantize_colors = palette ? TRUE : FALSE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (!Guarded(m, [&] { jpeg_calc_output_dimensions(&cinfo); })) return m.pub.msg_code;
  // CMYK and YCCK: nothing here turns them into screen colours, not even
  // grey ones (libjpeg would fail only later, leaving a black picture).
  if (cinfo.out_color_components > 3 || cinfo.jpeg_color_space == JCS_CMYK ||
      cinfo.jpeg_color_space == JCS_YCCK) {
    m.RaiseError(JERR_CONVERSION_NOTIMPL);
    return m.pub.msg_code;
  }
  image.fullWidth = cinfo.output_width;
  image.fullHeight = cinfo.output_height;
  // The readers hold any picture to the cap, at any output size; so does
  // this path, which also bounds the time a forged header can cost a
  // reduced decode.
  if (!FitsIn(image.fullWidth, image.fullHeight, kMaxImagePixels)) {
    m.RaiseError(kMsgTooLarge);
    return m.pub.msg_code;
  }

  std::uint32_t step = 1;
  std::uint32_t needW, needH;
  if (flags & kImageShrink) {
    while (cinfo.scale_denom < 8 &&
           (cinfo.output_width > boxWidth || cinfo.output_height > boxHeight)) {
      cinfo.scale_denom *= 2;
      if (!Guarded(m, [&] { jpeg_calc_output_dimensions(&cinfo); })) return m.pub.msg_code;
    }
    if ((flags & kImageFit) && cinfo.scale_denom > 1) {
      cinfo.scale_denom /= 2;
      if (!Guarded(m, [&] { jpeg_calc_output_dimensions(&cinfo); })) return m.pub.msg_code;
    }
  } else if (DrawSizeNeeded(image.fullWidth, image.fullHeight, boxWidth, boxHeight, flags, needW, needH)) {
    // libjpeg scales by n/8 inside its inverse DCT, which costs less than the
    // full decode and looks better than dropping pixels: the smallest n that
    // still covers the drawn size. Beyond 1/8 whole squares of pixels are
    // averaged into one (or, for palette output, all but one dropped).
    cinfo.scale_denom = 8;
    for (unsigned n = 1; n <= 8; ++n) {
      cinfo.scale_num = n;
      if (!Guarded(m, [&] { jpeg_calc_output_dimensions(&cinfo); })) return m.pub.msg_code;
      if (cinfo.output_width >= needW && cinfo.output_height >= needH) break;
    }
    step = std::max<std::uint32_t>(1, std::min(cinfo.output_width / needW, cinfo.output_height / needH));
  }
  // Several scans make libjpeg keep every coefficient of the picture at its
  // full size (64 of 2 bytes a block), whatever the output size. Past its
  // memory limit it would fail only after the bitmap is there, which would
  // then be drawn black.
  const bool buffered = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
  if ((buffered || !DrawSizeApplies(flags, boxWidth, boxHeight)) && !LongEnough(cinfo, d->src)) {
    m.RaiseError(kMsgInputEof);
    return m.pub.msg_code;
  }
  if (buffered && Blocks(cinfo) > std::uint64_t(kJpegMemoryLimit) / (DCTSIZE2 * sizeof(JCOEF))) {
    m.RaiseError(kMsgTooLarge);
    return m.pub.msg_code;
  }

  const bool greyOut = cinfo.out_color_space == JCS_GRAYSCALE;
  // libjpeg-turbo can emit blue-green-red itself, so colour rows need no copy.
  if (!palette && cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;

  BitmapWriter writer;
  if (!writer.Prepare(image, cinfo.output_width / step, cinfo.output_height / step, palette)) {
    m.RaiseError(kMsgTooLarge);
    return m.pub.msg_code;
  }

  if (palette && (flags & kImageFixedPalette) && !greyOut) {
    ColourMap fixed;
    FixedPalette(flags, fixed);
    JSAMPARRAY cmap = nullptr;
    if (!Guarded(m, [&] {
          cmap = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                            256, 3);
        }))
      return m.pub.msg_code;
    for (int i = 0; i < 256; ++i) {
      cmap[0][i] = fixed.red[i];
      cmap[1][i] = fixed.green[i];
      cmap[2][i] = fixed.blue[i];
    }
    cinfo.colormap = cmap;
    cinfo.actual_number_of_colors = fixed.count;
  }

  // From here on a problem keeps the rows decoded so far and still succeeds.
  if (!Guarded(m, [&] { jpeg_start_decompress(&cinfo); })) return kImageOk;
  ColourMap colours;
  if (palette) {
    ColoursFromLibjpeg(cinfo, colours);
    writer.WriteColours(&colours);
  }
  std::unique_ptr<JSAMPLE[]> rowBuffer;
  if (step > 1 || (!palette && cinfo.output_components == 1))
    rowBuffer.reset(new JSAMPLE[std::size_t(cinfo.output_width) * cinfo.output_components]);
  JSAMPLE* buffer = rowBuffer.get();
  std::unique_ptr<std::uint32_t[]> sumBuffer;
  if (step > 1 && !palette) sumBuffer.reset(new std::uint32_t[std::size_t(writer.width) * 3]);
  std::uint32_t* sums = sumBuffer.get();
  (void)Guarded(m, [&] { ReadRows(*d, writer, buffer, step, sums); });
  if (!m.TooManyProblems() && palette) {
    ColoursFromLibjpeg(cinfo, colours);
    writer.WriteColours(&colours);
  }
  if (!m.TooManyProblems()) (void)Guarded(m, [&] { jpeg_finish_decompress(&cinfo); });
  return kImageOk;
}

using Format = PictureFormat;

// The repository stores pictures under their content hash and the decode
// threads fetch them into a file of their own, so the extension only names
// the kinds that have no signature worth trusting over it; everything else
// is told by its first bytes.
Format FormatOf(const char* path, std::FILE* f) {
  const char* dot = std::strrchr(path, '.');
  if (dot) {
    if (strcasecmp(dot, ".gif") == 0) return Format::Gif;
    if (strcasecmp(dot, ".bmp") == 0) return Format::Bmp;
    if (strcasecmp(dot, ".tga") == 0) return Format::Tga;
    if (strcasecmp(dot, ".fts") == 0) return Format::Fits;
    if (strcasecmp(dot, ".png") == 0) return Format::Png;
  }
  std::uint8_t head[18];
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  const Format sniffed = SniffPicture(head, n);
  return sniffed == Format::Unknown ? Format::Jpeg : sniffed;
}

int DecodeOther(Format format, std::FILE* f, const char* path, std::uint32_t boxWidth,
                std::uint32_t boxHeight, DecodedImage& image, std::uint32_t flags,
                const char* password) {
  DecodeMessages msgs;
  msgs.Init(path);
  ScrambledContainer file(f, password);
  auto in = std::make_unique<ReaderInput>(file, msgs);
  std::unique_ptr<ImageReader> reader;
  switch (format) {
    case Format::Gif: reader = MakeGifReader(*in); break;
    case Format::Bmp: reader = MakeBmpReader(*in); break;
    case Format::Tga: reader = MakeTgaReader(*in); break;
    case Format::Png: reader = MakePngReader(*in); break;
    default: reader = MakeFitsReader(*in); break;
  }
  const int result = DecodeWithReader(*reader, boxWidth, boxHeight, image, flags);
  if (msgs.AnyProblem()) image.problem = ProblemText(msgs);
  return result;
}

}  // namespace

PictureFormat SniffPicture(const void* headIn, std::size_t size) {
  const auto* h = static_cast<const std::uint8_t*>(headIn);
  auto starts = [&](const char* sig, std::size_t n) { return size >= n && std::memcmp(h, sig, n) == 0; };
  if (size >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return Format::Jpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::Gif;
  if (starts("SIMPLE  =", 9)) return Format::Fits;
  if (size < 18) return Format::Unknown;
  // BMP: the signature, and a header size one of its versions has.
  const std::uint32_t bmpHeader = h[14] | h[15] << 8 | h[16] << 16 | std::uint32_t(h[17]) << 24;
  if (h[0] == 'B' && h[1] == 'M' && bmpHeader >= 12 && bmpHeader <= 124) return Format::Bmp;
  // Targa: a colour map flag of 0 or 1, a picture type we read, and a pixel
  // depth one of them uses.
  const std::uint8_t mapType = h[1], type = h[2], depth = h[16];
  const bool typeKnown = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depthKnown = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (mapType <= 1 && typeKnown && depthKnown && (h[12] | h[13]) != 0 && (h[14] | h[15]) != 0) return Format::Tga;
  return Format::Unknown;
}

int LoadImageFile(const char* path, std::uint32_t boxWidth, std::uint32_t boxHeight,
                  DecodedImage& image, std::uint32_t flags, const char* password) {
  if (path == nullptr) return kImageCannotOpen;
  if (IsDeviceName(path)) return kImageOk;
  image.header = BitmapHeader{};
  image.colours[0] = PaletteColour{};
  image.transparent = 0;
  image.fullWidth = image.fullHeight = 0;
  image.problem.clear();
  FilePtr f = OpenForReading(path);
  if (!f) return kImageCannotOpen;
  try {
    const Format format = FormatOf(path, f.get());
    if (format == Format::Jpeg) {
      int orientation = 1;
      const int result = DecodeJpeg(f.get(), path, boxWidth, boxHeight, image, flags, password, orientation);
      if (result == kImageOk && !OrientImage(image, orientation)) {
        image.FreePixels();
        image.header = BitmapHeader{};
        return kMsgTooLarge;
      }
      return result;
    }
    return DecodeOther(format, f.get(), path, boxWidth, boxHeight, image, flags, password);
  } catch (const std::bad_alloc&) {
    image.header = BitmapHeader{};
    return kMsgTooLarge;
  }
}
