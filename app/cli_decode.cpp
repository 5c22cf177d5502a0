// orbisk-cli decode: shows what the preview would draw for a picture file.
#include <QImage>
#include <QImageWriter>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "cli.h"
#include "drawimage.h"
#include "imagedecode.h"

namespace {

// The preview decodes with its drawing options and the built-in password for
// scrambled pictures, upright, no larger than it draws the picture in its
// box. Without --box there is no box, and the picture is decoded at full size.
constexpr std::uint32_t kPreviewFlags =
    kImageFit | kImageNoEnlarge | kImageCentre | kImageDrawSize | kImageUpright;
constexpr const char* kPreviewPassword = "gorse";

bool ParseUnsigned(const std::string& text, int base, std::uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > std::numeric_limits<std::uint32_t>::max())
    return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool ParseBox(const std::string& text, std::uint32_t& w, std::uint32_t& h) {
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseUnsigned(text.substr(0, x), 10, w) && ParseUnsigned(text.substr(x + 1), 10, h);
}

int RunDecode(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  std::string box, flagsText, password = kPreviewPassword;
  bool missing = false;
  std::uint32_t boxWidth = 0, boxHeight = 0, flags = kPreviewFlags;
  if (CliTakeOption(args, "--box", box, missing)) {
    if (!ParseBox(box, boxWidth, boxHeight)) {
      std::fprintf(stderr, "orbisk-cli decode: --box wants WIDTHxHEIGHT, not '%s'\n", box.c_str());
      return CliUsage("decode");
    }
  }
  if (missing) return CliUsage("decode");
  if (CliTakeOption(args, "--flags", flagsText, missing)) {
    if (!ParseUnsigned(flagsText, 0, flags)) {
      std::fprintf(stderr, "orbisk-cli decode: --flags wants a number, not '%s'\n", flagsText.c_str());
      return CliUsage("decode");
    }
  }
  if (missing) return CliUsage("decode");
  (void)CliTakeOption(args, "--password", password, missing);
  if (missing) return CliUsage("decode");
  if (args.size() != 2 || args[0].rfind("--", 0) == 0 || args[1].rfind("--", 0) == 0) return CliUsage("decode");
  const std::string& in = args[0];
  const std::string& out = args[1];

  DecodedImage image;
  const int result = LoadImageFile(in.c_str(), boxWidth, boxHeight, image, flags, password.c_str());
  if (result != kImageOk) {
    const std::string why = image.problem.empty() ? ImageResultText(result) : image.problem;
    std::fprintf(stderr, "orbisk-cli decode: %s: result %d (%s)\n", in.c_str(), result, why.c_str());
    return kCliFail;
  }
  // With a box: the very bitmap the preview draws there; without: the
  // picture as decoded.
  const bool boxed = boxWidth != 0 && boxHeight != 0;
  const QImage picture = boxed ? PreviewPicture(image, static_cast<int>(boxWidth), static_cast<int>(boxHeight), flags)
                               : DecodedImageToQImage(image);
  if (picture.isNull()) {
    // A reserved device name, or a picture too small for the preview to draw.
    std::fprintf(stderr, "orbisk-cli decode: %s: result 0 but nothing to draw (%ux%u)\n", in.c_str(),
                 image.Width(), image.Height());
    return kCliFail;
  }
  QImageWriter writer(QString::fromStdString(out), "png");
  // zlib's fastest level: a 24-megapixel picture is written in a fraction
  // of the time the default takes, at a few per cent more bytes. Qt takes
  // 0 to 100 and hands zlib value * 9 / 91.
  writer.setCompression(11);
  if (!writer.write(picture)) {
    std::fprintf(stderr, "orbisk-cli decode: cannot write %s\n", out.c_str());
    return kCliFail;
  }
  std::printf("%s: %dx%d of %ux%u, %u-bit%s\n", in.c_str(), picture.width(), picture.height(), image.fullWidth,
              image.fullHeight, image.BitsPerPixel(), image.transparent ? ", transparent colour" : "");
  return kCliOk;
}

const CliRegistrar kRegisterDecode{{
    "decode",
    "decode IN OUT.png [--box WxH] [--flags N] [--password P]",
    "decode a picture file as the preview does (options 0x1838: upright, fitted into the --box and decoded "
    "at the size drawn there, full size without a box; password \"gorse\" unless given) and write the bitmap "
    "the preview draws as PNG",
    RunDecode,
}};

}  // namespace
