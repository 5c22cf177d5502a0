#include "strutil.h"

#include <cstring>

#include "textlimit.h"

const char* SkipSpace(const char* text) {
  while (IsSpaceByte(*text)) ++text;
  return text;
}

std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceByte(text[i])) ++i;
  return text.substr(i);
}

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
  if (pairs > static_cast<size_t>(INT32_MAX)) return kStatusBadHex;
  out->reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      out->clear();
      return kStatusBadHex;
    }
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
