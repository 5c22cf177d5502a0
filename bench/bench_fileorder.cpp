// The file list's order for one folder of 100,000 pictures, names as cameras
// and phones make them ("IMG_20190612_143512.jpg", "DSC01234.JPG",
// "Holiday 12.jpg", mixed case), made before the clock starts. Prints CPU
// seconds for
//   bytes     the byte-order sort the listing cache does by itself (reference)
//   natural   the same entries put in the list's natural order at once
//   pages     the same names arriving in 100 pages of 1,000, each page sorted
//             and merged into the rows already there, as a listing comes in
// and ends with
//   RATIO natural X   natural / bytes
//   RATIO pages Y     pages / natural (all 100 merges against one sort)

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpuclock.h"
#include "fileorder.h"

namespace {

std::vector<FileListEntry> MakeEntries(std::size_t n) {
  std::mt19937_64 rng(n);
  std::vector<FileListEntry> out;
  out.reserve(n);
  char name[96];
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 4) {
      case 0:
        std::snprintf(name, sizeof name, "IMG_2019%02u%02u_%06u.jpg", unsigned(rng() % 12 + 1),
                      unsigned(rng() % 28 + 1), unsigned(rng() % 1000000));
        break;
      case 1:
        std::snprintf(name, sizeof name, "DSC%05u.JPG", unsigned(rng() % 100000));
        break;
      case 2:
        std::snprintf(name, sizeof name, "%s %u.jpg", (rng() & 1) ? "Holiday" : "holiday", unsigned(rng() % 5000));
        break;
      default:
        std::snprintf(name, sizeof name, "Scan-%u-page%u.png", unsigned(rng() % 2000), unsigned(rng() % 40));
        break;
    }
    char hash[41];
    for (char& c : hash) c = "0123456789abcdef"[rng() & 15];
    hash[40] = '\0';
    FileListEntry e;
    e.name = name;
    e.folder = "Root/Pictures";
    e.hash = hash;
    e.key = "name/Root/Pictures/" + e.name + ":" + hash;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

int main() {
  constexpr std::size_t kNames = 100000, kPage = 1000;
  const std::vector<FileListEntry> entries = MakeEntries(kNames);

  FileList list;
  list.entries = entries;
  double t = CpuSeconds();
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const FileListEntry& a, const FileListEntry& b) { return a.name < b.name; });
  const double bytes = CpuSeconds() - t;

  list.entries = entries;
  t = CpuSeconds();
  OrderFileList(list, 0);
  const double natural = CpuSeconds() - t;

  list.entries.clear();
  t = CpuSeconds();
  for (std::size_t from = 0; from < kNames; from += kPage) {
    const int before = list.Count();
    list.entries.insert(list.entries.end(), entries.begin() + static_cast<std::ptrdiff_t>(from),
                        entries.begin() + static_cast<std::ptrdiff_t>(std::min(from + kPage, kNames)));
    OrderFileList(list, before);
  }
  const double pages = CpuSeconds() - t;
  if (!std::is_sorted(list.entries.begin(), list.entries.end(), FileRowLess)) {
    std::puts("pages: not in order");
    return 1;
  }

  std::printf("names %zu\n", kNames);
  std::printf("bytes    %.4f s\n", bytes);
  std::printf("natural  %.4f s\n", natural);
  std::printf("pages    %.4f s (%zu pages)\n", pages, kNames / kPage);
  std::printf("RATIO natural %.2f\n", natural / bytes);
  std::printf("RATIO pages %.2f\n", pages / natural);
  return 0;
}
