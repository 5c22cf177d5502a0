/*
 * Every load here resets the image's header, first colour entry and transparency flag and returns
 * kImageCannotOpen; the message hooks are ignored.
 */
#include "jpegload.h"

int LoadImageFile(const char* path, std::uint32_t, std::uint32_t, DecodedImage& image,
                  std::uint32_t, const char*) {
  image.header = BitmapInfoHeader{};
  image.colours[0] = RgbQuad{};
  image.transparent = 0;
  return kImageCannotOpen;
}

const char* ImageResultText(int code) { return code == 0 ? "success" : "decoding failed"; }

void SetJpegMessageHooks(JpegMessageTextFn, JpegMessageOutFn) {}
