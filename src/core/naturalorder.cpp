#include "naturalorder.h"

#include <cstddef>
#include <cstdint>

namespace {

// Past the last code point: where a byte that is no UTF-8 sorts.
constexpr char32_t kBadByteBase = 0x110000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code point at text[pos], and its length in bytes. A byte that does not
// begin a well-formed sequence (a stray continuation byte, an overlong form,
// a surrogate, a sequence cut off) stands for itself, one byte long: names
// come from other programs and from decryption, and may hold anything.
char32_t Decode(std::string_view text, std::size_t pos, std::size_t* length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  *length = 1;
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  char32_t least;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, cp = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, cp = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, cp = b0 & 0x07, least = 0x10000;
  } else {
    return kBadByteBase + b0;
  }
  if (static_cast<std::size_t>(extra) > text.size() - pos - 1) return kBadByteBase + b0;
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return kBadByteBase + b0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBadByteBase + b0;
  *length = static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Simple case folding (one code point to one) of the scripts named in the
// header; anything else compares as it is.
char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';     // I with dot above
    if (c == 0x131) return c;       // dotless i has no capital of its own here
    if (c == 0x178) return 0xFF;    // Y with diaeresis
    if (c == 0x17F) return 's';     // long s
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x138 || c == 0x149) return c;  // kra, n preceded by apostrophe: no pair
    if (oddUpper) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

int Sign(std::int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  // The first difference the main rules let pass: leading zeros, then case.
  int zerosTie = 0, caseTie = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Digit runs by value: without their leading zeros the longer run is
      // the greater number, and runs of one length compare digit by digit.
      // No conversion, so a run of any length works.
      std::size_t ia = i, jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      std::size_t ea = ia, eb = jb;
      while (ea < a.size() && IsDigit(a[ea])) ++ea;
      while (eb < b.size() && IsDigit(b[eb])) ++eb;
      if (ea - ia != eb - jb) return ea - ia < eb - jb ? -1 : 1;
      for (std::size_t k = 0; k < ea - ia; ++k)
        if (a[ia + k] != b[jb + k]) return a[ia + k] < b[jb + k] ? -1 : 1;
      if (zerosTie == 0 && ia - i != jb - j) zerosTie = ia - i < jb - j ? -1 : 1;
      i = ea;
      j = eb;
      continue;
    }
    std::size_t la, lb;
    const char32_t ca = Decode(a, i, &la), cb = Decode(b, j, &lb);
    const char32_t fa = Fold(ca), fb = Fold(cb);
    if (fa != fb) return fa < fb ? -1 : 1;
    // Lower case first on a difference of case alone, as the folder tree
    // orders "beach" before "Beach".
    if (caseTie == 0 && ca != cb) caseTie = Sign(static_cast<std::int64_t>(cb) - static_cast<std::int64_t>(ca));
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  if (zerosTie != 0) return zerosTie;
  if (caseTie != 0) return caseTie;
  return Sign(static_cast<std::int64_t>(a.compare(b)));
}
