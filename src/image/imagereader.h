// The readers of the non-JPEG formats and the bitmap writer both decoding
// paths fill the DecodedImage with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagedecode.h"
#include "scrambledcontainer.h"
#include "palette.h"

// A reader delivers its picture top row first as 8-bit red, green, blue.
// Problems are raised on the input's messages; after an error or warning the
// driver stops asking.
class ImageReader {
 public:
  explicit ImageReader(ReaderInput& in) : in_(in), msgs_(in.Messages()) {}
  virtual ~ImageReader() = default;
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Reads the header and sets width and height.
  virtual void Start() = 0;
  // Which pixels the driver will look at, told before Realize: columns
  // x * step for x below columns, and rows y * step unless everyRow (an
  // adaptive palette sees every row). Only those need be in row; a reader
  // that holds the whole picture keeps nothing else, so a reduced decode
  // costs memory in proportion to its output, not to the picture.
  void Sample(std::uint32_t step, std::uint32_t columns, bool everyRow) {
    step_ = step;
    columns_ = columns;
    everyRow_ = everyRow;
  }
  // Allocates whatever storage the whole picture needs, checking first that
  // the file can hold that much.
  virtual void Realize() {}
  // Fills row (width x 3 bytes); false when no row is left.
  virtual bool ReadRow() = 0;
  virtual void Finish() {}
  // Whether, after Start, rows come one by one as the file is read with
  // nothing of the picture held: then every pixel can be asked for (and
  // averaged) at no cost in memory.
  virtual bool Streams() const { return false; }
  // GIF only: the see-through colour, if the picture has one.
  virtual bool Transparent(std::uint8_t rgb[3]) const { return false; }
  // The fewest bytes the rest of the file (after Start) can hold the whole
  // picture in. A full-size decode asks for no bitmap before the file is
  // found that long: a header alone must not make us allocate its size.
  virtual std::uint64_t MinimumBytes() const = 0;
  bool LongEnough() const { return MinimumBytes() <= in_.BytesLeft(); }

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> row;
  DecodeMessages& Messages() { return msgs_; }

 protected:
  // Whether the picture is within what we decode; raises the error if not.
  bool CheckSize();
  // Checks and sizes the row buffer. Called from Realize, once the file has
  // been found long enough for the picture.
  bool SizeRow();
  bool Wanted(std::uint32_t y) const { return everyRow_ || y % step_ == 0; }
  // Where row y is kept when only the wanted ones are.
  std::size_t KeptIndex(std::uint32_t y) const { return everyRow_ ? y : y / step_; }
  std::size_t KeptRows() const { return everyRow_ ? height : (std::size_t(height) + step_ - 1) / step_; }
  ReaderInput& in_;
  DecodeMessages& msgs_;
  std::uint32_t step_ = 1;
  std::uint32_t columns_ = 0;
  bool everyRow_ = true;
};

std::unique_ptr<ImageReader> MakeGifReader(ReaderInput& in);
std::unique_ptr<ImageReader> MakeBmpReader(ReaderInput& in);
std::unique_ptr<ImageReader> MakeTgaReader(ReaderInput& in);
std::unique_ptr<ImageReader> MakeFitsReader(ReaderInput& in);
std::unique_ptr<ImageReader> MakePngReader(ReaderInput& in);

// Whether count items of size bytes each are at most limit (no overflow).
inline bool FitsIn(std::uint64_t count, std::uint64_t size, std::uint64_t limit) {
  return size == 0 || count <= limit / size;
}
// count x size, or the largest value when that does not fit.
inline std::uint64_t TimesOrMax(std::uint64_t count, std::uint64_t size) {
  return FitsIn(count, size, UINT64_MAX) ? count * size : UINT64_MAX;
}

// Whether a decode with these flags and box is held to the drawn size (see
// kImageDrawSize). Any other decode may allocate the full size a header
// declares, so it first wants a file long enough for that.
bool DrawSizeApplies(std::uint32_t flags, std::uint32_t boxWidth, std::uint32_t boxHeight);
// The smallest decoded size (needWidth x needHeight) that still gives the
// drawing every pixel it shows when it fits a width x height picture into
// the box, as kImageDrawSize asks; false when only the full size will do.
bool DrawSizeNeeded(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth,
                    std::uint32_t boxHeight, std::uint32_t flags, std::uint32_t& needWidth,
                    std::uint32_t& needHeight);

// Writes rows bottom-up into the image's pixel block.
struct BitmapWriter {
  DecodedImage* image = nullptr;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  bool palette = false;
  std::uint32_t rowsWritten = 0;

  // Fills the header and provides a zeroed block; false when the size is
  // beyond what we allocate.
  bool Prepare(DecodedImage& img, std::uint32_t w, std::uint32_t h, bool paletteOutput);
  // The place of the next row, top row first; null when all rows are written.
  std::uint8_t* NextRow();
  // Copies a row of RGB triples (3 components) or grey bytes (1) or indices.
  void PutRgb(const std::uint8_t* rgb);
  void PutGrey(const std::uint8_t* grey);
  void PutIndices(const std::uint8_t* idx);
  // The colour table from a map (components 3 or 1) or the grey ramp.
  void WriteColours(const ColourMap* map);
};

// Runs a reader into the image. Returns the load result.
int DecodeWithReader(ImageReader& reader, std::uint32_t boxWidth, std::uint32_t boxHeight,
                     DecodedImage& image, std::uint32_t flags);
