/*
 * Recognises http, https and file URL prefixes, splits http and https URLs into host, port and
 * path, and percent-escapes paths, object keys and query values. EscapeSpaces and AppendQuery
 * check their result against the kTextMax field limit and leave their output untouched when they
 * refuse. EscapeKey and EscapeQueryValue both use the one encoder, Escape, and differ only in
 * whether "/" is escaped.
 */
#include "url.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "strutil.h"
#include "textlimit.h"

int UrlScheme(std::string_view url, int* prefixLength) {
  struct Prefix { const char* text; int scheme; };
  static const Prefix kPrefixes[] = {
      {"http://", kSchemeHttp}, {"https://", kSchemeHttps}, {"file://", kSchemeFile}};
  for (const Prefix& p : kPrefixes) {
    std::string_view text(p.text);
    if (StartsWithIgnoreCase(url, text)) {
      if (prefixLength) *prefixLength = static_cast<int>(text.size());
      return p.scheme;
    }
  }
  if (prefixLength) *prefixLength = 0;
  return kSchemeNone;
}

namespace {

// Leading decimal digits as atol reads them (white space, a sign), but a value
// that does not fit an int gives 0 rather than undefined behaviour.
int ParsePort(std::string_view text) {
  // Copied so that strtol gets a NUL-terminated string, which a view need not end in.
  std::string copy(text);
  errno = 0;
  char* end = nullptr;
  // strtol skips leading white space, takes a sign and stops at the first non-digit, so "8080"
  // reads 8080 and "abc" reads 0; overflow of long sets errno.
  long value = std::strtol(copy.c_str(), &end, 10);
  if (errno != 0 || value < INT_MIN || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

std::string Escape(std::string_view text, bool escapeSlash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // For example ' ' becomes %20 and '+' becomes %2b.
    if (c == ' ' || c == '%' || c == '+' || (escapeSlash && c == '/')) {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

int SplitUrl(std::string_view url, int defaultPort, std::string* host, int* port,
             std::string* path, int* scheme) {
  int prefix = 0;
  int s = UrlScheme(url, &prefix);
  if (scheme) *scheme = s;
  if (s != kSchemeHttp && s != kSchemeHttps) {
    host->clear();
    path->assign(url);
    *port = defaultPort;
    return 0;
  }
  std::string_view rest = url.substr(prefix);
  size_t slash = rest.find('/');
  std::string_view hostPart = rest.substr(0, slash);
  // With no slash, substr(0, npos) above has already taken the whole rest as the host part.
  path->assign(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
  size_t colon = hostPart.find(':');
  if (colon == std::string_view::npos) {
    *port = defaultPort;
  } else {
    *port = ParsePort(hostPart.substr(colon + 1));
    hostPart = hostPart.substr(0, colon);
  }
  host->assign(hostPart);
  return 1;
}

int EscapeSpaces(std::string* path) {
  if (!FitsTextField(path->size())) return kStatusTextTooLong;
  // With no spaces the path is returned as it is, without building a copy.
  if (path->find(' ') == std::string::npos) return 0;
  std::string out;
  out.reserve(path->size() + 16);
  for (char c : *path) {
    if (c == ' ')
      out += "%20";
    else
      out.push_back(c);
  }
  // For example, a 1000-byte path with 12 spaces grows by 24 bytes to 1024 and is refused.
  if (!FitsTextField(out.size())) return kStatusTextTooLong;
  *path = std::move(out);
  return 0;
}

std::string EscapeKey(std::string_view text) { return Escape(text, false); }

std::string EscapeQueryValue(std::string_view text) { return Escape(text, true); }

int AppendQuery(std::string* url, std::string_view name, std::string_view value) {
  std::string escaped = EscapeQueryValue(value);
  if (!FitsTextField(escaped.size())) return kStatusTextTooLong;
  // Any '?' already in the URL counts as the start of a query.
  url->push_back(url->find('?') == std::string::npos ? '?' : '&');
  url->append(name).push_back('=');
  url->append(escaped);
  return 0;
}
