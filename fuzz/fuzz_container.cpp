// Feeds arbitrary bytes to the scrambled-container detection and to both
// inputs above it: the JPEG data source and the readers' input.
#include "fuzz_picture.h"
#include "scrambledcontainer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scrambler s;
  (void)DetectContainer(data, size, "gorse", s);
  (void)DetectContainer(data, size, nullptr, s);
  // Alternate between the JPEG path and a reader, both reading through the container.
  FuzzDecodeFile(data, size, size % 2 ? ".jpg" : ".tga");
  return 0;
}
