// Uncompressed BMP reader: OS/2 1.x, Windows 3 and OS/2 2.x headers.
#include <cstring>

#include "imagereader.h"

namespace {

std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

class BmpReader final : public ImageReader {
 public:
  using ImageReader::ImageReader;

  void Start() override;
  void Realize() override;
  bool ReadRow() override;
  bool Streams() const override { return topDown_; }
  std::uint64_t MinimumBytes() const override;

 private:
  void Convert(const std::uint8_t* src, bool picked);
  bool LoadPicked();
  std::size_t PickedBytes() const { return std::size_t(columns_) * (bits_ == 24 ? 3 : 1); }

  std::uint8_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
  unsigned bits_ = 0;
  bool topDown_ = false;
  std::size_t rowBytes_ = 0;  // stored row length, padded to 4
  // One row; or, bottom-up, the whole picture as stored, or for a reduced
  // decode only the wanted pixels of the wanted rows (picked_), each as its
  // colour index or its blue, green, red.
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> line_;
  bool picked_ = false;
  std::uint32_t nextRow_ = 0;
  bool loaded_ = false;
};

void BmpReader::Start() {
  std::uint8_t file[14];
  if (!in_.Read(file, 14)) return;
  if (file[0] != 'B' || file[1] != 'M') return msgs_.RaiseError(kMsgBmpNotBmp);
  const std::uint32_t dataOffset = Le32(file + 10);
  std::uint8_t hdr[64];
  if (!in_.Read(hdr, 4)) return;
  const std::uint32_t headerSize = Le32(hdr);
  if (headerSize != 12 && headerSize != 40 && headerSize != 64)
    return msgs_.RaiseError(kMsgBmpHeader);
  if (!in_.Read(hdr + 4, headerSize - 4)) return;

  std::int64_t w, h;
  unsigned planes, mapEntrySize;
  std::int32_t coloursUsed = 0;
  if (headerSize == 12) {
    w = Le16(hdr + 4);
    h = Le16(hdr + 6);
    planes = Le16(hdr + 8);
    bits_ = Le16(hdr + 10);
    mapEntrySize = 3;
  } else {
    w = std::int32_t(Le32(hdr + 4));
    h = std::int32_t(Le32(hdr + 8));
    planes = Le16(hdr + 12);
    bits_ = Le16(hdr + 14);
    if (Le32(hdr + 16) != 0) return msgs_.RaiseError(kMsgBmpCompressed);
    coloursUsed = std::int32_t(Le32(hdr + 32));
    mapEntrySize = 4;
  }
  if (planes != 1) return msgs_.RaiseError(kMsgBmpPlanes);
  if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 24)
    return msgs_.RaiseError(kMsgBmpBitCount);
  // A negative height marks rows stored top row first.
  if (h < 0) {
    topDown_ = true;
    h = -h;
  }
  if (w < 0) return msgs_.RaiseError(kMsgBmpHeader);

  std::int64_t mapBytes = 0;
  if (bits_ <= 8) {
    std::int64_t entries = coloursUsed > 0 ? coloursUsed : (std::int64_t{1} << bits_);
    if (entries > 256) return msgs_.RaiseError(kMsgBmpColourMap);
    std::uint8_t e[4];
    for (std::int64_t i = 0; i < entries; ++i) {
      if (!in_.Read(e, mapEntrySize)) return;
      blue_[i] = e[0];
      green_[i] = e[1];
      red_[i] = e[2];
    }
    mapBytes = entries * mapEntrySize;
  }
  const std::int64_t gap = std::int64_t(dataOffset) - (14 + std::int64_t(headerSize)) - mapBytes;
  if (gap < 0) return msgs_.RaiseError(kMsgBmpHeader);
  if (w > 0xFFFFFFFFLL || h > 0xFFFFFFFFLL) return msgs_.RaiseError(kMsgTooLarge);
  width = std::uint32_t(w);
  height = std::uint32_t(h);
  if (width == 0 || height == 0) return;
  rowBytes_ = std::size_t(((std::uint64_t(width) * bits_ + 7) / 8 + 3) & ~std::uint64_t{3});
  if (!CheckSize()) return;
  if (!in_.Skip(std::uint64_t(gap))) return;
}

// The last row may lack its padding in files from careless writers.
std::uint64_t BmpReader::MinimumBytes() const {
  const std::uint64_t dataBytes = (std::uint64_t(width) * bits_ + 7) / 8;
  const std::uint64_t rows = TimesOrMax(rowBytes_, height - 1);
  return rows > UINT64_MAX - dataBytes ? UINT64_MAX : rows + dataBytes;
}

void BmpReader::Realize() {
  // Top-down rows are handed out as they arrive, so a cut file still shows
  // its top; bottom-up ones need every row before the first. Either way
  // the file must hold what we are about to allocate.
  const std::uint64_t dataBytes = (std::uint64_t(width) * bits_ + 7) / 8;
  const std::uint64_t needed = topDown_ ? dataBytes : MinimumBytes();
  if (needed > in_.BytesLeft()) return msgs_.RaiseError(kMsgInputEof);
  if (!SizeRow()) return;
  picked_ = !topDown_ && step_ > 1;
  if (picked_) {
    line_.assign(rowBytes_, 0);
    data_.assign(KeptRows() * PickedBytes(), 0);
  } else {
    data_.assign(topDown_ ? rowBytes_ : std::size_t(needed) + (rowBytes_ - dataBytes), 0);
  }
}

// Reads every stored row, bottom one first, keeping the wanted pixels.
bool BmpReader::LoadPicked() {
  const std::size_t lastBytes = (std::size_t(width) * bits_ + 7) / 8;
  const std::size_t picked = PickedBytes();
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint32_t y = height - 1 - i;
    if (!in_.Read(line_.data(), y == 0 ? lastBytes : rowBytes_)) return false;
    if (!Wanted(y)) continue;
    std::uint8_t* kept = data_.data() + KeptIndex(y) * picked;
    for (std::uint32_t x = 0; x < columns_; ++x) {
      const std::size_t p = std::size_t(x) * step_;
      switch (bits_) {
        case 24: std::memcpy(kept + 3 * std::size_t(x), &line_[3 * p], 3); break;
        case 8: kept[x] = line_[p]; break;
        case 4: kept[x] = (line_[p / 2] >> (p % 2 ? 0 : 4)) & 0x0F; break;
        case 2: kept[x] = (line_[p / 4] >> (6 - 2 * (p % 4))) & 0x03; break;
        default: kept[x] = (line_[p / 8] >> (7 - p % 8)) & 0x01; break;
      }
    }
  }
  return true;
}

bool BmpReader::ReadRow() {
  if (nextRow_ >= height) return false;
  if (data_.empty()) return false;
  const std::uint8_t* src;
  if (topDown_) {
    const bool last = nextRow_ + 1 == height;
    const std::size_t n = last ? (std::size_t(width) * bits_ + 7) / 8 : rowBytes_;
    if (!in_.Read(data_.data(), n)) return false;
    src = data_.data();
  } else if (picked_) {
    if (!loaded_) {
      if (!LoadPicked()) return false;
      loaded_ = true;
    }
    if (Wanted(nextRow_)) Convert(data_.data() + KeptIndex(nextRow_) * PickedBytes(), true);
    ++nextRow_;
    return true;
  } else {
    if (!loaded_) {
      // Stored bottom row first: read the lot, then hand it out from the top.
      const std::size_t n = std::size_t(rowBytes_) * (height - 1) +
                            (std::size_t(width) * bits_ + 7) / 8;
      if (!in_.Read(data_.data(), n)) return false;
      loaded_ = true;
    }
    src = data_.data() + std::size_t(height - 1 - nextRow_) * rowBytes_;
  }
  if (Wanted(nextRow_)) Convert(src, false);
  ++nextRow_;
  return true;
}

// The wanted pixels of a row as stored, or as picked by LoadPicked, into
// row at x * step.
void BmpReader::Convert(const std::uint8_t* src, bool picked) {
  std::uint8_t* out = row.data();
  const std::size_t advance = std::size_t(step_) * 3;
  for (std::uint32_t k = 0; k < columns_; ++k, out += advance) {
    const std::uint32_t x = picked ? k : k * step_;
    unsigned i;
    if (picked && bits_ != 24) {
      i = src[k];
      out[0] = red_[i];
      out[1] = green_[i];
      out[2] = blue_[i];
      continue;
    }
    switch (bits_) {
      case 24:
        out[0] = src[3 * std::size_t(x) + 2];
        out[1] = src[3 * std::size_t(x) + 1];
        out[2] = src[3 * std::size_t(x)];
        continue;
      case 8: i = src[x]; break;
      case 4: i = (src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F; break;
      case 2: i = (src[x / 4] >> (6 - 2 * (x % 4))) & 0x03; break;
      default: i = (src[x / 8] >> (7 - x % 8)) & 0x01; break;
    }
    out[0] = red_[i];
    out[1] = green_[i];
    out[2] = blue_[i];
  }
}

}  // namespace

std::unique_ptr<ImageReader> MakeBmpReader(ReaderInput& in) {
  return std::make_unique<BmpReader>(in);
}
