// A pull scanner for the XML documents S3 answers with (bucket listings,
// error bodies): one part of the document at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum XmlPart {
  kXmlNone,
  kXmlProlog,
  kXmlComment,
  kXmlPi,
  kXmlDoctype,
  kXmlStartTag,
  kXmlEmptyTag,
  kXmlEndTag,
  kXmlContent,
  kXmlCData,
};

// Why a scan stopped early. Everything read before stays valid; a listing page
// ends there as if the document had ended.
enum XmlError {
  kXmlOk,
  kXmlNameTooLong,     // an element or target name above maxName bytes
  kXmlTextTooLong,     // the text of an element (or a CDATA, PI) above maxText bytes
  kXmlTooDeep,         // more than maxDepth open elements
  kXmlTooManyEntities, // a document type declaring more than maxEntities entities
};

// What a hostile or broken response may cost. A listing needs names of a few
// bytes, texts of at most 1024 bytes (a key) and a depth of three.
struct XmlLimits {
  std::size_t maxName = 1024;
  std::size_t maxText = 64 * 1024;
  int32_t maxDepth = 1024;
  std::size_t maxEntities = 64;
};

// Text is UTF-8 on this side. When the document declares UTF-8 (or a prolog
// without an encoding), well-formed sequences pass unchanged and every
// malformed one becomes kXmlReplacementByte; other documents pass their bytes
// unchanged. Character references always produce UTF-8.
inline constexpr char kXmlReplacementByte = '\xbf';

class XmlScanner {
 public:
  XmlScanner() = default;

  // Keeps its own copy; the caller may release its buffer at once. A null
  // text is an empty document.
  void LoadFromBuffer(const char* text);
  void LoadFromBuffer(std::string_view text);
  void SetLimits(const XmlLimits& limits) { limits_ = limits; }

  // Back to the start: no part, empty name, content and encoding.
  void StartScan();
  // Makes the next part current; false at the end of the document or when a
  // limit was passed (then Error() says which).
  bool Scan();

  XmlPart CurrentPartType() const { return partType_; }
  // The element name of a tag (letter case kept), the target of a PI.
  const std::string& CurrentName() const { return name_; }
  // Set by text, CDATA, PI and prolog parts only, so at an end tag it still
  // holds the element's text (normalised when normalize is on).
  const std::string& CurrentContent() const { return content_; }
  // The character data since the previous tag, text and CDATA alike,
  // references replaced but never trimmed or packed. At an end tag it is the
  // element's text byte for byte ("a  b", " ", and "" for an empty element):
  // object keys must come back exactly as stored to be fetched or deleted.
  const std::string& CurrentRawContent() const { return rawContent_; }
  // The prolog's encoding in upper case; empty until a prolog was read.
  const std::string& CurrentEncoding() const { return encoding_; }

  XmlError Error() const { return error_; }
  // Offset in the document where the error was found.
  std::size_t ErrorOffset() const { return errorOffset_; }

  // Text parts are trimmed of TAB, LF, CR and space, inner runs of them become
  // one space, and parts left empty are skipped.
  bool normalize = true;

 private:
  struct Entity {
    std::string name;
    std::string value;
  };

  bool Fail(XmlError error);
  bool ScanMarkup();
  bool ScanProlog(std::size_t end);
  bool ScanPI();
  void ScanComment();
  bool ScanDoctype();
  bool ScanCData();
  bool ScanTag();
  // false: an error; skipped set when the text was dropped by normalize.
  bool ScanText(bool* skipped);
  void AppendDecoded(std::string_view text, std::string* out) const;
  void AppendReference(std::string_view name, std::string* out) const;
  bool AppendRaw(std::string_view piece);
  bool StartsWith(std::string_view prefix) const;

  std::string doc_;
  std::size_t pos_ = 0;
  XmlLimits limits_;
  XmlPart partType_ = kXmlNone;
  std::string name_;
  std::string content_;
  std::string rawContent_;
  std::string encoding_;
  std::string scratch_;  // decoded text, reused between parts
  std::string packed_;
  bool rawAfterTag_ = false;
  int32_t depth_ = 0;
  std::vector<Entity> entities_;
  XmlError error_ = kXmlOk;
  std::size_t errorOffset_ = 0;
};
