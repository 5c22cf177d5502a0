/*
 * Path pieces are plain string work on views; only FileSize touches the file system, through stat,
 * and the device and extension tests compare case-insensitively through EqualsIgnoreCase.
 */
#include "fileutil.h"

#include <sys/stat.h>

#include "strutil.h"
#include "textlimit.h"

std::string_view BaseName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  bool folderEnds = !folder.empty() && folder.back() == '/';
  bool nameStarts = !name.empty() && name.front() == '/';
  // A slash is added only when neither side has one, so "a" + "b" and "a/" + "b" both give "a/b".
  if (!folderEnds && !nameStarts) out.push_back('/');
  out.append(name);
  return out;
}

uint32_t FileSize(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The mask keeps the low 32 bits, so a file of 0x140000000 bytes reports 0x40000000.
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xffffffffu);
}

bool IsDeviceName(std::string_view path) {
  static const char* const kDevices[] = {"con",  "prn",  "aux",  "clock$", "nul",  "com1",
                                         "com2", "com3", "com4", "lpt1",   "lpt2", "lpt3"};
  std::string_view base = BaseName(path);
  if (base.size() >= kTextMax) return false;
  // The cut is at the first dot, so "NUL.tar.gz" and "com1" both reach the list, while "com10"
  // does not.
  base = base.substr(0, base.find('.'));
  for (const char* d : kDevices)
    if (EqualsIgnoreCase(base, d)) return true;
  return false;
}

bool HasExtension(std::string_view name, std::string_view extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The extension must include its dot, so "a.tar.gz" matches ".gz" but not ".tar.gz", and a name
  // without a dot never matches.
  return EqualsIgnoreCase(name.substr(dot), extension);
}
