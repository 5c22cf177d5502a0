/*
 * Tests the string and path helpers against tables of inputs: whitespace trimming, hex encoding
 * and decoding, control-character escaping, URL scheme detection and splitting, percent-escaping
 * with its length cap, path base names, joins, device names, extensions, and file sizes. Where a
 * helper writes through an out-parameter, the test first fills it with a stale value, so that a
 * full overwrite shows.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fileutil.h"
#include "url.h"
#include "strutil.h"
#include "tempdir.h"
#include "textlimit.h"

namespace {

TEST(Trim, Table) {
  struct Case { const char* in; const char* skip; const char* right; const char* both; };
  const Case cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" \t\r\n\v\fabc", "abc", " \t\r\n\v\fabc", "abc"},
      {"abc \t\r\n\v\f", "abc \t\r\n\v\f", "abc", "abc"},
      {"  a  b  ", "a  b  ", "  a  b", "a  b"},
      {" \t ", "", "", ""},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // no locale: 0xA0 is not space
  };
  // SkipSpace removes leading whitespace, TrimRight trailing, and Trim and TrimCopy both. The
  // char* and std::string_view overloads must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(SkipSpace(c.in), c.skip);
    EXPECT_EQ(SkipSpace(std::string_view(c.in)), c.skip);
    std::string right = c.in;
    TrimRight(&right);
    EXPECT_EQ(right, c.right);
    char area[64];
    std::strcpy(area, c.in);
    TrimRight(area);
    EXPECT_STREQ(area, c.right);
    std::strcpy(area, c.in);
    EXPECT_STREQ(Trim(area), c.both);
    EXPECT_EQ(Trim(std::string_view(c.in)), c.both);
    EXPECT_EQ(TrimCopy(c.in), c.both);
  }
}

TEST(Hex, EncodeDecode) {
  const unsigned char bytes[] = {0x00, 0xab};
  EXPECT_EQ(HexEncode(bytes, 2), "00ab");
  EXPECT_EQ(HexEncode("", 0), "");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string back;
  // All 256 byte values round-trip, and the count returned is the number of bytes decoded.
  ASSERT_EQ(HexDecode(HexEncode(all), &back), 256);
  EXPECT_EQ(back, all);
}

TEST(Hex, DecodeTable) {
  struct Case { const char* text; int result; std::string bytes; };
  const Case cases[] = {
      {"00AB", 2, std::string("\x00\xab", 2)},
      {"00ab", 2, std::string("\x00\xab", 2)},
      {"abc", 1, "\xab"},  // a last single digit is ignored
      {"", 0, ""},
      {"f", 0, ""},
      {"zz", kStatusBadHex, ""},
      {"0g", kStatusBadHex, ""},
      {"g0", kStatusBadHex, ""},
      {"00 1", kStatusBadHex, ""},
      {"abcdx1", kStatusBadHex, ""},  // a bad pair after good ones leaves nothing
  };
  // Upper and lower case digits both decode. An odd last digit is dropped, so "abc" gives one
  // byte. Any bad pair returns kStatusBadHex and leaves the output empty, not "stale".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "stale";
    EXPECT_EQ(HexDecode(c.text, &out), c.result);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Hex, Digit) {
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('9'), 9);
  EXPECT_EQ(HexDigit('a'), 10);
  EXPECT_EQ(HexDigit('F'), 15);
  // The rejected characters sit next to the digit and letter ranges, '/' ':' '@' '`', together
  // with NUL and a high byte, to catch off-by-one range checks.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

// Names are shown escaped wherever a control character could act on the
// terminal or pass for a line of its own.
TEST(EscapeControls, Table) {
  const std::pair<std::string, std::string> kCases[] = {
      {"beach.jpg", "beach.jpg"},
      {"", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
      {"title\x1b]0;owned\x07.jpg", "title\\x1b]0;owned\\x07.jpg"},
      {"red\x1b[31m.jpg", "red\\x1b[31m.jpg"},
      {"a.jpg\nforged line", "a.jpg\\nforged line"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 csi \xc2\x9b" "2J", "c1 csi \\xc2\\x9b2J"},       // U+009B, a CSI on some terminals
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},                     // U+00A0 stays
      {"raw csi \x9b" "2J", "raw csi \\x9b2J"},                   // not UTF-8 at all
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"back\\slash", "back\\slash"},
  };
  // Valid UTF-8 stays as it is; control bytes, DEL, C1 controls, and invalid or truncated
  // sequences become \xNN, or \n \r \t. A backslash is not doubled.
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(EscapeControls(in), out);
  }
}

TEST(Url, Scheme) {
  struct Case { const char* url; int scheme; int prefix; };
  const Case cases[] = {
      {"http://h/", kSchemeHttp, 7}, {"HTTPS://h", kSchemeHttps, 8}, {"File://x", kSchemeFile, 7},
      {"ftp://h", kSchemeNone, 0},   {"http:/h", kSchemeNone, 0},    {"", kSchemeNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    int prefix = -1;
    EXPECT_EQ(UrlScheme(c.url, &prefix), c.scheme);
    EXPECT_EQ(prefix, c.prefix);
  }
}

TEST(Url, Split) {
  struct Case { const char* url; int ok; const char* host; int port; const char* path; int scheme; };
  const Case cases[] = {
      {"https://Host:8443/a/b?c", 1, "Host", 8443, "/a/b?c", kSchemeHttps},
      {"http://host", 1, "host", -1, "/", kSchemeHttp},
      {"http://host/", 1, "host", -1, "/", kSchemeHttp},
      {"http://host:/x", 1, "host", 0, "/x", kSchemeHttp},
      {"http://host:abc/x", 1, "host", 0, "/x", kSchemeHttp},
      {"http://host:99999999999999/x", 1, "host", 0, "/x", kSchemeHttp},
      {"http://a/b:1", 1, "a", -1, "/b:1", kSchemeHttp},  // a ":" in the path is no port
      {"file:///etc", 0, "", -1, "file:///etc", kSchemeFile},
      {"/just/a/path", 0, "", -1, "/just/a/path", kSchemeNone},
  };
  // port is -1 without a colon, and 0 when the port is empty, not numeric, or too large. The host
  // keeps its case and the path defaults to "/". A URL that is not http(s) returns 0 with an empty
  // host and the whole URL as the path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host = "stale", path;
    int port = 7, scheme = -1;
    EXPECT_EQ(SplitUrl(c.url, -1, &host, &port, &path, &scheme), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(scheme, c.scheme);
  }
}

TEST(Url, EscapeSpaces) {
  std::string p = "/bucket/a b  c";
  ASSERT_EQ(EscapeSpaces(&p), 0);
  EXPECT_EQ(p, "/bucket/a%20b%20%20c");
  std::string plain = "/no/spaces";
  ASSERT_EQ(EscapeSpaces(&plain), 0);
  EXPECT_EQ(plain, "/no/spaces");

  // The escaped path must still fit its field: refused, not cut.
  const std::string grows = std::string(1003, 'x') + std::string(7, ' ');  // 1024 escaped
  std::string p2 = grows;
  EXPECT_EQ(EscapeSpaces(&p2), kStatusTextTooLong);
  EXPECT_EQ(p2, grows);
  std::string fits = std::string(1002, 'x') + std::string(7, ' ');  // 1023 escaped
  EXPECT_EQ(EscapeSpaces(&fits), 0);
  EXPECT_EQ(fits.size(), kTextMax);
  std::string tooLong(kTextMax + 1, 'x');
  // A path already over kTextMax is refused even with no spaces to escape.
  EXPECT_EQ(EscapeSpaces(&tooLong), kStatusTextTooLong);
}

TEST(Escape, KeysAndQueryValues) {
  struct Case { std::string text; std::string key; std::string query; };
  const Case cases[] = {
      {"a b+c%/d", "a%20b%2bc%25/d", "a%20b%2bc%25%2fd"},
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"\xc3\xa9/\x7f&=?", "\xc3\xa9/\x7f&=?", "\xc3\xa9%2f\x7f&=?"},  // raw bytes stay
  };
  // Both forms escape space, '+' and '%' in lowercase hex, and only the query form escapes '/'.
  // Bytes of 0x7F and above, and '&' '=' '?', are left raw.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapeKey(c.text), c.key);
    EXPECT_EQ(EscapeQueryValue(c.text), c.query);
  }
}

TEST(Escape, AppendQuery) {
  std::string u = "/b";
  ASSERT_EQ(AppendQuery(&u, "max-keys", "1000"), 0);
  EXPECT_EQ(u, "/b?max-keys=1000");
  u = "/b";
  ASSERT_EQ(AppendQuery(&u, "marker", "x"), 0);
  ASSERT_EQ(AppendQuery(&u, "max-keys", "1000"), 0);
  // The first parameter follows '?', and later ones '&'.
  EXPECT_EQ(u, "/b?marker=x&max-keys=1000");
  u = "/b";
  ASSERT_EQ(AppendQuery(&u, "marker", "Root/a b"), 0);
  EXPECT_EQ(u, "/b?marker=Root%2fa%20b");

  // A 1023-byte marker of spaces escapes to three times that: refused whole.
  u = "/b";
  // 342 spaces escape to 1026 bytes and are refused, leaving u as it was; 341 escape to exactly
  // 1023.
  EXPECT_EQ(AppendQuery(&u, "marker", std::string(342, ' ')), kStatusTextTooLong);
  EXPECT_EQ(u, "/b");
  EXPECT_EQ(AppendQuery(&u, "marker", std::string(341, ' ')), 0);
}

TEST(Path, BaseNameAndJoin) {
  // Both '/' and '\\' separate components, and a trailing separator gives an empty name.
  EXPECT_EQ(BaseName("/home/u/x.jpg"), "x.jpg");
  EXPECT_EQ(BaseName("C:\\dir\\x.jpg"), "x.jpg");
  EXPECT_EQ(BaseName("x.jpg"), "x.jpg");
  EXPECT_EQ(BaseName("dir/"), "");

  struct Case { const char* folder; const char* name; const char* joined; };
  const Case cases[] = {
      {"/dir", "x.jpg", "/dir/x.jpg"},
      {"/dir/", "x.jpg", "/dir/x.jpg"},
      {"/dir", "/x.jpg", "/dir/x.jpg"},
      {"", "x", "/x"},
  };
  // JoinPath puts exactly one '/' between folder and name, and an empty folder still gives a
  // leading '/'.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
  }
}

TEST(Path, DeviceNames) {
  struct Case { std::string path; bool device; };
  const Case cases[] = {
      {"C:\\temp\\COM1.txt", true}, {"/tmp/con", true},       {"nul.tar.gz", true},
      {"Clock$", true},             {"LPT3.jpg", true},       {"com10", false},
      {"com5", false},              {"lpt4", false},          {"xcon", false},
      {"con/x.jpg", false},         {"", false},              {"aux" + std::string(1020, '.'), false},
      {"aux" + std::string(1019, '.'), true},
  };
  // Only the last component counts, compared without case and before its first dot. COM and LPT
  // are reported only for the numbers shown true here. Of two names padded with dots, the one 1023
  // bytes long is not reported and the one a byte shorter is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(IsDeviceName(c.path), c.device);
  }
}

TEST(Path, HasExtension) {
  // The match ignores case, only the last extension counts, and a name that is all extension
  // matches.
  EXPECT_TRUE(HasExtension("a.b.JPG", ".jpg"));
  EXPECT_TRUE(HasExtension(".jpg", ".jpg"));
  EXPECT_FALSE(HasExtension("a", ".jpg"));
  EXPECT_FALSE(HasExtension("a.jpg.gif", ".jpg"));
  EXPECT_FALSE(HasExtension("a.jpeg", ".jpg"));
}

TEST(Path, FileSize) {
  // A missing path and a directory both give 0.
  EXPECT_EQ(FileSize("/nonexistent/orbisk/file"), 0u);
  EXPECT_EQ(FileSize(PrivateTempDir().c_str()), 0u);  // a directory is no file
  std::string path = PrivateTempPath("filesize.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "12345", 5), 5);
  // Past 4 GiB only the low 32 bits remain.
  ASSERT_EQ(::ftruncate(fd, (int64_t{1} << 32) + 7), 0);
  ::close(fd);
  // The file was extended to 2^32 + 7 bytes, so the low 32 bits are 7.
  EXPECT_EQ(FileSize(path.c_str()), 7u);
  ::unlink(path.c_str());
}

}  // namespace
