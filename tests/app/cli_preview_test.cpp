// orbisk-cli decode against the preview: with a box the very bitmap the
// preview draws there, upright; PNG in; messages with their numbers.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drawimage.h"
#include "imagedecode.h"
#include "jpegwriter.h"
#include "support_cli.h"
#include "tempdir.h"

namespace {

// The test gives this same flag set to both LoadImageFile and PreviewPicture, so its reference
// bitmap is drawn the way the command is expected to draw it when given no --flags.
constexpr std::uint32_t kDefaultFlags = kImageFit | kImageNoEnlarge | kImageCentre | kImageDrawSize | kImageUpright;

std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = PrivateTempPath(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Fine stripes and a gradient: nearest-pixel and averaged reductions differ.
QImage Stripes(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, x % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, y % 256, 128));
  return image;
}

// A JPEG of image with an EXIF orientation, APP1 right after the start marker.
std::vector<std::uint8_t> JpegWithOrientation(const QImage& image, int orientation) {
  // Quality 75; each row is copied from the RGB888 scan line, three bytes per pixel.
  return WriteRgbJpeg(image.width(), image.height(), 75, [&image](int y, JSAMPLE* row) {
    std::memcpy(row, image.constScanLine(y), static_cast<std::size_t>(image.width()) * 3);
  }, ExifOrientation(orientation));
}

TEST(CliPreview, BoxedOutputIsWhatThePreviewDraws) {
  const std::string png = PrivateTempPath("stripes.png");
  ASSERT_TRUE(Stripes(300, 200).save(QString::fromStdString(png), "PNG"));
  // Stored as 320x160 with orientation 6, the picture stands upright as 160x320, which is what the
  // case without a box expects.
  const std::string portrait = WriteBytes("portrait.jpg", JpegWithOrientation(Stripes(320, 160), 6));
  // 300x200 fitted into 64x64 keeps its 3:2 shape: 64 wide and 200 * 64 / 300 = 42.7 high, rounded
  // to 43. The upright 160x320 picture in 100x100 gives 50x100.
  const struct {
    std::string in;
    std::uint32_t boxWidth, boxHeight;
    int width, height;  // of the bitmap written
  } cases[] = {
      {png, 64, 64, 64, 43},
      {png, 0, 0, 300, 200},  // no box: the whole picture
      {portrait, 100, 100, 50, 100},
      {portrait, 0, 0, 160, 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " " + std::to_string(c.boxWidth));
    const std::string out = PrivateTempPath("cli-preview.png");
    std::vector<std::string> args{"decode", c.in, out};
    if (c.boxWidth != 0) {
      args.push_back("--box");
      args.push_back(std::to_string(c.boxWidth) + "x" + std::to_string(c.boxHeight));
    }
    const clitest::CliRun r = clitest::RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage written(QString::fromStdString(out));
    ASSERT_EQ(written.width(), c.width);
    ASSERT_EQ(written.height(), c.height);
    // Without a box there is no preview to compare with, so only the size is checked.
    if (c.boxWidth == 0) continue;
    DecodedImage image;
    // Decoded with the same box and flags the command was given, the preview's bitmap must equal
    // the written PNG.
    ASSERT_EQ(LoadImageFile(c.in.c_str(), c.boxWidth, c.boxHeight, image, kDefaultFlags, "gorse"), kImageOk);
    const QImage drawn = PreviewPicture(image, static_cast<int>(c.boxWidth), static_cast<int>(c.boxHeight),
                                        kDefaultFlags);
    ASSERT_EQ(drawn.size(), written.size());
    // ASSERT stops at the first differing pixel, so a mismatch reports one position rather than
    // thousands.
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        ASSERT_EQ(written.pixel(x, y), drawn.pixel(x, y)) << x << "," << y;
  }
}

TEST(CliPreview, MessagesCarryTheirNumbers) {
  // Five bytes that begin the way no JPEG does.
  const std::string in = WriteBytes("gi.jpg", {'G', 'I', 'x', 'y', 'z'});
  const clitest::CliRun r = clitest::RunCli({"decode", in, PrivateTempPath("never.png")});
  EXPECT_EQ(r.exitCode, 1);
  // The message must quote the file's first two bytes in hex.
  EXPECT_NE(r.err.find("Not a JPEG file: starts with 0x47 0x49"), std::string::npos) << r.err;
  // No '%' may remain, so every placeholder in the message was filled in.
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
}

}  // namespace
