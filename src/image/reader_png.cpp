// PNG reader over libpng: any bit depth and colour type, as 8-bit red, green,
// blue; see-through pixels laid over white, as a page they came from would
// show them.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "imagereader.h"

namespace {

// deflate turns at most 1032 bytes out of one.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

class PngReader final : public ImageReader {
 public:
  using ImageReader::ImageReader;
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
  }

  void Start() override;
  void Realize() override;
  bool ReadRow() override;
  bool Streams() const override { return !interlaced_; }
  std::uint64_t MinimumBytes() const override {
    return TimesOrMax(std::uint64_t(width) * 3 + 1, height) / kMaxDeflateRatio;
  }

 private:
  // libpng leaves by longjmp on errors; it lands here, in a frame holding
  // nothing with a destructor, and the step counts as failed.
  template <class Step>
  bool Guarded(Step&& step) {
    if (setjmp(png_jmpbuf(png_)) != 0) return false;
    step();
    return true;
  }
  static void Error(png_structp png, png_const_charp) {
    auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
    if (!self->msgs_.AnyProblem()) self->msgs_.RaiseError(kMsgPngCorrupt);
    png_longjmp(png, 1);
  }
  static void Warning(png_structp, png_const_charp) {}
  static void ReadData(png_structp png, png_bytep data, png_size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    if (!self->in_.Read(data, n)) png_error(png, "file ends before the picture");
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool interlaced_ = false;
  std::uint32_t nextRow_ = 0;
  std::vector<std::uint8_t> line_;   // one row as libpng delivers it
  std::vector<std::uint8_t> kept_;   // interlaced: the wanted rows, whole
};

void PngReader::Start() {
  std::uint8_t signature[8];
  if (!in_.Read(signature, sizeof signature)) return;
  if (png_sig_cmp(signature, 0, sizeof signature) != 0) return msgs_.RaiseError(kMsgPngNotPng);
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, Error, Warning);
  if (png_ == nullptr) return msgs_.RaiseError(kMsgTooLarge);
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) return msgs_.RaiseError(kMsgTooLarge);
  png_set_read_fn(png_, this, ReadData);
  png_set_sig_bytes(png_, sizeof signature);
  // Ancillary chunks (text, profiles) are skipped unread beyond this size.
  png_set_chunk_malloc_max(png_, 1u << 24);
  png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  const bool ok = Guarded([&] {
    png_read_info(png_, info_);
    png_set_expand(png_);
    png_set_strip_16(png_);
    png_set_gray_to_rgb(png_);
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(png_, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    interlaced_ = png_set_interlace_handling(png_) > 1;
    png_read_update_info(png_, info_);
  });
  if (!ok || msgs_.AnyProblem()) return;
  width = png_get_image_width(png_, info_);
  height = png_get_image_height(png_, info_);
  if (png_get_rowbytes(png_, info_) != std::size_t(width) * 3 && width != 0)
    return msgs_.RaiseError(kMsgPngCorrupt);
  (void)CheckSize();
}

void PngReader::Realize() {
  if (!SizeRow()) return;
  line_.assign(std::size_t(width) * 3, 0);
  if (!interlaced_) return;
  // Seven passes fill every row before the first is complete, so the wanted
  // rows are kept whole; a file too short for the picture gets nothing.
  if (!LongEnough()) {
    line_.clear();
    return msgs_.RaiseError(kMsgInputEof);
  }
  kept_.assign(KeptRows() * std::size_t(width) * 3, 0);
}

bool PngReader::ReadRow() {
  if (png_ == nullptr || nextRow_ >= height) return false;
  if (line_.empty()) Realize();
  if (line_.empty()) return false;
  const std::uint32_t r = nextRow_++;
  const std::size_t bytes = std::size_t(width) * 3;
  if (!interlaced_) {
    std::uint8_t* dst = line_.data();
    if (!Guarded([&] { png_read_row(png_, dst, nullptr); })) return false;
    if (Wanted(r)) std::memcpy(row.data(), dst, bytes);
    return true;
  }
  if (r == 0) {
    const int passes = PNG_INTERLACE_ADAM7_PASSES;
    for (int pass = 0; pass < passes && !msgs_.AnyProblem(); ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) {
        // libpng merges each pass into the row it is given: wanted rows into
        // their kept copy, the others into scratch.
        std::uint8_t* dst = Wanted(y) ? kept_.data() + KeptIndex(y) * bytes : line_.data();
        if (!Guarded([&] { png_read_row(png_, dst, nullptr); })) return false;
      }
    }
  }
  if (Wanted(r)) std::memcpy(row.data(), kept_.data() + KeptIndex(r) * bytes, bytes);
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> MakePngReader(ReaderInput& in) {
  return std::make_unique<PngReader>(in);
}
