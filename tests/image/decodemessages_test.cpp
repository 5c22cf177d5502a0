// The texts that name a decode result.
#include "imagedecode.h"

#include <gtest/gtest.h>

#include <string>

#include <jerror.h>

// libjpeg's own text for an oversized picture carries a placeholder for its
// limit; the text shown must have the number in its place.
TEST(ImageResultText, LibjpegLimitIsFilledIn) {
  const std::string text = ImageResultText(JERR_IMAGE_TOO_BIG);
  EXPECT_EQ(text, "Maximum supported image dimension is 65500 pixels");
  EXPECT_EQ(text.find('%'), std::string::npos);
}
