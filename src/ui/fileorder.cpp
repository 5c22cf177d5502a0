/*
 * Sorts file rows by shown name in natural order, with key as the tie-break, and merges newly
 * arrived rows into the part already in order.
 */
#include "fileorder.h"

#include <algorithm>
#include <iterator>

#include "naturalorder.h"

bool FileRowLess(const FileListEntry& a, const FileListEntry& b) {
  const int c = NaturalCompare(ShownName(a), ShownName(b));
  if (c != 0) return c < 0;
  return a.key < b.key;
}

void OrderFileList(FileList& list, int sortedCount) {
  auto& entries = list.entries;
  const auto sorted = static_cast<std::ptrdiff_t>(
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(sortedCount, 0)), 0, entries.size()));
  std::sort(entries.begin() + sorted, entries.end(), FileRowLess);
  std::inplace_merge(entries.begin(), entries.begin() + sorted, entries.end(), FileRowLess);
}
