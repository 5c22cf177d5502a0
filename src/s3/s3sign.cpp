/*
 * Signs S3 requests in two schemes: the older HMAC-SHA1 one (BuildStringToSign, then
 * HeaderList::Sign) and Signature Version 4 (BuildSignV4, then SignV4). Both lower-case the header
 * names of the caller's table in place. Each adds a missing date header from the clock held in
 * signClock and builds canonical text. That text goes to the dump file under a process-wide lock,
 * and the "Authorization" header is then set. V4 derives a key per secret, day and region through
 * four HMACs, kept in a small map with its own mutex. Helpers do hex, percent decoding and
 * encoding, and query canonicalisation.
 */
#include "s3sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hmacsha1.h"
#include "textlimit.h"

namespace {

// The default clock, and also the one SetSignClock(nullptr) puts back.
std::time_t SystemClock() { return std::time(nullptr); }

// Atomic so a test can swap the clock while other threads sign; each signing loads it once and
// calls the loaded function.
std::atomic<SignClock> signClock{SystemClock};

// One dump file for the whole process: without the lock two threads signing
// at once could interleave their bytes in it.
std::mutex dumpLock;

// Lets unique_ptr close the dump file on every return path of WriteSignDump.
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// The v2 set of signed headers. The comparison is case-sensitive, so it is only called after the
// names are lowered.
bool IsSignedHeader(const std::string& name) {
  return name == "content-type" || name == "content-md5" || name == "date" || name.compare(0, 6, "x-amz-") == 0;
}

// ASCII only: bytes above 127 stay as they are, whatever the process locale.
void LowerAsciiInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

using Digest256 = std::array<unsigned char, 32>;

// One-shot OpenSSL HMAC. The returned length is not read, since SHA-256 always gives 32 bytes; the
// key length is narrowed to int for the call.
Digest256 HmacSha256(const void* key, std::size_t keyLength, std::string_view message) {
  Digest256 out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(keyLength), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

// Two lower-case digits per byte, high half first: the byte 0xA5 becomes "a5".
std::string Hex(const unsigned char* p, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" back to its byte; a "%" without two hex digits stays as it is, as the
// service reads it.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a%2Fb" becomes "a/b", while "%zz" and a "%2" at the end are copied unchanged; i skips the
    // two digits only after a decode.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Names that v4 signs besides every x-amz-* header. Range and Date because a
// service that checks them could otherwise be handed another part or an old
// request; content-length is left out as AWS's own examples do.
bool IsV4SignedHeader(const std::string& name) {
  return name == "host" || name == "content-type" || name == "content-md5" || name == "date" ||
         name == "range" || name.compare(0, 6, "x-amz-") == 0;
}

// Trims the value and folds runs of blanks into one space.
std::string CanonicalValue(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Splits at "&" and skips empty parts; a part without "=" gets an empty value. Each side is
// decoded, then encoded with "/" escaped, and the pairs are sorted by name, then value.
// "prefix=a/b&&marker" gives "marker=&prefix=a%2Fb".
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    params.emplace_back(AwsUriEncode(PercentDecode(name), false), AwsUriEncode(PercentDecode(value), false));
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::mutex keyCacheLock;
// Deriving costs four MACs; a day's key serves every request of that day.
std::map<std::string, Digest256>* const keyCache = new std::map<std::string, Digest256>;

// The NUL separators keep "ab"+"c" apart from "a"+"bc". The lock is not held during the four MACs,
// so two threads may derive the same key at once; emplace keeps whichever lands first.
Digest256 SigningKey(const std::string& secret, const std::string& day, std::string_view region) {
  std::string cacheKey = secret;
  cacheKey += '\0';
  cacheKey += day;
  cacheKey += '\0';
  cacheKey += region;
  {
    std::lock_guard lock(keyCacheLock);
    if (auto it = keyCache->find(cacheKey); it != keyCache->end()) return it->second;
  }
  // The v4 chain, each MAC keyed by the one before: "AWS4"+secret over the day, then the region,
  // the service "s3" and "aws4_request".
  const std::string first = "AWS4" + secret;
  Digest256 k = HmacSha256(first.data(), first.size(), day);
  k = HmacSha256(k.data(), k.size(), region);
  k = HmacSha256(k.data(), k.size(), "s3");
  k = HmacSha256(k.data(), k.size(), "aws4_request");
  std::lock_guard lock(keyCacheLock);
  // Keys of past days and other accounts are never needed again.
  if (keyCache->size() >= 16) keyCache->clear();
  keyCache->emplace(std::move(cacheKey), k);
  return k;
}

}  // namespace

// A null clock is stored as SystemClock, so signing never calls through a null pointer.
void SetSignClock(SignClock clock) { signClock.store(clock ? clock : SystemClock); }

std::string FormatHttpDate(std::time_t seconds) {
  // Spelled out rather than strftime: "%a" and "%b" follow LC_TIME, and a
  // German or French locale would put names the service cannot parse.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // gmtime_r fails for a time it cannot represent; falling back to the epoch keeps the header well
  // formed.
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) {
    const std::time_t epoch = 0;
    gmtime_r(&epoch, &tm);
  }
  char text[64];
  // The modulo keeps both name indexes inside their tables.
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int BuildStringToSign(HeaderList& table, std::string& out) {
  out.clear();
  // Exactly "Date": the check runs before names are lowered, so a caller's
  // "Date" is kept and signed as is.
  if (table.FindNode("Date") == nullptr) table.Set("Date", FormatHttpDate(signClock.load()()));

  // Set rather than Append, so a signed name given twice keeps one line with its last value.
  HeaderList canonical;
  for (int32_t i = 0; i < table.Count(); ++i) {
    NameValue* node = table.NodeAt(i);
    // The request goes out with the lowered names too.
    LowerAsciiInPlace(node->name);
    if (IsSignedHeader(node->name)) canonical.Set(node->name, node->value);
  }
  // The v2 text has fixed lines for content-type and content-md5; an empty line holds each place
  // when the header is absent.
  if (canonical.FindNode("content-type") == nullptr) canonical.Append("content-type", "");
  if (canonical.FindNode("content-md5") == nullptr) canonical.Append("content-md5", "");
  canonical.Sort();

  std::string text = table.Method();
  text += '\n';
  for (int32_t i = 0; i < canonical.Count(); ++i) {
    const NameValue* node = canonical.NodeAt(i);
    // Only x-amz-* lines carry their name. The others are identified by their place in the sorted
    // order: content-md5, content-type, date.
    if (node->name.compare(0, 6, "x-amz-") == 0) {
      text += node->name;
      text += ':';
    }
    text += node->value;
    text += '\n';
  }
  // The query (list parameters, markers) is not part of the signed resource.
  const std::string& resource = table.Resource();
  // find gives npos when there is no "?", and the whole resource is appended.
  // "/photos/obj?prefix=a" adds "/photos/obj".
  text.append(resource, 0, resource.find('?'));
  // out was cleared at the start, so a refusal leaves it empty.
  if (text.size() > kStringToSignMax) return kStatusTextTooLong;
  out = std::move(text);
  return 0;
}

// Writes two rows: every byte in hex, then each byte as a character. Control bytes, and bytes
// above 127 (negative as signed char), print as ".".
bool WriteSignDump(const std::string& stringToSign, const char* path) {
  std::lock_guard<std::mutex> lock(dumpLock);
  FilePtr file(std::fopen(path, "w"));
  if (!file) return false;
  // Bytes are shown as signed chars: a byte above 127 prints as eight hex
  // digits (ffffffe9), which is how the dump has always looked.
  for (char c : stringToSign) {
    const int v = static_cast<signed char>(c);
    std::fprintf(file.get(), "%02x ", static_cast<unsigned>(v));
  }
  std::fputc('\n', file.get());
  for (char c : stringToSign) {
    const int v = static_cast<signed char>(c);
    if (v >= 32) {
      std::fprintf(file.get(), " %c ", c);
    } else {
      std::fputs(" . ", file.get());
    }
  }
  return true;
}

// Whether the dump was written does not matter. The MAC is HMAC-SHA1 keyed with the secret, sent
// as "AWS <access key id>:<base64 MAC>".
int HeaderList::Sign() {
  std::string stringToSign;
  if (int st = BuildStringToSign(*this, stringToSign); st != 0) return st;
  WriteSignDump(stringToSign, kSignDumpFile);

  std::uint8_t mac[kSha1DigestSize];
  HmacSha1(SecretKey().data(), SecretKey().size(), stringToSign.data(), stringToSign.size(), mac, sizeof mac);
  Set("Authorization", "AWS " + AccessKeyId() + ":" + Base64Encode(mac, sizeof mac));
  return 0;
}

// One-shot EVP digest; size is 32 for SHA-256, so the result is 64 hex digits.
std::string Sha256Hex(const void* data, std::size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

// Hashes one whole pass of the source through ReadWholePass, one piece at a time. Any OpenSSL or
// allocation failure becomes kStatusBodySource, and *hex changes only on success.
int Sha256HexOfSource(BodySource& source, std::string* hex) {
  struct CtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return kStatusBodySource;
  // Allocated with nothrow, so a failed allocation returns a status instead of throwing.
  std::unique_ptr<char[]> area(new (std::nothrow) char[kBodyPieceSize]);
  if (!area) return kStatusBodySource;
  const int st = ReadWholePass(source, area.get(), [&](const char* data, std::size_t size) {
    return EVP_DigestUpdate(ctx.get(), data, size) == 1 ? 0 : kStatusBodySource;
  });
  if (st != 0) return st;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return kStatusBodySource;
  *hex = Hex(digest, size);
  return 0;
}

// 1369353600 gives "20130524T000000Z". Month is zero-based in tm, hence the +1.
std::string FormatAmzDate(std::time_t seconds) {
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) {
    const std::time_t epoch = 0;
    gmtime_r(&epoch, &tm);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Iterates as unsigned char so high bytes index the digit table correctly: 0xE9 gives "%E9". "a
// b/c" gives "a%20b/c" with keepSlash and "a%20b%2Fc" without.
std::string AwsUriEncode(std::string_view text, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int BuildSignV4(HeaderList& table, std::string_view region, SignV4Parts* out) {
  // The request goes out with the lowered names too.
  for (int32_t i = 0; i < table.Count(); ++i) LowerAsciiInPlace(table.NodeAt(i)->name);
  if (table.FindNode("x-amz-date") == nullptr) table.Set("x-amz-date", FormatAmzDate(signClock.load()()));
  if (table.FindNode("x-amz-content-sha256") == nullptr) table.Set("x-amz-content-sha256", kEmptyPayloadSha256);

  HeaderList canonical;
  for (int32_t i = 0; i < table.Count(); ++i) {
    NameValue* node = table.NodeAt(i);
    if (!IsV4SignedHeader(node->name)) continue;
    // A name sent twice is signed as one line with both values.
    if (NameValue* seen = canonical.FindNode(node->name); seen != nullptr) {
      seen->value += ',';
      seen->value += CanonicalValue(node->value);
    } else {
      canonical.Append(node->name, CanonicalValue(node->value));
    }
  }
  canonical.Sort();

  const std::string& resource = table.Resource();
  const std::size_t question = resource.find('?');
  // The path is decoded and encoded again, so "/photos/a b" and "/photos/a%20b" both sign as
  // "/photos/a%20b". A resource with an empty path signs as "/".
  std::string path = AwsUriEncode(PercentDecode(std::string_view(resource).substr(0, question)), true);
  if (path.empty()) path = "/";
  const std::string query =
      question == std::string::npos ? std::string() : CanonicalQuery(std::string_view(resource).substr(question + 1));

  SignV4Parts parts;
  std::string& request = parts.canonicalRequest;
  request = table.Method() + "\n" + path + "\n" + query + "\n";
  for (int32_t i = 0; i < canonical.Count(); ++i) {
    const NameValue* node = canonical.NodeAt(i);
    request += node->name + ":" + node->value + "\n";
    if (i > 0) parts.signedHeaders += ';';
    parts.signedHeaders += node->name;
  }
  // A blank line ends the header block; then come the signed names and the payload hash, taken
  // from the header so it matches what is sent.
  request += "\n" + parts.signedHeaders + "\n" + table.Find("x-amz-content-sha256");

  const std::string amzDate = table.Find("x-amz-date");
  // The scope's day is the first eight characters of x-amz-date, so a caller's own date sets both.
  parts.scope = amzDate.substr(0, 8) + "/" + std::string(region) + "/s3/aws4_request";
  parts.stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + parts.scope + "\n" +
                       Sha256Hex(request.data(), request.size());
  // The limit applies to the canonical request, which holds the header values; the string to sign
  // holds only its hash.
  if (request.size() > kStringToSignMax) return kStatusTextTooLong;
  *out = std::move(parts);
  return 0;
}

int SignV4(HeaderList& table, std::string_view region) {
  SignV4Parts parts;
  if (int st = BuildSignV4(table, region, &parts); st != 0) return st;
  WriteSignDump(parts.canonicalRequest + "\n\n" + parts.stringToSign, kSignDumpFile);
  // Key and MAC use the same day and region as the scope that goes into the header.
  const std::string day = parts.scope.substr(0, 8);
  const Digest256 key = SigningKey(table.SecretKey(), day, region);
  const Digest256 mac = HmacSha256(key.data(), key.size(), parts.stringToSign);
  table.Set("Authorization", "AWS4-HMAC-SHA256 Credential=" + table.AccessKeyId() + "/" + parts.scope +
                                 ", SignedHeaders=" + parts.signedHeaders + ", Signature=" + Hex(mac.data(), mac.size()));
  return 0;
}
