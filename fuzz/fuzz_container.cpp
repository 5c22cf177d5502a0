// Feeds arbitrary bytes to the scrambled-container detection and to both
// inputs above it: the JPEG data source and the readers' input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "jpegload.h"
#include "kvcrypt.h"
#include "tempdir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TScrambler s;
  (void)DetectContainer(data, size, "gorse", s);
  (void)DetectContainer(data, size, nullptr, s);
  static const std::string base = PrivateTempPath("fuzz-" + std::to_string(::getpid()));
  // Alternate between the JPEG path and a reader, both reading through the container.
  const std::string path = base + (size % 2 ? ".jpg" : ".tga");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  DecodedImage img;
  (void)LoadImageFile(path.c_str(), 64, 64, img, size % 4 < 2 ? 0 : JP_SHRINK, "gorse");
  return 0;
}
