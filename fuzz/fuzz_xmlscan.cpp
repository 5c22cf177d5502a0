// Listing pages and error bodies come from the network; a proxy, a broken
// server or anyone in the middle of a plain-HTTP endpoint decides their bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xmlscanner.h"

namespace {

void ScanAll(std::string_view doc, bool normalize, const XmlLimits& limits) {
  XmlScanner p;
  p.normalize = normalize;
  p.SetLimits(limits);
  p.LoadFromBuffer(doc);
  std::size_t parts = 0;
  while (p.Scan()) {
    // Every part consumes at least one byte, so a scan cannot run longer
    // than the document.
    if (++parts > doc.size()) __builtin_trap();
    if (p.CurrentContent().size() > limits.maxText) __builtin_trap();
    if (p.CurrentRawContent().size() > limits.maxText) __builtin_trap();
    if (p.CurrentName().size() > limits.maxName) __builtin_trap();
    if (normalize && p.CurrentPartType() == kXmlContent) {
      const std::string& c = p.CurrentContent();
      if (c.empty() || c.front() == ' ' || c.back() == ' ') __builtin_trap();
      if (c.find("  ") != std::string::npos) __builtin_trap();
    }
  }
  if (p.Scan()) __builtin_trap();  // stays at the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  XmlLimits small;
  small.maxName = 16;
  small.maxText = 64;
  small.maxDepth = 8;
  small.maxEntities = 4;
  ScanAll(doc, true, XmlLimits());
  ScanAll(doc, false, XmlLimits());
  ScanAll(doc, true, small);
  return 0;
}
