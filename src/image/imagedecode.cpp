#include "imagedecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>

#include "fileutil.h"
#include "decodemessages.h"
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

// The scan-line loop. Colour and palette rows are decoded straight into
// their place in the bitmap; grey rows go through one row buffer.
void ReadRows(JpegDecode& d, BitmapWriter& writer, JSAMPLE* greyRow) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  const bool direct = greyRow == nullptr;
  while (cinfo.output_scanline < cinfo.output_height && !d.msgs.TooManyProblems()) {
    JSAMPROW rows[1] = {direct ? writer.NextRow() : greyRow};
    if (rows[0] == nullptr) break;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (!direct) writer.PutGrey(greyRow);
  }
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

int DecodeJpeg(std::FILE* f, const char* path, std::uint32_t boxWidth, std::uint32_t boxHeight,
               DecodedImage& image, std::uint32_t flags, const char* password) {
  ScrambledContainer file(f, password);
  std::unique_ptr<JpegDecode, DecodeDestroy> d(new JpegDecode{});
  jpeg_decompress_struct& cinfo = d->cinfo;
  DecodeMessages& m = d->msgs;
  cinfo.err = m.Init(path);
  if (!Guarded(m, [&] { jpeg_create_decompress(&cinfo); })) return m.pub.msg_code;
  d->created = true;
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  AttachJpegSource(&cinfo, d->src, file, m);

  if (!Guarded(m, [&] { jpeg_read_header(&cinfo, TRUE); }) || m.TooManyProblems())
    return m.pub.msg_code;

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
  }

  const bool greyOut = cinfo.out_color_space == JCS_GRAYSCALE;
  // libjpeg-turbo can emit blue-green-red itself, so colour rows need no copy.
  if (!palette && cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;

  BitmapWriter writer;
  if (!writer.Prepare(image, cinfo.output_width, cinfo.output_height, palette)) {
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
  std::unique_ptr<JSAMPLE[]> greyRow;
  if (!palette && cinfo.out_color_components == 1) greyRow.reset(new JSAMPLE[cinfo.output_width]);
  JSAMPLE* grey = greyRow.get();
  (void)Guarded(m, [&] { ReadRows(*d, writer, grey); });
  if (!m.TooManyProblems() && palette) {
    ColoursFromLibjpeg(cinfo, colours);
    writer.WriteColours(&colours);
  }
  if (!m.TooManyProblems()) (void)Guarded(m, [&] { jpeg_finish_decompress(&cinfo); });
  return kImageOk;
}

enum class Format { Jpeg, Gif, Bmp, Tga, Fits };

Format FormatOf(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return Format::Jpeg;
  if (strcasecmp(dot, ".gif") == 0) return Format::Gif;
  if (strcasecmp(dot, ".bmp") == 0) return Format::Bmp;
  if (strcasecmp(dot, ".tga") == 0) return Format::Tga;
  if (strcasecmp(dot, ".fts") == 0) return Format::Fits;
  return Format::Jpeg;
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
    default: reader = MakeFitsReader(*in); break;
  }
  return DecodeWithReader(*reader, boxWidth, boxHeight, image, flags);
}

}  // namespace

int LoadImageFile(const char* path, std::uint32_t boxWidth, std::uint32_t boxHeight,
                  DecodedImage& image, std::uint32_t flags, const char* password) {
  if (path == nullptr) return kImageCannotOpen;
  if (IsDeviceName(path)) return kImageOk;
  image.header = BitmapHeader{};
  image.colours[0] = PaletteColour{};
  image.transparent = 0;
  image.fullWidth = image.fullHeight = 0;
  FilePtr f = OpenForReading(path);
  if (!f) return kImageCannotOpen;
  try {
    const Format format = FormatOf(path);
    if (format == Format::Jpeg)
      return DecodeJpeg(f.get(), path, boxWidth, boxHeight, image, flags, password);
    return DecodeOther(format, f.get(), path, boxWidth, boxHeight, image, flags, password);
  } catch (const std::bad_alloc&) {
    image.header = BitmapHeader{};
    return kMsgTooLarge;
  }
}
