/*
 * Byte-level helpers that trim the six ASCII white-space bytes, convert between bytes and
 * lower-case hexadecimal, compare ASCII text ignoring case, and escape control characters and
 * malformed UTF-8 for display. The char* forms work in place on NUL-terminated text. The
 * string_view forms return views into the caller's text, which must outlive them. EscapeControls
 * walks the text once and hands each byte at or above 0x80 to Utf8Sequence, which decides whether
 * it starts a well-formed sequence.
 */
#include "strutil.h"

#include <cstring>

#include "textlimit.h"

// The terminating NUL is not white space, so the loop stops there and an all-space string yields a
// pointer to its end.
const char* SkipSpace(const char* text) {
  while (IsSpaceByte(*text)) ++text;
  return text;
}

std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceByte(text[i])) ++i;
  return text.substr(i);
}

// Shortens the text by writing a NUL after the last non-space byte; an empty or all-space string
// becomes empty.
void TrimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && IsSpaceByte(text[n - 1])) --n;
  text[n] = '\0';
}

void TrimRight(std::string* text) {
  size_t n = text->size();
  while (n > 0 && IsSpaceByte((*text)[n - 1])) --n;
  text->resize(n);
}

char* Trim(char* text) {
  // TrimRight runs first so that the position SkipSpace returns already sees the shortened end.
  TrimRight(text);
  return const_cast<char*>(SkipSpace(text));
}

std::string_view Trim(std::string_view text) {
  text = SkipSpace(text);
  size_t n = text.size();
  while (n > 0 && IsSpaceByte(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string TrimCopy(std::string_view text) { return std::string(Trim(text)); }

std::string HexEncode(const void* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    // High nibble first, then low: byte 0xa7 gives 'a' (10) and then '7'.
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0f];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) { return HexEncode(bytes.data(), bytes.size()); }

int HexDigit(char c) {
  c = LowerAscii(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexDecode(std::string_view text, std::string* out) {
  out->clear();
  size_t pairs = text.size() / 2;
  // Refuses inputs whose pair count could not be returned as a non-negative int.
  if (pairs > static_cast<size_t>(INT32_MAX)) return kStatusBadHex;
  out->reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      out->clear();
      return kStatusBadHex;
    }
    // For example "4a" gives hi 4 and lo 10, so the byte is 0x4a; an odd trailing digit is never
    // read because pairs is size / 2.
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return static_cast<int>(pairs);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

namespace {

// The length of the well-formed UTF-8 sequence at p (at most n bytes), and
// its code point; 0 when there is none.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t n, std::uint32_t* cp) {
  const unsigned char lead = p[0];
  std::size_t need;
  std::uint32_t value;
  // The plain 0x80..0xbf range is tightened after leads e0 and f0 (overlong forms), ed (UTF-16
  // surrogates) and f4 (values above U+10FFFF); leads c0, c1 and f5..ff are refused outright.
  unsigned char lo = 0x80, hi = 0xbf;  // range of the first continuation byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
    value = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    value = lead & 0x0f;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is rejected instead of being read past n.
  if (n < need + 1) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
    if (p[k] < min || p[k] > max) return 0;
    // For bytes c3 a9: the lead gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
    value = value << 6 | (p[k] & 0x3f);
  }
  *cp = value;
  return need + 1;
}

void AppendHexEscape(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '\n') out.append("\\n");
      else if (c == '\r') out.append("\\r");
      else if (c == '\t') out.append("\\t");
      else if (c < 0x20 || c == 0x7f) AppendHexEscape(&out, c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = Utf8Sequence(p + i, n - i, &cp);
    // A stray continuation byte or a broken sequence escapes only its first byte; scanning resumes
    // at the next byte, which may start a valid sequence.
    if (len == 0) {
      AppendHexEscape(&out, c);
      ++i;
    } else if (cp <= 0x9f) {
      for (std::size_t k = 0; k < len; ++k) AppendHexEscape(&out, p[i + k]);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}
