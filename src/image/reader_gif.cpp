// GIF87a/GIF89a reader: the first image of the file, LZW-decoded.
#include <cstring>

#include "imagereader.h"

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

class GifReader final : public ImageReader {
 public:
  using ImageReader::ImageReader;

  void Start() override;
  void Realize() override;
  bool ReadRow() override;
  bool Transparent(std::uint8_t rgb[3]) const override;
  bool Streams() const override { return !interlaced_; }
  std::uint64_t MinimumBytes() const override;

 private:
  bool ReadColourMap(int entries);
  bool SkipDataBlocks();
  void InitLzw();
  int NextCode();
  int NextPixel();
  void DecodeRow(std::uint8_t* indices);
  void DeliverRow(const std::uint8_t* indices, std::uint32_t stride);
  std::uint32_t DisplayRow(std::uint32_t stored) const;

  std::uint8_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
  int transparentIndex_ = -1;
  bool interlaced_ = false;

  // LZW state.
  int minCodeSize_ = 0;
  int codeSize_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
  int nextFree_ = 0;
  int limit_ = 0;
  int oldCode_ = -1;
  int firstChar_ = 0;
  bool dataEnded_ = false;  // end code or end of the data blocks seen
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
  int blockLeft_ = 0;
  std::uint16_t prefix_[kTableSize] = {};
  std::uint8_t suffix_[kTableSize] = {};
  std::uint8_t stack_[kTableSize + 1] = {};
  int stackTop_ = 0;

  std::vector<std::uint8_t> line_;     // one decoded row
  std::vector<std::uint8_t> indices_;  // interlaced: the wanted pixels of the wanted rows
  std::uint32_t nextRow_ = 0;
};

bool GifReader::ReadColourMap(int entries) {
  std::uint8_t rgb[3];
  for (int i = 0; i < entries; ++i) {
    if (!in_.Read(rgb, 3)) return false;
    red_[i] = rgb[0];
    green_[i] = rgb[1];
    blue_[i] = rgb[2];
  }
  return true;
}

bool GifReader::SkipDataBlocks() {
  for (;;) {
    const int len = in_.Byte();
    if (len < 0) return false;
    if (len == 0) return true;
    if (!in_.Skip(std::uint64_t(len))) return false;
  }
}

void GifReader::Start() {
  std::uint8_t hdr[6];
  if (!in_.Read(hdr, 6)) return;
  if (std::memcmp(hdr, "GIF", 3) != 0) return msgs_.RaiseError(kMsgGifNotGif);
  if (std::memcmp(hdr + 3, "87a", 3) != 0 && std::memcmp(hdr + 3, "89a", 3) != 0)
    msgs_.RaiseTrace(kMsgGifVersion);
  std::uint8_t screen[7];
  if (!in_.Read(screen, 7)) return;
  if (screen[6] != 0 && screen[6] != 49) msgs_.RaiseTrace(kMsgGifAspect, screen[6]);
  if ((screen[4] & 0x80) && !ReadColourMap(2 << (screen[4] & 7))) return;

  for (;;) {
    const int c = in_.Byte();
    if (c < 0) return;
    if (c == ';') return msgs_.RaiseError(kMsgGifNoImage);
    if (c == '!') {
      const int label = in_.Byte();
      if (label < 0) return;
      msgs_.RaiseTrace(kMsgGifExtension, label);
      if (label == 0xF9) {
        const int len = in_.Byte();
        if (len < 0) return;
        std::uint8_t block[255];
        if (!in_.Read(block, std::size_t(len))) return;
        if (len >= 4 && (block[0] & 1)) transparentIndex_ = block[3];
      }
      if (!SkipDataBlocks()) return;
      continue;
    }
    if (c != ',') {
      msgs_.RaiseWarning(kMsgGifBogusByte, c);
      continue;
    }
    std::uint8_t desc[9];
    if (!in_.Read(desc, 9)) return;
    width = std::uint32_t(desc[4] | desc[5] << 8);
    height = std::uint32_t(desc[6] | desc[7] << 8);
    interlaced_ = (desc[8] & 0x40) != 0;
    if ((desc[8] & 0x80) && !ReadColourMap(2 << (desc[8] & 7))) return;
    const int size = in_.Byte();
    if (size < 0) return;
    if (size < 2 || size > 11) return msgs_.RaiseError(kMsgGifCodeSize, size);
    minCodeSize_ = size;
    InitLzw();
    msgs_.RaiseTrace(kMsgGifImage, int(width), int(height));
    CheckSize();
    return;
  }
}

void GifReader::InitLzw() {
  clearCode_ = 1 << minCodeSize_;
  endCode_ = clearCode_ + 1;
  codeSize_ = minCodeSize_ + 1;
  limit_ = 1 << codeSize_;
  nextFree_ = clearCode_ + 2;
  oldCode_ = -1;
  stackTop_ = 0;
}

// The next code from the data sub-blocks, least significant bit first; -1
// when the data has run out.
int GifReader::NextCode() {
  while (bitCount_ < codeSize_) {
    if (blockLeft_ == 0) {
      const int len = in_.Byte();
      if (len <= 0) return -1;
      blockLeft_ = len;
    }
    const int b = in_.Byte();
    if (b < 0) return -1;
    --blockLeft_;
    bitBuffer_ |= std::uint32_t(b) << bitCount_;
    bitCount_ += 8;
  }
  const int code = int(bitBuffer_ & ((1u << codeSize_) - 1));
  bitBuffer_ >>= codeSize_;
  bitCount_ -= codeSize_;
  return code;
}

int GifReader::NextPixel() {
  if (stackTop_ > 0) return stack_[--stackTop_];
  if (dataEnded_) return 0;
  int code = NextCode();
  while (code == clearCode_) {
    InitLzw();
    code = NextCode();
  }
  if (code < 0) {
    dataEnded_ = true;
    msgs_.RaiseWarning(kMsgGifShort);
    return 0;
  }
  if (code == endCode_) {
    dataEnded_ = true;
    msgs_.RaiseWarning(kMsgGifEarlyEnd);
    return 0;
  }
  if (oldCode_ < 0) {
    // First code after a clear: it must be a plain colour index.
    if (code >= clearCode_) {
      msgs_.RaiseWarning(kMsgGifBadCode, code);
      code = 0;
    }
    oldCode_ = code;
    firstChar_ = code;
    return code & 0xFF;
  }
  const int inCode = code;
  if (code >= nextFree_) {
    if (code > nextFree_) {
      msgs_.RaiseWarning(kMsgGifBadCode, code);
      return 0;
    }
    // The code being defined right now: previous string plus its first byte.
    stack_[stackTop_++] = std::uint8_t(firstChar_);
    code = oldCode_;
  }
  // Table entries always point at smaller codes, so this walk ends, and a
  // string is never longer than the table.
  while (code >= clearCode_) {
    stack_[stackTop_++] = suffix_[code];
    code = prefix_[code];
  }
  firstChar_ = code;
  stack_[stackTop_++] = std::uint8_t(code);
  if (nextFree_ < kTableSize) {
    prefix_[nextFree_] = std::uint16_t(oldCode_);
    suffix_[nextFree_] = std::uint8_t(firstChar_);
    ++nextFree_;
    if (nextFree_ >= limit_ && codeSize_ < kMaxCodeBits) {
      ++codeSize_;
      limit_ <<= 1;
    }
  }
  oldCode_ = inCode;
  return stack_[--stackTop_];
}

void GifReader::DecodeRow(std::uint8_t* indices) {
  for (std::uint32_t x = 0; x < width; ++x) indices[x] = std::uint8_t(NextPixel());
}

void GifReader::Realize() {
  if (!SizeRow()) return;
  line_.assign(width, 0);
  if (!interlaced_) return;
  // The whole picture must be read before its first display row, so a file
  // too short to hold it is refused before the allocation.
  if (!LongEnough()) {
    line_.clear();
    return msgs_.RaiseError(kMsgInputEof);
  }
  indices_.assign(KeptRows() * columns_, 0);
}

// Interlaced rows are stored every 8th from 0, every 8th from 4, every 4th
// from 2, then the odd ones.
std::uint32_t GifReader::DisplayRow(std::uint32_t stored) const {
  const std::uint32_t h = height;
  const std::uint32_t p2 = (h + 7) / 8, p3 = p2 + (h + 3) / 8, p4 = p3 + (h + 1) / 4;
  if (stored < p2) return stored * 8;
  if (stored < p3) return 4 + (stored - p2) * 8;
  if (stored < p4) return 2 + (stored - p3) * 4;
  return 1 + (stored - p4) * 2;
}

bool GifReader::ReadRow() {
  if (nextRow_ >= height) return false;
  if (line_.empty()) Realize();
  if (line_.empty()) return false;
  const std::uint32_t r = nextRow_++;
  if (!interlaced_) {
    DecodeRow(line_.data());
    if (Wanted(r)) DeliverRow(line_.data(), step_);
    return true;
  }
  if (r == 0) {
    for (std::uint32_t s = 0; s < height && !msgs_.AnyProblem(); ++s) {
      DecodeRow(line_.data());
      const std::uint32_t y = DisplayRow(s);
      if (!Wanted(y)) continue;
      std::uint8_t* kept = indices_.data() + KeptIndex(y) * columns_;
      for (std::uint32_t x = 0; x < columns_; ++x) kept[x] = line_[std::size_t(x) * step_];
    }
  }
  if (Wanted(r)) DeliverRow(indices_.data() + KeptIndex(r) * columns_, 1);
  return true;
}

// Colours of pixel x * stride of indices into row at x * step.
void GifReader::DeliverRow(const std::uint8_t* indices, std::uint32_t stride) {
  std::uint8_t* out = row.data();
  const std::size_t advance = std::size_t(step_) * 3;
  for (std::uint32_t x = 0; x < columns_; ++x, out += advance) {
    const std::uint8_t i = indices[std::size_t(x) * stride];
    out[0] = red_[i];
    out[1] = green_[i];
    out[2] = blue_[i];
  }
}

// LZW expands one code of at least 3 bits to at most 4096 pixels.
std::uint64_t GifReader::MinimumBytes() const {
  return std::uint64_t(width) * height / 4096 * 3 / 8;
}

bool GifReader::Transparent(std::uint8_t rgb[3]) const {
  if (transparentIndex_ < 0) return false;
  rgb[0] = red_[transparentIndex_];
  rgb[1] = green_[transparentIndex_];
  rgb[2] = blue_[transparentIndex_];
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> MakeGifReader(ReaderInput& in) {
  return std::make_unique<GifReader>(in);
}
