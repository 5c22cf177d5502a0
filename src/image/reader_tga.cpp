// Targa reader: colour-mapped, true-colour and grey pictures, plain or
// run-length encoded (types 1, 2, 3, 9, 10, 11).
#include <cstring>

#include "imagereader.h"

namespace {

// 5-bit channel to 8 bits: 0, 8, 16, 25, ..., 247, 255.
std::uint8_t Expand5(unsigned v) { return std::uint8_t((v * 255 + 15) / 31); }

class TgaReader final : public ImageReader {
 public:
  using ImageReader::ImageReader;

  void Start() override;
  void Realize() override;
  bool ReadRow() override;
  bool Streams() const override { return topDown_; }
  std::uint64_t MinimumBytes() const override;

 private:
  bool ReadPixel(std::uint8_t* px);
  bool ReadStoredRow(std::uint8_t* dst);
  void Convert(const std::uint8_t* src, bool picked);

  std::uint8_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
  unsigned bpp_ = 0;  // bytes per stored pixel
  bool mapped_ = false, grey_ = false, rle_ = false, topDown_ = false;
  // Run-length state; packets run on across row ends.
  unsigned runLeft_ = 0;
  bool runRepeat_ = false;
  std::uint8_t runPixel_[4] = {};
  // One stored row; or, bottom-up, all of them, or for a reduced decode only
  // the wanted pixels of the wanted rows (picked_).
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> line_;
  bool picked_ = false;
  std::uint32_t nextRow_ = 0;
  bool loaded_ = false;
};

void TgaReader::Start() {
  std::uint8_t h[18];
  if (!in_.Read(h, 18)) return;
  const unsigned idLength = h[0], mapType = h[1], type = h[2];
  const unsigned mapFirst = h[3] | h[4] << 8, mapLength = h[5] | h[6] << 8, mapEntryBits = h[7];
  const unsigned w = h[12] | h[13] << 8, ht = h[14] | h[15] << 8;
  unsigned pixelBits = h[16];
  const unsigned flags = h[17];
  if (pixelBits == 15) pixelBits = 16;
  bpp_ = pixelBits / 8;
  const unsigned base = type > 8 ? type - 8 : type;
  rle_ = type > 8;
  bool bad = mapType > 1 || bpp_ == 0 || bpp_ > 4 || pixelBits % 8 != 0 || (flags & 0xC0) != 0;
  switch (base) {
    case 1: bad = bad || bpp_ != 1 || mapType != 1; mapped_ = true; break;
    case 2: bad = bad || bpp_ == 1; break;
    case 3: bad = bad || bpp_ != 1; grey_ = true; break;
    default: bad = true; break;
  }
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) bad = true;
  if (mapType == 1 && mapLength == 0) bad = true;
  if (bad) return msgs_.RaiseError(kMsgTgaBadParams);
  topDown_ = (flags & 0x20) != 0;

  if (!in_.Skip(idLength)) return;
  if (mapType == 1) {
    if (mapLength > 256 || mapFirst != 0 || mapEntryBits != 24)
      return msgs_.RaiseError(kMsgTgaColourMap);
    std::uint8_t e[3];
    for (unsigned i = 0; i < mapLength; ++i) {
      if (!in_.Read(e, 3)) return;
      blue_[i] = e[0];
      green_[i] = e[1];
      red_[i] = e[2];
    }
  }
  msgs_.RaiseTrace(mapped_ ? kMsgTgaMapped : grey_ ? kMsgTgaGrey : kMsgTgaTrueColour,
             int(w), int(ht));
  width = w;
  height = ht;
  CheckSize();
}

// Plain data byte for byte; run packets of 1 + bpp bytes cover at most 128
// pixels.
std::uint64_t TgaReader::MinimumBytes() const {
  const std::uint64_t pixels = std::uint64_t(width) * height;
  return rle_ ? (pixels + 127) / 128 * (1 + bpp_) : pixels * bpp_;
}

void TgaReader::Realize() {
  // Top-down pictures need one row of at most 65535 pixels and show what
  // arrives. Bottom-up ones are held whole, so the file must be able to hold
  // them.
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (!topDown_ && !LongEnough()) return msgs_.RaiseError(kMsgInputEof);
  if (!SizeRow()) return;
  const std::size_t rowBytes = std::size_t(width) * bpp_;
  picked_ = !topDown_ && step_ > 1;
  if (picked_) {
    line_.assign(rowBytes, 0);
    data_.assign(KeptRows() * columns_ * bpp_, 0);
  } else {
    data_.assign(topDown_ ? rowBytes : std::size_t(pixels) * bpp_, 0);
  }
}

bool TgaReader::ReadPixel(std::uint8_t* px) {
  if (!rle_) return in_.Read(px, bpp_);
  if (runLeft_ == 0) {
    const int c = in_.Byte();
    if (c < 0) return false;
    runRepeat_ = (c & 0x80) != 0;
    runLeft_ = unsigned(c & 0x7F) + 1;
    if (runRepeat_ && !in_.Read(runPixel_, bpp_)) return false;
  }
  --runLeft_;
  if (runRepeat_) {
    std::memcpy(px, runPixel_, bpp_);
    return true;
  }
  return in_.Read(px, bpp_);
}

bool TgaReader::ReadStoredRow(std::uint8_t* dst) {
  if (!rle_) return in_.Read(dst, std::size_t(width) * bpp_);
  for (std::uint32_t x = 0; x < width; ++x, dst += bpp_)
    if (!ReadPixel(dst)) return false;
  return true;
}

bool TgaReader::ReadRow() {
  if (nextRow_ >= height || data_.empty()) return false;
  const std::size_t rowBytes = std::size_t(width) * bpp_;
  const std::uint8_t* src;
  if (topDown_) {
    if (!ReadStoredRow(data_.data())) return false;
    src = data_.data();
  } else if (picked_) {
    const std::size_t pickedBytes = std::size_t(columns_) * bpp_;
    if (!loaded_) {
      // Stored bottom row first: keep the wanted pixels of each.
      for (std::uint32_t i = 0; i < height; ++i) {
        if (!ReadStoredRow(line_.data())) return false;
        const std::uint32_t y = height - 1 - i;
        if (!Wanted(y)) continue;
        std::uint8_t* kept = data_.data() + KeptIndex(y) * pickedBytes;
        for (std::uint32_t x = 0; x < columns_; ++x)
          std::memcpy(kept + std::size_t(x) * bpp_, &line_[std::size_t(x) * step_ * bpp_], bpp_);
      }
      loaded_ = true;
    }
    if (Wanted(nextRow_)) Convert(data_.data() + KeptIndex(nextRow_) * pickedBytes, true);
    ++nextRow_;
    return true;
  } else {
    if (!loaded_) {
      for (std::uint32_t y = 0; y < height; ++y)
        if (!ReadStoredRow(data_.data() + y * rowBytes)) return false;
      loaded_ = true;
    }
    src = data_.data() + std::size_t(height - 1 - nextRow_) * rowBytes;
  }
  if (Wanted(nextRow_)) Convert(src, false);
  ++nextRow_;
  return true;
}

// The wanted pixels of a stored row, or of one picked by ReadRow, into row
// at x * step.
void TgaReader::Convert(const std::uint8_t* src, bool picked) {
  std::uint8_t* out = row.data();
  const std::size_t advance = std::size_t(step_) * 3;
  const std::size_t next = (picked ? 1 : std::size_t(step_)) * bpp_;
  for (std::uint32_t x = 0; x < columns_; ++x, out += advance, src += next) {
    if (mapped_) {
      out[0] = red_[src[0]];
      out[1] = green_[src[0]];
      out[2] = blue_[src[0]];
    } else if (grey_) {
      out[0] = out[1] = out[2] = src[0];
    } else if (bpp_ == 2) {
      const unsigned v = unsigned(src[0] | src[1] << 8);
      out[0] = Expand5((v >> 10) & 31);
      out[1] = Expand5((v >> 5) & 31);
      out[2] = Expand5(v & 31);
    } else {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
    }
  }
}

}  // namespace

std::unique_ptr<ImageReader> MakeTgaReader(ReaderInput& in) {
  return std::make_unique<TgaReader>(in);
}
