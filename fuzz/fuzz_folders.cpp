// Folder tree text comes from the bucket, where anyone holding the keys (or a
// wrong passphrase) can put arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "repokeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FolderTreeRead r = ReadFolderTree(text);
  // What was read writes back and reads again to the same tree.
  std::string again = FormatFolderTree(r.roots);
  FolderTreeRead r2 = ReadFolderTree(again);
  if (FormatFolderTree(r2.roots) != again) __builtin_trap();
  if (!r2.complete) __builtin_trap();
  return 0;
}
