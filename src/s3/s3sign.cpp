#include "s3sign.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "hmacsha1.h"
#include "textlimit.h"

namespace {

std::time_t SystemClock() { return std::time(nullptr); }

std::atomic<SignClock> signClock{SystemClock};

// One dump file for the whole process: without the lock two threads signing
// at once could interleave their bytes in it.
std::mutex dumpLock;

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

bool IsSignedHeader(const std::string& name) {
  return name == "content-type" || name == "content-md5" || name == "date" || name.compare(0, 6, "x-amz-") == 0;
}

void LowerAsciiInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

void SetSignClock(SignClock clock) { signClock.store(clock ? clock : SystemClock); }

std::string FormatHttpDate(std::time_t seconds) {
  // Spelled out rather than strftime: "%a" and "%b" follow LC_TIME, and a
  // German or French locale would put names the service cannot parse.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) {
    const std::time_t epoch = 0;
    gmtime_r(&epoch, &tm);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int BuildStringToSign(HeaderList& table, std::string& out) {
  out.clear();
  // Exactly "Date": the check runs before names are lowered, so a caller's
  // "Date" is kept and signed as is.
  if (table.FindNode("Date") == nullptr) table.Set("Date", FormatHttpDate(signClock.load()()));

  HeaderList canonical;
  for (int32_t i = 0; i < table.Count(); ++i) {
    NameValue* node = table.NodeAt(i);
    // The request goes out with the lowered names too.
    LowerAsciiInPlace(node->name);
    if (IsSignedHeader(node->name)) canonical.Set(node->name, node->value);
  }
  if (canonical.FindNode("content-type") == nullptr) canonical.Append("content-type", "");
  if (canonical.FindNode("content-md5") == nullptr) canonical.Append("content-md5", "");
  canonical.Sort();

  std::string text = table.Method();
  text += '\n';
  for (int32_t i = 0; i < canonical.Count(); ++i) {
    const NameValue* node = canonical.NodeAt(i);
    if (node->name.compare(0, 6, "x-amz-") == 0) {
      text += node->name;
      text += ':';
    }
    text += node->value;
    text += '\n';
  }
  // The query (list parameters, markers) is not part of the signed resource.
  const std::string& resource = table.Resource();
  text.append(resource, 0, resource.find('?'));
  if (text.size() > kStringToSignMax) return kStatusTextTooLong;
  out = std::move(text);
  return 0;
}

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

int HeaderList::Sign() {
  std::string stringToSign;
  if (int st = BuildStringToSign(*this, stringToSign); st != 0) return st;
  WriteSignDump(stringToSign, kSignDumpFile);

  std::uint8_t mac[kSha1DigestSize];
  HmacSha1(SecretKey().data(), SecretKey().size(), stringToSign.data(), stringToSign.size(), mac, sizeof mac);
  Set("Authorization", "AWS " + AccessKeyId() + ":" + Base64Encode(mac, sizeof mac));
  return 0;
}
