// Stored folder and file names come from the bucket, where anyone holding
// the keys can put any bytes; an export turns them into local paths. Whatever
// they hold, every planned component must stay where it is put.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exportplan.h"

namespace {

bool SafeComponent(std::string_view c) {
  if (c.empty() || c == "." || c == ".." || c.size() > kExportNameMax) return false;
  for (char ch : c) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool SafePath(std::string_view path) {
  if (path.empty()) return true;
  for (;;) {
    const auto slash = path.find('/');
    if (!SafeComponent(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

// Input: folder, a NUL, file name, a NUL, the folder exported (a prefix of
// the first, or anything).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto first = in.find('\0');
  const std::string_view folder = in.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : in.substr(first + 1);
  const auto second = rest.find('\0');
  const std::string_view name = rest.substr(0, second);
  const std::string_view base = second == std::string_view::npos ? folder : rest.substr(second + 1);

  FileListEntry e;
  e.folder = std::string(folder);
  e.name = std::string(name);
  e.hash = std::string(40, 'a');
  for (const auto& items : {PlanFolderExport({e}, base, base), PlanFolderExport({e}, base, ""), PlanFileExport({e})}) {
    for (const ExportItem& item : items) {
      if (!SafePath(item.dir) || !SafeComponent(item.name)) __builtin_trap();
      if (NumberedName(item.name, kExportNumberLimit).size() > 255) __builtin_trap();
    }
  }
  return 0;
}
