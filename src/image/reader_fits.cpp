// FITS reader: the primary 2-D image with BITPIX 8, 16 or 32, shown as grey
// with a contrast stretch that lets the brightest 0.2 % saturate.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imagereader.h"

namespace {

constexpr std::size_t kCard = 80;
constexpr unsigned kCardsPerBlock = 36;

// Letters, digits, white space or punctuation, in plain ASCII.
bool CardChar(std::uint8_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 9 && c <= 13); }

bool HasKey(const char* card, const char* key) {
  return std::strncmp(card, key, std::strlen(key)) == 0;
}

// The value from the 11th character on, read like "%ld": leading white
// space, a sign, digits; anything after the digits is ignored.
bool CardValue(const char* card, long lo, long hi, long& out) {
  char text[kCard - 10 + 1];
  std::memcpy(text, card + 10, kCard - 10);
  text[kCard - 10] = '\0';
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

class FitsReader final : public ImageReader {
 public:
  using ImageReader::ImageReader;

  void Start() override;
  void Realize() override;
  bool ReadRow() override;
  std::uint64_t MinimumBytes() const override {
    return std::uint64_t(width) * height * sampleBytes_;
  }

 private:
  bool LoadAll();
  std::int64_t Value(const std::uint8_t* p) const;

  unsigned sampleBytes_ = 0;
  long bzero_ = 0;
  // The samples as stored: the contrast needs all of them before the first
  // row, and they take an eighth of the room of 64-bit values.
  std::vector<std::uint8_t> samples_;
  double minimum_ = 0, scale_ = 0;
  std::uint32_t nextRow_ = 0;
  bool loaded_ = false;
};

void FitsReader::Start() {
  char card[kCard];
  unsigned cards = 0;
  long bitpix = 0, naxis1 = 0, naxis2 = 0;
  for (;;) {
    if (!in_.Read(reinterpret_cast<std::uint8_t*>(card), kCard)) {
      // The input raised "file ends early"; say which part was missing.
      return msgs_.RaiseError(kMsgFitsNoEnd);
    }
    ++cards;
    for (int i = 0; i < 10; ++i)
      if (!CardChar(std::uint8_t(card[i]))) return msgs_.RaiseError(kMsgFitsBadCard);
    if (HasKey(card, "BITPIX")) {
      if (!CardValue(card, INT_MIN, INT_MAX, bitpix)) return msgs_.RaiseError(kMsgFitsBitpix);
    } else if (HasKey(card, "NAXIS1")) {
      if (!CardValue(card, INT_MIN, INT_MAX, naxis1)) return msgs_.RaiseError(kMsgFitsNaxis1);
    } else if (HasKey(card, "NAXIS2")) {
      if (!CardValue(card, INT_MIN, INT_MAX, naxis2)) return msgs_.RaiseError(kMsgFitsNaxis2);
    } else if (HasKey(card, "BZERO")) {
      // Bounded so that sample - BZERO cannot overflow.
      if (!CardValue(card, -(1L << 62), 1L << 62, bzero_)) return msgs_.RaiseError(kMsgFitsBzero);
    } else if (HasKey(card, "END")) {
      break;
    }
  }
  // The header fills whole 2880-byte blocks.
  while (cards % kCardsPerBlock != 0) {
    if (!in_.Read(reinterpret_cast<std::uint8_t*>(card), kCard))
      return msgs_.RaiseError(kMsgFitsNoEnd);
    ++cards;
  }
  // Floating-point and 64-bit samples are not shown.
  if (bitpix != 8 && bitpix != 16 && bitpix != 32) return msgs_.RaiseError(kMsgFitsBitpix);
  if (naxis1 < 0) return msgs_.RaiseError(kMsgFitsNaxis1);
  if (naxis2 < 0) return msgs_.RaiseError(kMsgFitsNaxis2);
  sampleBytes_ = unsigned(bitpix / 8);
  width = std::uint32_t(naxis1);
  height = std::uint32_t(naxis2);
  CheckSize();
}

void FitsReader::Realize() {
  const std::uint64_t samples = std::uint64_t(width) * height;
  if (!LongEnough()) return msgs_.RaiseError(kMsgInputEof);
  if (!SizeRow()) return;
  samples_.assign(std::size_t(samples) * sampleBytes_, 0);
}

// Integer samples are big-endian; 8-bit ones are unsigned, the others two's
// complement.
std::int64_t FitsReader::Value(const std::uint8_t* p) const {
  std::int64_t s;
  if (sampleBytes_ == 1) s = p[0];
  else if (sampleBytes_ == 2) s = std::int16_t(std::uint16_t(p[0] << 8 | p[1]));
  else s = std::int32_t(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                        std::uint32_t(p[2]) << 8 | p[3]);
  return s - bzero_;
}

bool FitsReader::LoadAll() {
  if (!in_.Read(samples_.data(), samples_.size())) return false;
  std::int64_t lo = 0, hi = 0;
  const std::uint8_t* const end = samples_.data() + samples_.size();
  for (const std::uint8_t* p = samples_.data(); p != end; p += sampleBytes_) {
    const std::int64_t s = Value(p);
    if (p == samples_.data() || s < lo) lo = s;
    if (p == samples_.data() || s > hi) hi = s;
  }
  // Contrast: stretch minimum..maximum over 0..255, then pull the maximum
  // down to where all but the brightest 0.2 % of the pixels lie.
  minimum_ = double(lo);
  if (hi <= lo) {
    scale_ = 0;  // a flat picture comes out black
    return true;
  }
  double scale = 255.0 / (double(hi) - double(lo));
  std::uint64_t histogram[256] = {};
  for (const std::uint8_t* p = samples_.data(); p != end; p += sampleBytes_) {
    double g = std::trunc((double(Value(p)) - minimum_) * scale);
    histogram[g < 0 ? 0 : g > 255 ? 255 : int(g)]++;
  }
  const std::uint64_t t = std::uint64_t(double(width) * double(height) * 0.998);
  std::uint64_t sum = histogram[0];
  int b = 1;
  for (; b < 255; ++b) {
    sum += histogram[b];
    if (sum > t) break;
  }
  double maximum = std::trunc(minimum_ + b / scale);
  if (maximum <= minimum_) maximum = minimum_ + 1;
  scale_ = 255.0 / (maximum - minimum_);
  return true;
}

bool FitsReader::ReadRow() {
  if (nextRow_ >= height || samples_.empty()) return false;
  if (!loaded_) {
    if (!LoadAll()) return false;
    loaded_ = true;
  }
  const std::uint32_t y = nextRow_++;
  if (!Wanted(y)) return true;
  const std::uint8_t* p = samples_.data() + std::size_t(y) * width * sampleBytes_;
  const std::size_t next = std::size_t(step_) * sampleBytes_;
  std::uint8_t* out = row.data();
  for (std::uint32_t x = 0; x < columns_; ++x, p += next, out += 3 * std::size_t(step_)) {
    const double g = std::trunc((double(Value(p)) - minimum_) * scale_);
    out[0] = out[1] = out[2] = std::uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> MakeFitsReader(ReaderInput& in) {
  return std::make_unique<FitsReader>(in);
}
