/*
 * Tests for XmlScanner as a pull scanner. After LoadFromBuffer, each Scan call moves to the next
 * part, and the Current accessors describe that part until Scan returns false. Error then tells
 * whether a limit stopped the scan. Trace turns a whole scan into one string per part, and
 * RunTable compares that sequence for each row. The cases pin entity and reference decoding, UTF-8
 * checking, whitespace normalising, end-tag content, cut-off input and the limits on names, text,
 * depth and entities.
 */
#include "xmlscanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line per part, so that a table row shows the whole scan at a glance:
// "<a" start, "<a/>" empty, "/a=content|raw" end, "text:...", "cdata:...",
// "pi:target=content", "prolog:ENCODING", "comment", "dtd".
std::vector<std::string> Trace(const std::string& doc, bool normalize = true) {
  XmlScanner p;
  // With normalize off, whitespace-only text is reported as a part and spaces stay as written.
  p.normalize = normalize;
  p.LoadFromBuffer(doc);
  p.StartScan();
  std::vector<std::string> parts;
  while (p.Scan()) {
    switch (p.CurrentPartType()) {
      case kXmlProlog: parts.push_back("prolog:" + p.CurrentEncoding()); break;
      case kXmlPi: parts.push_back("pi:" + p.CurrentName() + "=" + p.CurrentContent()); break;
      case kXmlComment: parts.push_back("comment"); break;
      case kXmlDoctype: parts.push_back("dtd"); break;
      case kXmlStartTag: parts.push_back("<" + p.CurrentName()); break;
      case kXmlEmptyTag: parts.push_back("<" + p.CurrentName() + "/>"); break;
      case kXmlEndTag:
        // CurrentContent at an end tag is the last text reported, even from an earlier element.
        // CurrentRawContent is the text gathered since the previous tag, with comments skipped,
        // e.g. "\n  " for /Contents.
        parts.push_back("/" + p.CurrentName() + "=" + p.CurrentContent() + "|" + p.CurrentRawContent());
        break;
      case kXmlContent: parts.push_back("text:" + p.CurrentContent()); break;
      case kXmlCData: parts.push_back("cdata:" + p.CurrentContent()); break;
      case kXmlNone: parts.push_back("none"); break;
    }
  }
  // A stop by a limit becomes a trailing error entry, so a row can expect it.
  if (p.Error() != kXmlOk) parts.push_back("error:" + std::to_string(p.Error()));
  return parts;
}

struct ScanCase {
  const char* label;
  std::string doc;
  std::vector<std::string> parts;
};

void RunTable(const std::vector<ScanCase>& cases, bool normalize = true) {
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Trace(c.doc, normalize), c.parts);
  }
}

// A prolog naming UTF-8, or naming no encoding, turns on UTF-8 checking; rows without a prolog see
// their bytes unchanged.
const std::string kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(XmlScan, ListingPage) {
  std::string page = kProlog +
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>pics</Name>\n"
      "  <IsTruncated>true</IsTruncated>\n"
      "  <Contents>\n"
      "    <Key>name/Root/a&amp;b.jpg:ab12</Key>\n"
      "    <Size>12</Size>\n"
      "  </Contents>\n"
      "  <NextMarker>obj/ff</NextMarker>\n"
      "</ListBucketResult>\n";
  // Whitespace-only text between tags is not a part when normalising, and &amp; in the key comes
  // out as '&'.
  EXPECT_EQ(Trace(page), (std::vector<std::string>{
                             "prolog:UTF-8", "<ListBucketResult", "<Name", "text:pics", "/Name=pics|pics",
                             "<IsTruncated", "text:true", "/IsTruncated=true|true", "<Contents", "<Key",
                             "text:name/Root/a&b.jpg:ab12",
                             "/Key=name/Root/a&b.jpg:ab12|name/Root/a&b.jpg:ab12", "<Size", "text:12",
                             "/Size=12|12", "/Contents=12|\n  ", "<NextMarker", "text:obj/ff",
                             "/NextMarker=obj/ff|obj/ff", "/ListBucketResult=obj/ff|\n"}));
}

TEST(XmlScan, Entities) {
  // Entity names are case-sensitive, and an unknown one becomes its bare name. A '&' with no ';'
  // before the next '<' is dropped; raw content shows it too, only its spaces unpacked. Declared
  // values go in as written, and the first of two declarations wins.
  RunTable({
      {"predefined", "<k>&lt;&gt;&amp;&apos;&quot;</k>", {"<k", "text:<>&'\"", "/k=<>&'\"|<>&'\""}},
      {"case counts", "<k>&LT;&Amp;</k>", {"<k", "text:LTAmp", "/k=LTAmp|LTAmp"}},
      {"unknown is its name", "<k>a&nbsp;b</k>", {"<k", "text:anbspb", "/k=anbspb|anbspb"}},
      {"no semicolon drops &", "<k>a & b</k>", {"<k", "text:a b", "/k=a b|a  b"}},
      {"semicolon further on", "<k>AT&T; x</k>", {"<k", "text:ATT x", "/k=ATT x|ATT x"}},
      {"only up to the tag", "<k>a&b</k>;", {"<k", "text:ab", "/k=ab|ab", "text:;"}},
      {"amp of an entity stays", "<k>&amp;lt;</k>", {"<k", "text:&lt;", "/k=&lt;|&lt;"}},
      {"trailing &", "<k>x&</k>", {"<k", "text:x", "/k=x|x"}},
      {"declared",
       "<!DOCTYPE r [<!ENTITY co \"Smith &amp; Co\"> <!ENTITY e 'one'> <!ENTITY e 'two'>]><r>&co;/&e;</r>",
       {"dtd", "<r", "text:Smith &amp; Co/one", "/r=Smith &amp; Co/one|Smith &amp; Co/one"}},
      {"parameter and external entities ignored",
       "<!DOCTYPE r [<!ENTITY % p 'x'><!ENTITY ext SYSTEM \"f\"><!-- ]> --> ]><r>&p;&ext;</r>",
       {"dtd", "<r", "text:pext", "/r=pext|pext"}},
  });
}

TEST(XmlScan, CharacterReferences) {
  // References decode to UTF-8 with or without a prolog. A malformed number, or one above
  // U+10FFFF, gives a space, while NUL and surrogates give the byte 0xBF.
  RunTable({
      {"decimal and hex", "<k>&#65;&#x42;&#X43;&#0068;</k>", {"<k", "text:ABCD", "/k=ABCD|ABCD"}},
      {"to UTF-8", "<k>&#233;&#x20AC;&#x1F600;</k>",
       {"<k", "text:\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "/k=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80|\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}},
      {"not a number is a space", "<k>a&#;b&#x;c&#12z;d&#xG1;e</k>",
       {"<k", "text:a b c d e", "/k=a b c d e|a b c d e"}},
      {"beyond Unicode is a space", "<k>a&#x110000;b&#99999999999999999999;c</k>",
       {"<k", "text:a b c", "/k=a b c|a b c"}},
      {"NUL and surrogates replaced", "<k>a&#0;b&#xD800;c</k>",
       {"<k", "text:a\xbf" "b\xbf" "c", "/k=a\xbf" "b\xbf" "c|a\xbf" "b\xbf" "c"}},
      {"space by reference is normalised", "<k>&#32;a&#9;&#10;b</k>", {"<k", "text:a b", "/k=a b| a\t\nb"}},
      {"not decoded again without prolog", "<k>&#xE9;\xe9</k>", {"<k", "text:\xc3\xa9\xe9", "/k=\xc3\xa9\xe9|\xc3\xa9\xe9"}},
  });
}

TEST(XmlScan, CData) {
  // CDATA is a part of its own, kept as written with no decoding, and it joins the raw text. Its
  // bytes are UTF-8 checked after a prolog, and an unclosed section runs to the end.
  RunTable({
      {"kept as written", "<k><![CDATA[<a>&amp;  x ]]></k>",
       {"<k", "cdata:<a>&amp;  x ", "/k=<a>&amp;  x |<a>&amp;  x "}},
      {"joins raw text", "<k>a<!--c--> <![CDATA[b]]> </k>", {"<k", "text:a", "comment", "cdata:b", "/k=b|a b "}},
      {"empty", "<k><![CDATA[]]></k>", {"<k", "cdata:", "/k=|"}},
      {"UTF-8 checked", kProlog + "<k><![CDATA[\xc3\xa9\xff]]></k>",
       {"prolog:UTF-8", "<k", "cdata:\xc3\xa9\xbf", "/k=\xc3\xa9\xbf|\xc3\xa9\xbf"}},
      {"unterminated", "<k><![CDATA[abc", {"<k", "cdata:abc"}},
  });
}

TEST(XmlScan, Utf8) {
  struct Case { const char* label; std::string in; std::string out; };
  // Invalid leads, overlong forms, surrogates and values above U+10FFFF give one 0xBF per byte. A
  // sequence cut short by the end or by ASCII gives a single 0xBF, e.g. E2 82 41 becomes BF 41.
  const Case cases[] = {
      {"two-byte", "\xc3\xa9", "\xc3\xa9"},
      {"three-byte", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"highest", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"lone continuation", "a\x80z", "a\xbfz"},
      {"invalid lead", "\xff\xfe", "\xbf\xbf"},
      {"cut at end", "a\xc3", "a\xbf"},
      {"cut before ASCII", "\xe2\x82" "A", "\xbf" "A"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "\xbf\xbf\xbf\xbf\xbf"},
      {"surrogate", "\xed\xa0\x80", "\xbf\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xbf\xbf\xbf\xbf"},
      {"raw 0xBF alone", "\xbf", "\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Trace(kProlog + "<k>" + c.in + "</k>"),
              (std::vector<std::string>{"prolog:UTF-8", "<k", "text:" + c.out, "/k=" + c.out + "|" + c.out}));
  }
}

TEST(XmlScan, EncodingFromProlog) {
  // The encoding name comes back upper-cased, and any other encoding leaves bytes unchecked.
  // "<?xml?>" has no space after the target, so it is an ordinary PI.
  RunTable({
      {"no prolog: bytes unchanged", "<k>\xff\xc3</k>", {"<k", "text:\xff\xc3", "/k=\xff\xc3|\xff\xc3"}},
      {"prolog without encoding", "<?xml version='1.0'?><k>\xff</k>", {"prolog:UTF-8", "<k", "text:\xbf", "/k=\xbf|\xbf"}},
      {"lower case name", "<?xml version='1.0' encoding = 'utf-8' ?><k>\xff</k>",
       {"prolog:UTF-8", "<k", "text:\xbf", "/k=\xbf|\xbf"}},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><k>\xe9</k>",
       {"prolog:ISO-8859-1", "<k", "text:\xe9", "/k=\xe9|\xe9"}},
      {"xml target without space is a PI", "<?xml?><k/>", {"pi:xml=", "<k/>"}},
  });
}

TEST(XmlScan, NormalizeAndRawContent) {
  // Normalising trims the text and packs each run of space, TAB, CR or LF into one space, while
  // raw content keeps them. A vertical tab is not packed. Blank or empty elements leave
  // CurrentContent at the earlier x.
  RunTable({
      {"packed and trimmed", "<Key>  a  \t\r\nb  </Key>", {"<Key", "text:a b", "/Key=a b|  a  \t\r\nb  "}},
      {"blank key", "<a>x</a><Key> </Key>", {"<a", "text:x", "/a=x|x", "<Key", "/Key=x| "}},
      {"empty element keeps content", "<a>x</a><IsTruncated></IsTruncated>",
       {"<a", "text:x", "/a=x|x", "<IsTruncated", "/IsTruncated=x|"}},
      {"text between elements is no part", "<a>\n  <b>y</b>\n</a>", {"<a", "<b", "text:y", "/b=y|y", "/a=y|\n"}},
      {"vertical tab is not XML space", "<k>\va\v</k>", {"<k", "text:\va\v", "/k=\va\v|\va\v"}},
  });
  RunTable({
      {"no normalising", "<Key> a  b </Key>", {"<Key", "text: a  b ", "/Key= a  b | a  b "}},
      {"blank text reported", "<a> </a>", {"<a", "text: ", "/a= | "}},
  }, false);
}

// Names keep their case. Quoted attribute values may hold '>' or '/>', but a quote inside the name
// becomes part of it. Unknown "<!" markup is reported as a start tag.
TEST(XmlScan, Tags) {
  RunTable({
      {"case kept", "<IsTruncated>false</IsTruncated>", {"<IsTruncated", "text:false", "/IsTruncated=false|false"}},
      {"attributes", "<a x=\"1>2\" y = 'q\"'>t</a >", {"<a", "text:t", "/a=t|t"}},
      {"empty tags", "<br/><br /><c x='/>'/>", {"<br/>", "<br/>", "<c/>"}},
      {"stray quote does not swallow", "<a\"b>t</a>", {"<a\"b", "text:t", "/a=t|t"}},
      {"name ends at slash", "<a/b>", {"<a"}},
      {"bare <", "< >x", {"<", "text:x"}},
      {"unknown markup is a tag", "<!ELEMENT x>y", {"<!ELEMENT", "text:y"}},
      {"PI", "<?target  some data ?><k/>", {"pi:target=some data ", "<k/>"}},
      {"comment leaves name and content", "<a>x<!-- <b> --></a>", {"<a", "text:x", "comment", "/a=x|x"}},
  });
}

TEST(XmlScan, UnterminatedParts) {
  // Input cut inside a part ends the scan without an error. A cut start tag is still reported,
  // even when cut after its '/' or inside a quoted value, which swallows the rest. A cut end tag
  // is dropped.
  RunTable({
      {"tag", "<a>x</a><Key", {"<a", "text:x", "/a=x|x", "<Key"}},
      {"end tag", "<a>x</a", {"<a", "text:x", "/a=x|x"}},
      {"empty tag", "<a/", {"<a"}},
      {"attribute", "<a x=\"never>t</a>", {"<a"}},
      {"comment", "<a>x<!-- never", {"<a", "text:x", "comment"}},
      {"PI", "<?pi data", {"pi:pi=data"}},
      {"prolog", "<?xml version='1.0'", {"prolog:UTF-8"}},
      {"doctype", "<!DOCTYPE r [<!ENTITY e 'v", {"dtd"}},
      {"text at end", "<a>tail", {"<a", "text:tail"}},
      {"empty document", "", {}},
  });
}

TEST(XmlScan, ScanStaysAtEndAndRestarts) {
  XmlScanner p;
  std::string doc = "<a>x</a>";
  p.LoadFromBuffer(doc.c_str());
  doc.assign("<b>changed</b>");  // the scanner has its own copy
  // Before the first Scan no part is current, and no StartScan call is needed to begin.
  EXPECT_EQ(p.CurrentPartType(), kXmlNone);
  int parts = 0;
  while (p.Scan()) ++parts;
  // The parts are <a>, the text x and </a>.
  EXPECT_EQ(parts, 3);
  // At the end, Scan keeps returning false and sets no error.
  EXPECT_FALSE(p.Scan());
  EXPECT_FALSE(p.Scan());
  EXPECT_EQ(p.Error(), kXmlOk);
  // StartScan rewinds the same text and clears the current name and content.
  p.StartScan();
  EXPECT_EQ(p.CurrentPartType(), kXmlNone);
  EXPECT_EQ(p.CurrentName(), "");
  EXPECT_EQ(p.CurrentContent(), "");
  ASSERT_TRUE(p.Scan());
  EXPECT_EQ(p.CurrentName(), "a");
  p.LoadFromBuffer(static_cast<const char*>(nullptr));
  EXPECT_FALSE(p.Scan());
}

TEST(XmlScan, LimitsEndTheScanKeepingWhatWasRead) {
  // Each limit stops the scan with its own error, and the parts before the stop stay reported, so
  // the first key is still collected. The default limits lie below 100 KB of text, 2000-byte
  // names, a million levels and 100 declarations.
  const std::string before = "<r><Contents><Key>first</Key></Contents>";
  const std::string open = before + "<Contents><Key>";
  struct Case { const char* label; std::string doc; XmlError error; };
  const Case cases[] = {
      {"100 KB key", open + std::string(100 * 1024, 'k') + "</Key></Contents></r>", kXmlTextTooLong},
      {"100 KB key through entities",
       "<!DOCTYPE r [<!ENTITY big '" + std::string(1000, 'b') + "'>]>" + open +
           [] { std::string s; for (int i = 0; i < 100; ++i) s += "&big;"; return s; }() + "</Key>",
       kXmlTextTooLong},
      {"100 KB key in pieces", open + [] {
         std::string s;
         // Empty comments split the key into 2000 pieces of 50 bytes, and the limit applies to the
         // joined 100000 bytes.
         for (int i = 0; i < 2000; ++i) s += std::string(50, 'k') + "<!---->";
         return s;
       }(), kXmlTextTooLong},
      {"long name", before + "<" + std::string(2000, 'n') + ">", kXmlNameTooLong},
      {"deep nesting", before + [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "<a>";
         return s;
       }(), kXmlTooDeep},
      {"many entities", [] {
         std::string s = "<!DOCTYPE r [";
         for (int i = 0; i < 100; ++i) s += "<!ENTITY e" + std::to_string(i) + " 'v'>";
         return s + "]>";
       }() + before, kXmlTooManyEntities},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    XmlScanner p;
    p.LoadFromBuffer(c.doc);
    std::vector<std::string> keys;
    while (p.Scan())
      if (p.CurrentPartType() == kXmlEndTag && p.CurrentName() == "Key") keys.push_back(p.CurrentRawContent());
    EXPECT_EQ(p.Error(), c.error);
    // This row's limit is hit inside the DOCTYPE, ahead of any key, so its keys are not compared.
    if (c.error != kXmlTooManyEntities) {
      EXPECT_EQ(keys, std::vector<std::string>{"first"});
    }
    EXPECT_FALSE(p.Scan());  // stays stopped
  }
}

TEST(XmlScan, LimitsAreExact) {
  // Limits are inclusive: a 4-byte name, 8 bytes of text and depth 2 pass, and one more fails.
  // Text counts after decoding (nine &lt; give 9 bytes) and across CDATA joins (4 + 5 = 9).
  XmlLimits limits;
  limits.maxName = 4;
  limits.maxText = 8;
  limits.maxDepth = 2;
  struct Case { const char* label; std::string doc; XmlError error; };
  const Case cases[] = {
      {"name at limit", "<abcd>", kXmlOk},
      {"name over limit", "<abcde>", kXmlNameTooLong},
      {"text at limit", "<a>12345678</a>", kXmlOk},
      {"text over limit", "<a>123456789</a>", kXmlTextTooLong},
      {"entity growth over limit", "<a>&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;</a>", kXmlTextTooLong},
      {"raw over limit", "<a>1234<![CDATA[56789]]></a>", kXmlTextTooLong},
      {"depth at limit", "<a><b></b><c/></a><d><e/></d>", kXmlOk},
      {"depth over limit", "<a><b><c>", kXmlTooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    XmlScanner p;
    p.SetLimits(limits);
    p.LoadFromBuffer(c.doc);
    while (p.Scan()) {
    }
    EXPECT_EQ(p.Error(), c.error);
  }
}

// A listing cut at every byte: the scan ends without failing, and every key
// it reports whole is a key of the full page or a cut-off prefix of the last.
TEST(XmlScan, PageCutAtEveryByte) {
  const std::string page = kProlog +
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>name/Root/a  b.jpg:01</Key></Contents>"
      "<Contents><Key>ename/c3a9&amp;:02</Key></Contents>"
      "<Contents><Key><![CDATA[obj/<x>]]></Key></Contents></ListBucketResult>";
  // Expected keys are raw contents after decoding: &amp; becomes '&', CDATA gives "obj/<x>" as
  // written, and the two spaces are kept.
  const std::vector<std::string> full = {"name/Root/a  b.jpg:01", "ename/c3a9&:02", "obj/<x>"};
  for (size_t cut = 0; cut <= page.size(); ++cut) {
    SCOPED_TRACE(cut);
    XmlScanner p;
    p.LoadFromBuffer(std::string_view(page).substr(0, cut));
    std::vector<std::string> keys;
    while (p.Scan())
      if (p.CurrentPartType() == kXmlEndTag && p.CurrentName() == "Key") keys.push_back(p.CurrentRawContent());
    EXPECT_EQ(p.Error(), kXmlOk);
    ASSERT_LE(keys.size(), full.size());
    // Reported keys must come out in page order, so the i-th one is compared with the i-th full
    // key.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], full[i]);
  }
}

}  // namespace
