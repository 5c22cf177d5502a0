// Shared body of the picture fuzz targets: the input becomes a file whose
// extension picks the decoder, and LoadImageFile reads it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "imagedecode.h"
#include "tempdir.h"

inline void FuzzDecodeFile(const std::uint8_t* data, std::size_t size, const char* extension) {
  const std::string path =
      PrivateTempPath("fuzz-" + std::to_string(::getpid()) + extension);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The size picks the options, so palette output and both kinds of
  // reduction get fuzzed too; the preview's decode at the drawn size keeps
  // only part of a picture held whole.
  static const std::uint32_t kFlags[] = {0,
                                         kImagePalette | kImageSnapPalette,
                                         kImageShrink | kImageFit,
                                         kImageGrey | kImagePalette,
                                         kImagePalette | kImageFixedPalette,
                                         kImageFit | kImageNoEnlarge | kImageDrawSize,
                                         kImageFit | kImageDrawSize | kImagePalette};
  DecodedImage img;
  (void)LoadImageFile(path.c_str(), 16, 16, img, kFlags[size % std::size(kFlags)], "gorse");
}
