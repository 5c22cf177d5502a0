// Synthetic listing pages of 1,000 keys, made before the clock starts, read
// through the page reader into the listing cache at 10,000, 100,000 and
// 1,000,000 keys. No server. Keys as a repository holds them: half
// "name/Root/<folder>/IMG_nnnnnnn.jpg:<sha1>", a quarter
// "ename/<hex>:<sha1>", a quarter "obj/<sha1>".
//
// For each size: CPU seconds per key, and heap bytes per key beyond the key
// text (the heap in use after the read minus before it, less the keys' own
// bytes with their NUL). Ends with
//   RATIO scale X    CPU per key at 1,000,000 / CPU per key at 10,000
//   RATIO bytes Y    heap bytes per key beyond the key text, from the growth
//                    between 100,000 and 1,000,000 keys
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpuclock.h"
#include "filemanager.h"
#include "listingcache.h"

namespace {

// Small blocks of the main arena and the large ones mapped on their own.
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::string Hex(std::mt19937_64& rng, std::size_t digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(digits, '0');
  for (char& c : s) c = kDigits[rng() & 15];
  return s;
}

struct Pages {
  std::vector<std::string> xml;
  std::size_t keyBytes = 0;  // the keys' text, NUL included
};

Pages MakePages(std::size_t keys) {
  static const char* const kFolders[] = {"Holidays/2019",     "Holidays/2020 Spain", "Family", "Garden",
                                         "Scans/Old letters", "Phone/Camera",        "Work",   "Cats"};
  std::mt19937_64 rng(keys);
  std::vector<std::string> all;
  all.reserve(keys);
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string sha1 = Hex(rng, 40);
    switch (i % 4) {
      case 0:
      case 1: {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%07zu.jpg", i);
        all.push_back(std::string("name/Root/") + kFolders[rng() % 8] + "/" + name + ":" + sha1);
        break;
      }
      case 2:
        all.push_back("ename/" + Hex(rng, 96) + ":" + sha1);
        break;
      default:
        all.push_back("obj/" + sha1);
        break;
    }
  }
  std::sort(all.begin(), all.end());
  Pages pages;
  for (std::size_t first = 0; first < all.size(); first += 1000) {
    const std::size_t last = std::min(all.size(), first + 1000);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name><Prefix></Prefix>"
        "<Marker></Marker><MaxKeys>1000</MaxKeys><IsTruncated>" +
        std::string(last < all.size() ? "true" : "false") + "</IsTruncated>";
    for (std::size_t i = first; i < last; ++i) {
      xml += "<Contents><Key>" + all[i] +
             "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>&quot;" + all[i].substr(0, 8) +
             "&quot;</ETag><Size>3000000</Size><StorageClass>STANDARD</StorageClass><Owner><ID>u</ID>"
             "<DisplayName>u</DisplayName></Owner><Type>Normal</Type></Contents>";
      pages.keyBytes += all[i].size() + 1;
    }
    xml += "</ListBucketResult>";
    pages.xml.push_back(std::move(xml));
  }
  return pages;
}

struct Result {
  double cpuPerKey = 0;
  std::size_t heap = 0;  // in use after the read, minus before
  std::size_t keyBytes = 0;
};

Result Read(const Pages& pages, std::size_t keys) {
  Result r;
  r.keyBytes = pages.keyBytes;
  auto fm = std::make_unique<FileManager>();
  (void)fm->SetAccount("photos", "id", "secret");
  std::size_t next = 0;
  const std::size_t before = HeapInUse();
  const double start = CpuSeconds();
  const int status = fm->Dir().ReadDir([&](const std::string&, std::string* body) {
    if (next == pages.xml.size()) return 500;
    *body = pages.xml[next++];
    return 200;
  });
  const double cpu = CpuSeconds() - start;
  r.heap = HeapInUse() - before;
  if (status != 200 || fm->Dir().KeyCount() != static_cast<int>(keys))
    std::fprintf(stderr, "read %zu keys: status %d, %d cached\n", keys, status, fm->Dir().KeyCount());
  r.cpuPerKey = cpu / static_cast<double>(keys);
  return r;
}

}  // namespace

int main() {
  const std::size_t sizes[] = {10000, 100000, 1000000};
  Result results[3];
  for (int s = 0; s < 3; ++s) {
    const Pages pages = MakePages(sizes[s]);
    // The small sizes finish in milliseconds: best of several, as load from
    // elsewhere only ever adds time.
    const int rounds = s == 0 ? 15 : s == 1 ? 5 : 3;
    for (int i = 0; i < rounds; ++i) {
      Result r = Read(pages, sizes[s]);
      if (i == 0 || r.cpuPerKey < results[s].cpuPerKey) results[s] = r;
    }
    const Result& r = results[s];
    std::printf("%8zu keys: %7.3f us CPU per key, %6.1f heap bytes per key beyond %5.1f bytes of key text\n",
                sizes[s], r.cpuPerKey * 1e6,
                (static_cast<double>(r.heap) - static_cast<double>(r.keyBytes)) / static_cast<double>(sizes[s]),
                static_cast<double>(r.keyBytes) / static_cast<double>(sizes[s]));
  }
  const double grown = static_cast<double>(results[2].heap) - static_cast<double>(results[1].heap);
  const double grownText = static_cast<double>(results[2].keyBytes) - static_cast<double>(results[1].keyBytes);
  std::printf("RATIO scale %.2f\n", results[2].cpuPerKey / results[0].cpuPerKey);
  std::printf("RATIO bytes %.1f\n", (grown - grownText) / static_cast<double>(sizes[2] - sizes[1]));
  return 0;
}
