// Feeds arbitrary bytes to the PNG reader through LoadImageFile.
#include "fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDecodeFile(data, size, ".png");
  return 0;
}
