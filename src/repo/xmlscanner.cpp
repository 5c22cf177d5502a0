/*
 * Splits an in-memory XML document into parts, one per Scan. Each call looks at the byte at pos_,
 * hands off to a markup or text scanner, sets the current part type, name and content, and moves
 * pos_ past the part. No tree is built and attributes are skipped. Only the open-element depth,
 * the entities a DOCTYPE declares and the raw text since the last tag carry over between parts.
 * Every name, text and entity table is bounded by limits_, and the first limit passed is recorded
 * by Fail and stops all further scanning.
 */
#include "xmlscanner.h"

#include <algorithm>

namespace {

// Only XML's four whitespace characters count; other control bytes are content.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For example, U+00E9 gives 0xC3 0xA9. The only caller passes values up to 0x10FFFF that are
// neither 0 nor surrogates.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Copies well-formed UTF-8 unchanged. Each malformed sequence, cut at the
// first byte that cannot continue it (so "\xe2\x82A" is one bad sequence and
// an "A"), becomes one replacement byte: overlong forms, surrogates and code
// points above U+10FFFF included, as no name can hold them.
void AppendValidUtf8(std::string_view s, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    out->append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    unsigned char lead = p[i];
    int need;
    // lo and hi narrow only the first continuation byte. E0 needs A0 or above, which rules out
    // overlong forms, and ED allows at most 9F, which rules out surrogates. F0 needs 90 or above,
    // and F4 allows at most 8F, which rules out anything past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xbf;  // range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      need = 2;
      if (lead == 0xe0) lo = 0xa0;
      if (lead == 0xed) hi = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      need = 3;
      if (lead == 0xf0) lo = 0x90;
      if (lead == 0xf4) hi = 0x8f;
    } else {
      // C0, C1, F5 to FF and stray continuation bytes each become one replacement byte.
      out->push_back(kXmlReplacementByte);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xbf;
      if (j >= n || p[j] < min || p[j] > max) {
        ok = false;
        break;
      }
    }
    if (ok)
      out->append(s.data() + i, j - i);
    else
      out->push_back(kXmlReplacementByte);
    // On failure j stops at the offending byte, which is then rescanned as a new start. For
    // example, ED A0 80 gives three replacement bytes: A0 is above ED's limit, and A0 and 80 are
    // then stray continuations.
    i = j;
  }
}

// Trims TAB, LF, CR and space and packs inner runs of them into one space.
void NormalizeInto(std::string_view s, std::string* out) {
  bool pendingSpace = false;
  for (char c : s) {
    if (IsXmlSpace(c)) {
      // Leading whitespace is dropped because pendingSpace is set only once something has been
      // written, which relies on out starting empty. Trailing whitespace sets it but nothing
      // follows to emit it, so "  a \n b  " becomes "a b".
      pendingSpace = !out->empty();
      continue;
    }
    if (pendingSpace) out->push_back(' ');
    pendingSpace = false;
    out->push_back(c);
  }
}

// The code point of "#123" or "#x7b"; false when it is no number or beyond
// Unicode.
bool ParseCharRef(std::string_view name, uint32_t* cp) {
  int base = 10;
  // name[0] is the '#' the caller checked. "#x" with no digits fails at the next test.
  std::size_t i = 1;
  if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == name.size()) return false;
  uint32_t value = 0;
  for (; i < name.size(); ++i) {
    char c = name[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * base + digit;
    // Checked after every digit, so value stays below 0x10FFFF * 16 + 16 and cannot wrap. For
    // example, "#x110000" fails at its last digit.
    if (value > 0x10ffff) return false;
  }
  *cp = value;
  return true;
}

}  // namespace

void XmlScanner::LoadFromBuffer(const char* text) {
  LoadFromBuffer(text ? std::string_view(text) : std::string_view());
}

void XmlScanner::LoadFromBuffer(std::string_view text) {
  doc_.assign(text);
  // Loading always rewinds, so a reused scanner forgets the previous document's entities, depth
  // and error.
  StartScan();
}

// limits_ and normalize are left as they are.
void XmlScanner::StartScan() {
  pos_ = 0;
  partType_ = kXmlNone;
  name_.clear();
  content_.clear();
  rawContent_.clear();
  encoding_.clear();
  rawAfterTag_ = false;
  depth_ = 0;
  entities_.clear();
  error_ = kXmlOk;
  errorOffset_ = 0;
}

bool XmlScanner::Fail(XmlError error) {
  error_ = error;
  errorOffset_ = pos_;
  return false;
}

bool XmlScanner::StartsWith(std::string_view prefix) const {
  return doc_.size() - pos_ >= prefix.size() && doc_.compare(pos_, prefix.size(), prefix) == 0;
}

bool XmlScanner::Scan() {
  // An error sticks until StartScan, so a caller looping on Scan stops at the first limit passed.
  if (error_ != kXmlOk) return false;
  for (;;) {
    if (pos_ >= doc_.size()) return false;
    // Raw content gathers every text and CDATA between two tags. It is cleared at the first Scan
    // after a tag, so at an end tag it still holds the element's text.
    if (rawAfterTag_) {
      rawContent_.clear();
      rawAfterTag_ = false;
    }
    if (doc_[pos_] == '<') return ScanMarkup();
    bool skipped = false;
    if (!ScanText(&skipped)) return false;
    // Only text that normalize dropped loops; any other part returns at once.
    if (!skipped) return true;
  }
}

bool XmlScanner::ScanMarkup() {
  // The whitespace test keeps a PI whose target merely begins with "xml" from being read as the
  // prolog. An unterminated prolog runs to the end of the document.
  if (StartsWith("<?xml") && doc_.size() - pos_ > 5 && IsXmlSpace(doc_[pos_ + 5])) {
    std::size_t end = doc_.find("?>", pos_);
    return ScanProlog(end == std::string::npos ? doc_.size() : end);
  }
  if (StartsWith("<?")) return ScanPI();
  if (StartsWith("<!--")) {
    // Nothing from a comment is stored, so no limit applies and it cannot fail.
    ScanComment();
    return true;
  }
  if (StartsWith("<!DOCTYPE")) return ScanDoctype();
  if (StartsWith("<![CDATA[")) return ScanCData();
  // Anything else that starts with '<', including "<!" forms not listed above, is scanned as a
  // tag.
  return ScanTag();
}

bool XmlScanner::ScanProlog(std::size_t end) {
  std::string_view body(doc_.data() + pos_ + 5, end - pos_ - 5);
  // A prolog with no encoding counts as UTF-8. A document with no prolog keeps encoding_ empty, so
  // its text skips the UTF-8 checks.
  std::string encoding = "UTF-8";
  // An occurrence not followed by '=' and a quote, such as the word inside another value, is
  // skipped and the search goes on.
  for (std::size_t at = body.find("encoding"); at != std::string_view::npos;
       at = body.find("encoding", at + 1)) {
    std::size_t i = at + 8;
    while (i < body.size() && IsXmlSpace(body[i])) ++i;
    if (i == body.size() || body[i] != '=') continue;
    ++i;
    while (i < body.size() && IsXmlSpace(body[i])) ++i;
    if (i == body.size() || (body[i] != '"' && body[i] != '\'')) continue;
    std::size_t close = body.find(body[i], i + 1);
    // An unclosed quote takes the rest of the prolog as the value, still bounded by maxName.
    if (close == std::string_view::npos) close = body.size();
    if (close - i - 1 > limits_.maxName) return Fail(kXmlNameTooLong);
    encoding.assign(body.substr(i + 1, close - i - 1));
    for (char& c : encoding)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    break;
  }
  encoding_ = std::move(encoding);
  pos_ = end == doc_.size() ? end : end + 2;
  partType_ = kXmlProlog;
  name_.clear();
  content_.clear();
  return true;
}

bool XmlScanner::ScanPI() {
  std::size_t end = doc_.find("?>", pos_ + 2);
  if (end == std::string::npos) end = doc_.size();
  std::size_t i = pos_ + 2;
  while (i < end && !IsXmlSpace(doc_[i])) ++i;
  // Both limits are checked before anything is assigned, so a failure leaves the previous part's
  // name and content in place.
  if (i - (pos_ + 2) > limits_.maxName) return Fail(kXmlNameTooLong);
  std::size_t restStart = i;
  while (restStart < end && IsXmlSpace(doc_[restStart])) ++restStart;
  // Leading whitespace is dropped from the data; trailing whitespace is kept.
  if (end - restStart > limits_.maxText) return Fail(kXmlTextTooLong);
  name_.assign(doc_, pos_ + 2, i - (pos_ + 2));
  content_.clear();
  std::string_view rest(doc_.data() + restStart, end - restStart);
  if (encoding_ == "UTF-8")
    AppendValidUtf8(rest, &content_);
  else
    content_.assign(rest);
  pos_ = end == doc_.size() ? end : end + 2;
  partType_ = kXmlPi;
  return true;
}

void XmlScanner::ScanComment() {
  std::size_t end = doc_.find("-->", pos_ + 4);
  pos_ = end == std::string::npos ? doc_.size() : end + 3;
  partType_ = kXmlComment;
}

bool XmlScanner::ScanDoctype() {
  // Only the internal subset's general entities matter ("<!ENTITY n 'v'>");
  // their values are used as plain text and never expanded again, so a
  // document cannot multiply itself through nested entities.
  std::size_t i = pos_ + 9;
  const std::size_t n = doc_.size();
  bool inSubset = false;
  char quote = 0;
  while (i < n) {
    char c = doc_[i];
    // Quoted literals are skipped whole, so brackets, '>' and "<!ENTITY" inside them do not count.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      inSubset = true;
    } else if (c == ']') {
      inSubset = false;
    } else if (c == '>' && !inSubset) {
      break;
    } else if (inSubset && doc_.compare(i, 4, "<!--") == 0) {
      std::size_t end = doc_.find("-->", i + 4);
      // Comments in the subset are skipped whole, so their text cannot declare entities.
      i = end == std::string::npos ? n : end + 3;
      continue;
    } else if (inSubset && doc_.compare(i, 8, "<!ENTITY") == 0) {
      std::size_t j = i + 8;
      while (j < n && IsXmlSpace(doc_[j])) ++j;
      // Only the '%' is passed; the loop then walks the rest of that declaration as ordinary
      // bytes, its quoted value included.
      if (j < n && doc_[j] == '%') {  // parameter entity: not for text
        i = j + 1;
        continue;
      }
      std::size_t nameStart = j;
      while (j < n && !IsXmlSpace(doc_[j]) && doc_[j] != '>' && doc_[j] != '"' && doc_[j] != '\'')
        ++j;
      std::size_t nameEnd = j;
      while (j < n && IsXmlSpace(doc_[j])) ++j;
      // Without a quoted value after the name nothing is bound, and scanning resumes at j.
      if (j < n && (doc_[j] == '"' || doc_[j] == '\'') && nameEnd > nameStart) {
        std::size_t close = doc_.find(doc_[j], j + 1);
        if (close == std::string::npos) close = n;
        if (nameEnd - nameStart > limits_.maxName) return Fail(kXmlNameTooLong);
        if (close - j - 1 > limits_.maxText) return Fail(kXmlTextTooLong);
        std::string_view name(doc_.data() + nameStart, nameEnd - nameStart);
        bool known = false;
        for (const Entity& e : entities_) known = known || e.name == name;
        if (!known) {  // the first declaration binds
          // The limit counts distinct names; a repeated declaration is ignored without counting.
          if (entities_.size() >= limits_.maxEntities) return Fail(kXmlTooManyEntities);
          entities_.push_back({std::string(name), doc_.substr(j + 1, close - j - 1)});
        }
        i = close == n ? n : close + 1;
        continue;
      }
      i = j;
      continue;
    }
    ++i;
  }
  // An unclosed DOCTYPE consumes the rest of the document.
  pos_ = i < n ? i + 1 : n;
  partType_ = kXmlDoctype;
  return true;
}

bool XmlScanner::ScanCData() {
  std::size_t start = pos_ + 9;
  std::size_t end = doc_.find("]]>", start);
  if (end == std::string::npos) end = doc_.size();
  // CDATA is never normalised, but it joins the raw content the same way text does.
  if (end - start > limits_.maxText) return Fail(kXmlTextTooLong);
  std::string_view text(doc_.data() + start, end - start);
  content_.clear();
  if (encoding_ == "UTF-8")
    AppendValidUtf8(text, &content_);
  else
    content_.assign(text);
  if (!AppendRaw(content_)) return false;
  pos_ = end == doc_.size() ? end : end + 3;
  partType_ = kXmlCData;
  return true;
}

bool XmlScanner::ScanTag() {
  const std::size_t n = doc_.size();
  std::size_t i = pos_ + 1;
  bool isEnd = i < n && doc_[i] == '/';
  if (isEnd) ++i;
  std::size_t nameStart = i;
  while (i < n && !IsXmlSpace(doc_[i]) && doc_[i] != '/' && doc_[i] != '>') ++i;
  const std::size_t nameEnd = i;
  // Only the name is bounded, because attributes are skipped and never stored.
  if (nameEnd - nameStart > limits_.maxName) return Fail(kXmlNameTooLong);
  // Attribute values may hold ">"; a quote counts only where a value starts
  // (after "="), so that a stray quote in a broken tag does not swallow the
  // rest of the document.
  char quote = 0;
  char lastMark = 0;
  for (; i < n; ++i) {
    char c = doc_[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '>') break;
    // lastMark is the last non-space byte, so in a = "1" the quote opens a value only because '='
    // came before it.
    if ((c == '"' || c == '\'') && lastMark == '=') {
      quote = c;
      lastMark = 0;
      continue;
    }
    if (!IsXmlSpace(c)) lastMark = c;
  }
  bool closed = i < n;
  // The i > nameStart test keeps "<>" from being read as self-closing. A self-closing tag opens
  // and closes at once, so depth_ is unchanged.
  bool empty = !isEnd && closed && i > nameStart && doc_[i - 1] == '/';
  if (!isEnd && !empty) {
    if (depth_ >= limits_.maxDepth) return Fail(kXmlTooDeep);
    ++depth_;
  } else if (isEnd && depth_ > 0) {
    --depth_;
  }
  name_.assign(doc_, nameStart, nameEnd - nameStart);
  partType_ = isEnd ? kXmlEndTag : empty ? kXmlEmptyTag : kXmlStartTag;
  pos_ = closed ? i + 1 : n;
  rawAfterTag_ = true;
  return true;
}

bool XmlScanner::ScanText(bool* skipped) {
  std::size_t end = doc_.find('<', pos_);
  if (end == std::string::npos) end = doc_.size();
  // Checked before decoding, to bound the work, and again after, since entities can make text
  // longer than its source. For example, ten "&e;" with a 20-byte entity turn 30 bytes into 200.
  if (end - pos_ > limits_.maxText) return Fail(kXmlTextTooLong);
  scratch_.clear();
  AppendDecoded(std::string_view(doc_.data() + pos_, end - pos_), &scratch_);
  if (scratch_.size() > limits_.maxText) return Fail(kXmlTextTooLong);
  // Raw content gets the decoded text before normalisation, so whitespace-only text still reaches
  // it.
  if (!AppendRaw(scratch_)) return false;
  pos_ = end;
  if (!normalize) {
    // Swapping reuses the buffers; scratch_ is cleared before its next use.
    content_.swap(scratch_);
    partType_ = kXmlContent;
    *skipped = false;
    return true;
  }
  packed_.clear();
  NormalizeInto(scratch_, &packed_);
  // Text that normalises to nothing is no part, and leaves the content of
  // the last text in place for the end tag that follows.
  *skipped = packed_.empty();
  if (!*skipped) {
    content_.swap(packed_);
    partType_ = kXmlContent;
  }
  return true;
}

bool XmlScanner::AppendRaw(std::string_view piece) {
  // The room left is maxText minus what is held, clamped at zero so the unsigned subtraction
  // cannot wrap. For example, maxText 10 with 8 bytes held refuses a 3-byte piece.
  if (piece.size() > limits_.maxText - std::min(limits_.maxText, rawContent_.size()))
    return Fail(kXmlTextTooLong);
  rawContent_.append(piece);
  return true;
}

void XmlScanner::AppendDecoded(std::string_view text, std::string* out) const {
  const bool utf8 = encoding_ == "UTF-8";
  auto plain = [&](std::size_t from, std::size_t to) {
    std::string_view piece = text.substr(from, to - from);
    if (utf8)
      AppendValidUtf8(piece, out);
    else
      out->append(piece);
  };
  std::size_t plainStart = 0;
  std::size_t semi = 0;
  bool semiKnown = false;
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
       amp = text.find('&', amp + 1)) {
    if (amp < plainStart) continue;  // inside the reference just replaced
    plain(plainStart, amp);
    // The ';' found for one '&' is reused while later '&'s lie before it, and after a miss it is
    // never searched again, so text full of '&' stays linear.
    if (!semiKnown || (semi != std::string_view::npos && semi <= amp)) {
      semi = text.find(';', amp + 1);
      semiKnown = true;
    }
    if (semi == std::string_view::npos) {
      plainStart = amp + 1;  // an "&" with no ";" after it is dropped
      continue;
    }
    // Everything between '&' and ';' is the name, other '&' included. So "a&b&c;d" gives "ab&cd",
    // with the unknown name "b&c" passed through.
    AppendReference(text.substr(amp + 1, semi - amp - 1), out);
    plainStart = semi + 1;
    // Entity values can make text grow past any limit; the caller refuses
    // it, so there is no need to keep going.
    if (out->size() > limits_.maxText) return;
  }
  plain(plainStart, text.size());
}

void XmlScanner::AppendReference(std::string_view name, std::string* out) const {
  if (!name.empty() && name[0] == '#') {
    uint32_t cp = 0;
    // A malformed or out-of-range number becomes a space; NUL and surrogates become the
    // replacement byte.
    if (!ParseCharRef(name, &cp))
      out->push_back(' ');
    else if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff))
      out->push_back(kXmlReplacementByte);
    else
      AppendUtf8(cp, out);
    return;
  }
  struct Predefined { const char* name; char c; };
  static const Predefined kPredefined[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const Predefined& p : kPredefined) {
    if (name == p.name) {
      out->push_back(p.c);
      return;
    }
  }
  // An undeclared name goes in as itself, without '&' and ';', so "&nbsp;" yields "nbsp" unless a
  // DOCTYPE declared it.
  std::string_view value = name;
  for (const Entity& e : entities_) {
    if (e.name == name) {
      value = e.value;
      break;
    }
  }
  // Entity values go in as declared, their own references left unexpanded, but they are still
  // UTF-8 checked like any text.
  if (encoding_ == "UTF-8")
    AppendValidUtf8(value, out);
  else
    out->append(value);
}
