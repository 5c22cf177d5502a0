// URL splitting and the escaping of object keys and query values.
#pragma once

#include <string>
#include <string_view>

enum : int { kSchemeNone = 0, kSchemeHttp = 1, kSchemeHttps = 2, kSchemeFile = 3 };

// The scheme of the URL ("http://", "https://", "file://", any letter case)
// and the length of its prefix (7, 8, 7; 0 for none).
int UrlScheme(std::string_view url, int* prefixLength);

// Splits an http or https URL into host, port and path; returns 1 for those
// schemes, else 0 with an empty host and the whole URL as path. The path runs
// from the first "/" after the host ("/" when there is none); a ":" in the
// host part gives the port (its leading decimal digits, 0 when there are
// none), otherwise the port is defaultPort.
int SplitUrl(std::string_view url, int defaultPort, std::string* host, int* port,
             std::string* path, int* scheme);

// Every space of the path becomes %20. The path lives in a 1023-byte field:
// when the path or its escaped form is longer, the path is left alone and
// kStatusTextTooLong returned.
[[nodiscard]] int EscapeSpaces(std::string* path);

// Space, "%" and "+" as %20, %25, %2b; every other byte, "/" and bytes above
// 127 included, unchanged: S3 signs and stores keys as their raw bytes.
std::string EscapeKey(std::string_view text);
// The same, with "/" escaped as well (%2f).
std::string EscapeQueryValue(std::string_view text);
// Appends "?" (or "&" when the URL has a query already), the name, "=" and the
// escaped value. An escaped value longer than 1023 bytes is refused with
// kStatusTextTooLong and the URL left alone.
[[nodiscard]] int AppendQuery(std::string* url, std::string_view name, std::string_view value);
