// The order a file manager shows names in: letters without regard to case,
// runs of digits by their value, so "IMG_2" comes before "IMG_10" and
// "beach" stays beside "Birthday".
#pragma once

#include <string_view>

// Negative, zero or positive as a sorts before, with or after b. Names are
// UTF-8; letter case is folded for ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic, the scripts picture names are mostly written in. Bytes that
// are not well-formed UTF-8 sort after every character, each by its value.
// Names equal under these rules are ordered by a second look (fewer leading
// zeros first, then lower case first) and finally byte by byte, so the
// result is zero only for equal byte strings: a sort is the same on every
// run, whatever order the names came in.
int NaturalCompare(std::string_view a, std::string_view b);

inline bool NaturalLess(std::string_view a, std::string_view b) { return NaturalCompare(a, b) < 0; }
