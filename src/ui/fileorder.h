// The order of the file list: as a file manager shows names (letter case
// aside, numbers by value), the same on every run.
#pragma once

#include "listingcache.h"

// The text a row shows for an entry: its name, or the content hash of a
// record whose name does not decrypt.
inline const std::string& ShownName(const FileListEntry& e) { return e.name.empty() ? e.hash : e.name; }

// Rows by shown name in natural order; the same name twice (the same picture
// imported twice, or two names that differ only in bytes the list escapes)
// by key, so no two rows tie.
bool FileRowLess(const FileListEntry& a, const FileListEntry& b);

// Puts the entries of a snapshot taken in cache order into row order. The
// first sortedCount entries are already in order (the rows on screen) and the
// rest came after them: those are sorted alone and merged in, so a listing
// coming in page by page costs its new names, not the whole folder each time.
void OrderFileList(FileList& list, int sortedCount);
