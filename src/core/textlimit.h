// Limits of the program's text fields and the statuses that refuse them.
#pragma once

#include <cstddef>

// Paths, names, keys, credentials and settings travel in fields that hold at
// most 1023 bytes. Stored repositories and other clients were written with that
// limit, so longer text is refused rather than cut: a silently shortened key
// names a different object.
inline constexpr std::size_t kTextMax = 1023;

// Local failures are negative like transport codes; they sit apart from the
// transport range (-1..-18), the URL limit (-1001) and the file codes (-2001,
// -2002).
inline constexpr int kStatusTextTooLong = -1002;
inline constexpr int kStatusBadHex = -1003;

inline bool FitsTextField(std::size_t length) { return length <= kTextMax; }
