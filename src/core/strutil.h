// Trimming and hexadecimal helpers on byte strings; no locale involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Blank, tab, LF, vertical tab, form feed and CR, whatever the user's locale.
inline bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first position that is not white space.
const char* SkipSpace(const char* text);
std::string_view SkipSpace(std::string_view text);
// Removes white space from the end, in place.
void TrimRight(char* text);
void TrimRight(std::string* text);
// White space cut at the end in place; returns the first non-space position.
char* Trim(char* text);
std::string_view Trim(std::string_view text);
// The text without white space at either end.
std::string TrimCopy(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string HexEncode(const void* bytes, std::size_t count);
std::string HexEncode(std::string_view bytes);
// 0..15 for a hexadecimal digit of either case, else -1.
int HexDigit(char c);
// Decodes pairs of digits while two remain; a last single digit is ignored.
// Returns the number of bytes written to out, or kStatusBadHex (out empty)
// when a pair holds anything but hexadecimal digits: such text was not made by
// HexEncode, and decoding it anyway would hand garbage to the cipher.
[[nodiscard]] int HexDecode(std::string_view text, std::string* out);

// Lower-cases ASCII letters only.
char LowerAscii(char c);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The text fit to show on a terminal or in a list: every control character
// (C0, DEL, and C1 as U+0080..U+009F in UTF-8) and every byte that is not
// part of well-formed UTF-8 becomes "\xHH" per byte; LF, CR and TAB become
// "\n", "\r" and "\t". Stored names may hold anything, and an escape
// sequence or a line end printed raw would retitle the terminal or forge a
// line of output. Everything else passes unchanged.
std::string EscapeControls(std::string_view text);
