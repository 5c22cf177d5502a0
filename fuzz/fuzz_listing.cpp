// A listing page is whatever the endpoint sends back: a misconfigured proxy,
// a hostile server or a cut connection can put any bytes there. Every key the
// reader keeps goes into the cache and later into a request, so it must fit a
// key and hold no NUL; the paging marker must come from the page itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "listingcache.h"
#include "textlimit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  ListingPage page = ParseListingPage(xml);
  for (const std::string& key : page.keys) {
    if (key.empty() || !FitsTextField(key.size())) __builtin_trap();
    if (key.find('\0') != std::string::npos) __builtin_trap();
    // The marker of the next page is the greatest key when none is given.
    if (key > page.lastKey) __builtin_trap();
  }
  if (!FitsTextField(page.nextMarker.size()) || !FitsTextField(page.lastKey.size())) __builtin_trap();
  return 0;
}
