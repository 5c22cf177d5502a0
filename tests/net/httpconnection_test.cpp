/*
 * Tests HttpConnection against a local scripted peer: status lines, headers and chunked bodies,
 * the codes for broken or endless answers, the bytes of each request, redirects, size limits,
 * timeouts, TLS and the save file. Most tests go through RunExchange. The peer reads one request
 * and writes a canned answer, whole or in pieces. The client makes the request with a Collector as
 * its block tap, and the result, head fields, tapped body and raw request come back in an
 * Exchange. The tap and the request share one ResponseHead, which is cleared before each request.
 */
#include "httpconnection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support_peer.h"
#include "tempdir.h"
#include "textlimit.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one request saw: the client's result and head, the body as the tap
// received it, and the request as the peer received it.
struct Exchange {
  int result = -99;
  int status = 0;
  int state = 0;
  std::string body;
  std::string request;
  int headerCount = 0;
  int bytesIn = 0;
  double seconds = 0;
};

// The body collector of the S3 layer in miniature: it keeps bytes only once
// the response is in its body.
struct Collector {
  // The tap reads the response state through this pointer, so it must be the same ResponseHead
  // that RequestUrl fills; otherwise bytes of the head would be taken as body.
  ResponseHead* head;
  std::string body;
  static void Tap(LineBuffer* buf) {
    auto* self = static_cast<Collector*>(buf->userData);
    // The null and zero checks let the tap be called with an empty block without appending
    // anything.
    if (self->head->state == kResponseBody && buf->cur != nullptr && buf->left > 0)
      self->body.append(buf->cur, buf->left);
  }
};

// Fields are set with designated initializers, so a test names only what it changes, e.g. {.step =
// 7} or {.timeout = 1, .stallAfter = true}.
struct ExchangeOptions {
  size_t step = 0;             // write the response in pieces of this size
  HttpConnection* con = nullptr;     // a client set up by the test
  const char* form = nullptr;
  const char* headerText = nullptr;
  int timeout = 10;
  int redirlimit = 0;
  bool stallAfter = false;     // keep the connection open after the response
};

// Answers one request with the given bytes, then closes (or stalls). Pieces
// of `step` bytes make blocks split the response at many places.
Exchange RunExchange(const std::string& response, ExchangeOptions opt = {}) {
  Exchange ex;
  ScriptedPeer peer([&](PeerConn& c) {
    ex.request = c.ReadRequest();
    // Step 0 becomes one piece larger than the answer, so a 10-byte answer is written once as
    // substr(0, 11). Step 7 gives pieces of 7 and 3 bytes. An empty answer writes nothing.
    size_t step = opt.step == 0 ? response.size() + 1 : opt.step;
    for (size_t at = 0; at < response.size(); at += step) {
      if (!c.Write(std::string_view(response).substr(at, step))) return;
      // The pause is taken only for an explicit step, so the pieces are likely to arrive in
      // separate reads rather than be merged into one.
      if (opt.step != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (opt.stallAfter) c.Stall();
  });
  HttpConnection local;
  // A caller-supplied connection lets a test set method and body before the exchange, as OnTheWire
  // does.
  HttpConnection& http = opt.con != nullptr ? *opt.con : local;
  ResponseHead head;
  head.Clear();
  Collector collector{&head, {}};
  // The collector is a local that lives until after RequestUrl returns, so the tap's pointer stays
  // valid for the whole request.
  http.SetBlockTap(&Collector::Tap, &collector);
  auto start = Clock::now();
  ex.result = http.RequestUrl(peer.Url("/obj").c_str(), nullptr, opt.headerText, &head, opt.timeout,
                              opt.redirlimit, opt.form);
  // Only the request itself is timed, not the peer setup or the Join.
  ex.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Join is skipped for a stalling script, so the test does not wait on a peer that keeps its
  // connection open.
  if (!opt.stallAfter) peer.Join();
  ex.status = head.status;
  ex.state = head.state;
  ex.body = collector.body;
  ex.headerCount = head.count;
  ex.bytesIn = head.bytesIn;
  return ex;
}

// Chunk sizes are hex: 5 ("hello"), 6 with an extension (" world"), A = 10 ("0123456789"). That
// gives the 21-byte body used below, followed by a trailer line.
const char kChunked[] =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    "5\r\nhello\r\n6;name=value\r\n world\r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n";

// A bucket listing as the local RGW sent it to an HTTP/1.0 request.
const std::string kRgwListingXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
    "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>netprobe</Name><Prefix></Prefix>"
    "<MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated><Contents><Key>a b.jpg</Key>"
    "<LastModified>2026-12-12T16:00:10.858Z</LastModified><ETag>&quot;5d41402abc4b2a76b9719d911017c592&quot;"
    "</ETag><Size>5</Size><StorageClass>STANDARD</StorageClass><Owner><ID>orbisk</ID><DisplayName>Orbisk "
    "tests</DisplayName></Owner><Type>Normal</Type></Contents><Marker></Marker></ListBucketResult>";
// 209 is hex for 521, and the case below expects the whole XML as the body, so this single chunk
// must span all of kRgwListingXml.
const std::string kRgwListing =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
    "x-amz-request-id: tx00000b157ec50415a43de-006b1d6f8a-1018-default\r\nContent-Type: application/xml\r\n"
    "Date: Sat, 12 Dec 2026 16:00:10 GMT\r\nConnection: close\r\n\r\n209\r\n" +
    kRgwListingXml + "\r\n0\r\n\r\n";

struct ResponseCase {
  const char* name;
  std::string response;
  // The expected result is not simply "status below 400": in the table, 204 yields 0 while 304
  // yields 1.
  int result;  // RequestUrl's 1 or 0
  int status;  // head.status
  std::string body;
};

TEST(HttpResponse, StatusLinesAndBodies) {
  const ResponseCase kCases[] = {
      {"1.1 with reason", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n<Error/>", 0, 404, "<Error/>"},
      {"1.0 without reason", "HTTP/1.0 200\r\n\r\n", 1, 200, ""},
      {"status line with a tab before the reason", "HTTP/1.1 204\tNo Content\r\n\r\n", 0, 204, ""},
      {"not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", 1, 304, ""},
      {"server error", "HTTP/1.0 500 Oops\r\n\r\nbad", 0, 500, "bad"},
      {"body past Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n0123456789", 1, 200,
       "0123456789"},
      {"exact Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 1, 200, "abcd"},
      {"bare LF lines", "HTTP/1.0 200 OK\nA: b\n\nbody", 1, 200, "body"},
      {"chunked", kChunked, 1, 200, "hello world0123456789"},
      {"chunked, upper-case type", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 1,
       200, "abc"},
      {"chunked, gzip first", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
       1, 200, "zz"},
      {"RGW listing as recorded", kRgwListing, 1, 200, kRgwListingXml},
      {"chunked, empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1, 200, ""},
      {"chunked, no trailer end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", 0,
       kSocketRecvClosed, "x"},
  };
  for (const auto& c : kCases) {
    // Each answer is sent whole, byte by byte, and in pieces of 7, so every line and chunk
    // boundary is also split across reads.
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      Exchange ex = RunExchange(c.response, {.step = step});
      EXPECT_EQ(ex.result, c.result);
      EXPECT_EQ(ex.status, c.status);
      EXPECT_EQ(ex.body, c.body);
      // Even a 404 or 500 must reach the done state, since its body is read to the end.
      EXPECT_EQ(ex.state, kResponseDone);
      // bytesIn counts every received byte, the head included, so it equals the full answer size.
      EXPECT_EQ(ex.bytesIn, static_cast<int>(c.response.size()));
    }
  }
}

// Responses that break off or lie end with a transport code, never with the
// server's status and a short body.
TEST(HttpResponse, BrokenResponsesFail) {
  // The common head of the chunked cases, to which each case appends its broken body.
  const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const ResponseCase kCases[] = {
      {"nothing at all", "", 0, kSocketFailGetLine, ""},
      {"closed in the status line", "HTTP/1.0 20", 0, kSocketFailGetLine, ""},
      {"negative status", "HTTP/1.0 -13 Closed\r\n\r\nbody", 0, kHttpNotHttp, ""},
      // Whatever a peer sends first that is not a status line is no answer:
      // a proxy's page, a banner of another protocol, a malformed line.
      {"HTML page", "<html>Gateway says hi</html>\r\n", 0, kHttpNotHttp, ""},
      {"HTML page without a line end", "<html>Gateway says hi</html>", 0, kHttpNotHttp, ""},
      {"SSH banner", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", 0, kHttpNotHttp, ""},
      {"no second token", "hello\r\nworld", 0, kHttpNotHttp, ""},
      {"non-numeric status", "HTTP/1.0 OK\r\nrest", 0, kHttpNotHttp, ""},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", 0, kHttpNotHttp, ""},
      {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", 0, kHttpNotHttp, ""},
      {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", 0, kHttpNotHttp, ""},
      {"another version", "HTTP/2 200\r\n\r\n", 0, kHttpNotHttp, ""},
      {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", 0, kHttpNotHttp, ""},
      {"blank before the protocol", " HTTP/1.1 200 OK\r\n\r\n", 0, kHttpNotHttp, ""},
      {"Content-Length of 20 digits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nx", 0,
       kHttpNotHttp, ""},
      {"Content-Length of 19 digits", "HTTP/1.0 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nx", 0,
       kHttpNotHttp, ""},
      {"Content-Length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 12a\r\n\r\nx", 0, kHttpNotHttp, ""},
      {"Content-Length negative", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nx", 0, kHttpNotHttp, ""},
      {"Content-Length empty", "HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nx", 0, kHttpNotHttp, ""},
      {"closed mid-header", "HTTP/1.0 200 OK\r\nContent-Le", 0, kSocketFailGetLine, ""},
      {"closed before the empty line", "HTTP/1.0 200 OK\r\nA: b\r\n", 0, kSocketFailGetLine, ""},
      {"shorter than Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0,
       kSocketRecvClosed, "short"},
      {"chunk longer than sent", te + "64\r\nshort", 0, kSocketRecvClosed, "short"},
      {"chunk shorter than sent", te + "3\r\nhello\r\n0\r\n\r\n", 0, kSocketFailGetLine, "hel"},
      {"chunk size overflows", te + "FFFFFFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n", 0, kSocketFailGetLine, ""},
      {"chunk size negative", te + "-5\r\nhello\r\n0\r\n\r\n", 0, kSocketFailGetLine, ""},
      {"chunk size not hex", te + "zz\r\n", 0, kSocketFailGetLine, ""},
      {"chunk size line empty", te + "\r\n", 0, kSocketFailGetLine, ""},
      {"no terminal chunk", te + "5\r\nhello\r\n", 0, kSocketRecvClosed, "hello"},
      {"closed in a size line", te + "5", 0, kSocketRecvClosed, ""},
  };
  // Each case is sent whole. The state check below keys on line ends: "HTTP/1.0 20" has no '\n'
  // and stays in the header state, while "hello\r\nworld" has one and ends done.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Exchange ex = RunExchange(c.response);
    EXPECT_EQ(ex.result, c.result);
    EXPECT_EQ(ex.status, c.status);
    EXPECT_EQ(ex.body, c.body);
    // Without a status line the attempt stops where it stood.
    EXPECT_EQ(ex.state, ex.bytesIn == 0 || c.response.find('\n') == std::string::npos ? kResponseHeaders : kResponseDone);
  }
}

// A peer that keeps talking must be cut off with a code, not read for ever
// or into unbounded memory.
TEST(HttpResponse, EndlessHeadersAreRefused) {
  // Each filler line is 20 bytes, added until the answer passes 2 MiB, which is twice the 1 MiB
  // that bytesIn must stay under.
  std::string endlessLines = "HTTP/1.0 200 OK\r\n";
  while (endlessLines.size() < (2u << 20)) endlessLines += "X-Filler: abcdefgh\r\n";
  const std::string longLine = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(10u << 20, 'a') + "\r\n\r\n";
  const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string longChunkLine = te + "5;" + std::string(1u << 20, 'e') + "\r\nhello\r\n0\r\n\r\n";
  std::string endlessTrailer = te + "0\r\n";
  while (endlessTrailer.size() < (2u << 20)) endlessTrailer += "T: t\r\n";
  // A NUL early in each line leaves a line of one character as far as C
  // strings go; the limit is on the bytes that arrive.
  const std::string nulTail = "a" + std::string(1, '\0') + std::string(1000, 'n') + "\r\n";
  std::string nulLines = "HTTP/1.0 200 OK\r\n";
  while (nulLines.size() < (2u << 20)) nulLines += nulTail;
  std::string nulTrailer = te + "0\r\n";
  while (nulTrailer.size() < (2u << 20)) nulTrailer += nulTail;
  // The table points at the locals above, which outlive the loop.
  const std::pair<const char*, const std::string*> kCases[] = {
      {"endless header lines", &endlessLines},
      {"10 MB header line", &longLine},
      {"1 MB chunk extension", &longChunkLine},
      {"endless trailer", &endlessTrailer},
      {"endless header lines hiding behind NUL", &nulLines},
      {"endless trailer hiding behind NUL", &nulTrailer},
  };
  for (const auto& [name, response] : kCases) {
    SCOPED_TRACE(name);
    Exchange ex = RunExchange(*response);
    EXPECT_EQ(ex.result, 0);
    EXPECT_EQ(ex.status, kSocketFailGetLine);
    // 1 << 20 is 1,048,576: the client must stop long before any of these answers (at least 1 MiB)
    // is fully read.
    EXPECT_LT(ex.bytesIn, 1 << 20);
  }
}

TEST(HttpResponse, LargeChunksAcrossBlocks) {
  // Chunks larger than the 16 KB receive area, sent in odd pieces.
  std::string body, wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The pieces total 126,388 bytes. 16384 is exactly the buffer size, and 1 and 3 are tiny chunks
  // between large ones.
  for (size_t n : {40000u, 1u, 16384u, 3u, 70000u}) {
    std::string piece(n, '\0');
    // The letter continues from the body length so far, so a byte lost, doubled or moved at a
    // chunk border changes the content.
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>('a' + (body.size() + i) % 26);
    char size[16];
    // Chunk sizes go on the wire in hex, e.g. 40000 as "9c40".
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    wire += size + piece + "\r\n";
    body += piece;
  }
  wire += "0\r\n\r\n";
  // Pieces of 5003 bytes fall at places unrelated to the chunk borders.
  Exchange ex = RunExchange(wire, {.step = 5003});
  EXPECT_EQ(ex.result, 1);
  EXPECT_EQ(ex.body.size(), body.size());
  // The bodies are compared with EXPECT_TRUE, so a failure does not print two 126 KB strings.
  EXPECT_TRUE(ex.body == body);
}

TEST(HttpResponse, HeadersStored) {
  std::string response = "HTTP/1.1 200 OK\r\n";
  // H1 to H17 fill more than the 16 entries that the head keeps.
  for (int i = 1; i <= 17; ++i) response += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  // Past the sixteenth, these still decide the framing.
  response += "Transfer-Encoding: chunked\r\nNoValue\r\nEmpty:   \r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  ScriptedPeer peer([&](PeerConn& c) {
    c.ReadRequest();
    c.Write(response);
  });
  HttpConnection http;
  ResponseHead head;
  head.Clear();
  Collector collector{&head, {}};
  http.SetBlockTap(&Collector::Tap, &collector);
  ASSERT_EQ(http.RequestUrl(peer.Url().c_str(), nullptr, nullptr, &head, 10, 0, nullptr), 1);
  EXPECT_EQ(collector.body, "abc");
  // Only 16 headers are kept. Find matches names without regard to case ("h9" finds H9), and H17
  // is absent.
  ASSERT_EQ(head.count, 16);
  EXPECT_STREQ(head.names[0], "H1");
  EXPECT_STREQ(head.values[0], "v1");
  EXPECT_STREQ(head.names[15], "H16");
  EXPECT_EQ(head.Find("h17"), nullptr);
  EXPECT_STREQ(head.Find("h9"), "v9");

  // A line without ":" or with only blanks after it has no value; a value
  // keeps its trailing blanks.
  const std::string few =
      "HTTP/1.0 200 OK\r\nNoValue\r\nEmpty:   \r\nTrail: x  \r\nColon: a:b\r\n\r\n";
  ScriptedPeer peer2([&](PeerConn& c) {
    c.ReadRequest();
    c.Write(few);
  });
  // The same head and connection are reused for a second peer, so Clear must reset the count from
  // 16.
  head.Clear();
  ASSERT_EQ(http.RequestUrl(peer2.Url().c_str(), nullptr, nullptr, &head, 10, 0, nullptr), 1);
  // Four entries: NoValue, Empty, Trail and Colon. The value is split at the first colon only, so
  // "a:b" stays whole.
  ASSERT_EQ(head.count, 4);
  EXPECT_STREQ(head.names[0], "NoValue");
  EXPECT_EQ(head.values[0], nullptr);
  EXPECT_STREQ(head.names[1], "Empty");
  EXPECT_EQ(head.values[1], nullptr);
  EXPECT_STREQ(head.values[2], "x  ");
  EXPECT_STREQ(head.names[3], "Colon");
  EXPECT_STREQ(head.values[3], "a:b");
}

TEST(HttpRequest, OnTheWire) {
  struct Case {
    const char* name;
    std::string method;
    const char* body;
    const char* form;
    const char* headerText;
    std::string expected;
  };
  // "Host: PEER" stands for the peer's address, which differs per run.
  const Case kCases[] = {
      {"plain GET", "", nullptr, nullptr, nullptr, "GET /obj HTTP/1.1\r\nHost: PEER\r\n\r\n"},
      // Strict servers refuse bare LF line ends; the caller's host line is
      // the only one.
      {"header lines end in CR LF", "", nullptr, nullptr, "host: h\nx-amz-meta-a: b\r\nc: d\n",
       "GET /obj HTTP/1.1\r\nhost: h\r\nx-amz-meta-a: b\r\nc: d\r\n\r\n"},
      {"form POST", "", nullptr, "a=1&b=two", nullptr,
       "POST /obj HTTP/1.1\r\nHost: PEER\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 9\r\n\r\na=1&b=two"},
      {"PUT with a body", "PUT", "xyz", nullptr, "content-length: 3\n",
       "PUT /obj HTTP/1.1\r\nHost: PEER\r\ncontent-length: 3\r\n\r\nxyz"},
      {"DELETE", "DELETE", nullptr, nullptr, nullptr, "DELETE /obj HTTP/1.1\r\nHost: PEER\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpConnection http;
    http.method = c.method;
    if (c.body != nullptr) {
      http.body = c.body;
      // The body length is set by hand to the string length, and the PUT case supplies its own
      // content-length header.
      http.bodyLength = static_cast<int>(std::strlen(c.body));
    }
    Exchange ex = RunExchange("HTTP/1.0 200 OK\r\n\r\n", {.con = &http, .form = c.form, .headerText = c.headerText});
    EXPECT_EQ(ex.result, 1);
    std::string request = ex.request;
    if (size_t at = request.find("Host: 127.0.0.1:"); at != std::string::npos)
      request.replace(at + 6, request.find('\r', at) - at - 6, "PEER");
    EXPECT_EQ(request, c.expected);
  }
}

TEST(HttpRequest, PathFromUrl) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", "GET / HTTP/1.1\r\n"},
      {"/a b/c d?x=1 2", "GET /a%20b/c%20d?x=1%202 HTTP/1.1\r\n"},
      {"/x", "GET /x HTTP/1.1\r\n"},
  };
  for (const auto& [path, line] : kCases) {
    SCOPED_TRACE(path);
    std::string request;
    ScriptedPeer peer([&](PeerConn& c) {
      request = c.ReadRequest();
      c.Write("HTTP/1.0 200 OK\r\n\r\n");
    });
    HttpConnection http;
    ResponseHead head;
    head.Clear();
    // The upper-case scheme is accepted. An empty path becomes "/", and every space, including
    // those in the query, is sent as %20.
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(peer.Port()) + path;
    EXPECT_EQ(http.RequestUrl(url.c_str(), nullptr, nullptr, &head, 10, 0, nullptr), 1);
    peer.Join();
    // Only the request line, up to and including its LF, is compared.
    EXPECT_EQ(request.substr(0, request.find('\n') + 1), line);
  }
}

TEST(HttpRedirect, FollowsUpToTheLimit) {
  std::vector<std::string> paths;
  std::string base;
  ScriptedPeer peer(
      [&](PeerConn& c) {
        std::string req = c.ReadRequest();
        // Drops the 4 characters of "GET " and keeps the path up to " HTTP".
        paths.push_back(req.substr(4, req.find(" HTTP") - 4));
        // paths.size() is taken after the push, so the answers point to /hop1, /hop2 and so on,
        // and the third answer carries X-Hop 3.
        std::string next = base + "/hop" + std::to_string(paths.size());
        c.Write("HTTP/1.0 302 Found\r\nX-Hop: " + std::to_string(paths.size()) + "\r\nLOCATION: " + next +
                "\r\n\r\n");
      },
      5);
  // base is set after construction because it needs the peer's port. The script reads it by
  // reference only when a request arrives.
  base = peer.Url("");
  HttpConnection http;
  ResponseHead head;
  head.Clear();
  // Limit 2 allows the first request plus two follow-ups, three connections in all. The last
  // answer is still a 302 and is returned with result 1.
  EXPECT_EQ(http.RequestUrl(peer.Url("/start").c_str(), nullptr, nullptr, &head, 10, 2, nullptr), 1);
  EXPECT_EQ(head.status, 302);
  EXPECT_EQ(peer.Accepted(), 3);
  // Cleared before each follow-up: only the last answer's headers remain.
  EXPECT_EQ(head.count, 2);
  EXPECT_STREQ(head.Find("x-hop"), "3");
  EXPECT_EQ(paths, (std::vector<std::string>{"/start", "/hop1", "/hop2"}));
}

TEST(HttpRedirect, EndsOnSuccessOrWithoutLocation) {
  struct Case {
    const char* name;
    std::string second;  // the answer to the redirected request
    const char* firstLocationHeader;
    int result, status, accepted;
  };
  const Case kCases[] = {
      {"301 then 200", "HTTP/1.0 200 OK\r\n\r\n", "Location", 1, 200, 2},
      {"301 then 404", "HTTP/1.0 404 No\r\n\r\n", "location", 0, 404, 2},
      {"no Location", "", "X-Other", 0, 301, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string base;
    int n = 0;
    ScriptedPeer peer(
        [&](PeerConn& conn) {
          conn.ReadRequest();
          // Only the first connection is redirected; every later one gets the case's second
          // answer.
          if (n++ == 0)
            conn.Write("HTTP/1.0 301 Moved\r\n" + std::string(c.firstLocationHeader) + ": " + base +
                       "/next\r\n\r\n");
          else
            conn.Write(c.second);
        },
        2);
    base = peer.Url("");
    HttpConnection http;
    ResponseHead head;
    head.Clear();
    EXPECT_EQ(http.RequestUrl(peer.Url("/a").c_str(), nullptr, nullptr, &head, 10, 3, nullptr), c.result);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(peer.Accepted(), c.accepted);
  }
}

TEST(HttpRedirect, LimitZeroOrBelowReportsTheRedirect) {
  for (int limit : {0, -1}) {
    SCOPED_TRACE(limit);
    // The Location points at port 1, which must never be contacted, since the request prefix shows
    // the single GET.
    Exchange ex = RunExchange("HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:1/\r\n\r\n", {.redirlimit = limit});
    EXPECT_EQ(ex.result, 1);
    EXPECT_EQ(ex.status, 301);
    EXPECT_EQ(ex.request.substr(0, 4), "GET ");
  }
  // Below zero still makes the one attempt, and a failure stays a failure.
  Exchange ex = RunExchange("HTTP/1.0 404 No\r\n\r\n", {.redirlimit = -1});
  EXPECT_EQ(ex.result, 0);
  EXPECT_EQ(ex.status, 404);
}

TEST(HttpLimits, RefusedBeforeAnyConnection) {
  ScriptedPeer peer([](PeerConn& c) {
    c.ReadRequest();
    c.Write("HTTP/1.0 200 OK\r\n\r\n");
  });
  const std::string base = peer.Url("/");
  const std::string longUrl = base + std::string(1024 - base.size(), 'a');
  const std::string maxUrl = base + std::string(1023 - base.size(), 'a');
  // 400 spaces escape to 1200 bytes as %20, over the limit, though the raw URL is short.
  const std::string spacedUrl = base + std::string(400, ' ');  // fits, but not once escaped
  HttpConnection http;
  ResponseHead head;
  head.Clear();
  // A sentinel status shows whether RequestUrl wrote anything into the head.
  head.status = 77;
  EXPECT_EQ(http.RequestUrl(longUrl.c_str(), nullptr, nullptr, &head, 10, 0, nullptr), 0);
  EXPECT_EQ(head.status, 77);  // untouched: no attempt was made
  // RequestOnce returns the code itself, where RequestUrl returns 0 and leaves the code unset.
  EXPECT_EQ(http.RequestOnce(longUrl.c_str(), nullptr, nullptr, &head, 10, nullptr), kHttpUrlTooLong);
  EXPECT_EQ(http.RequestOnce(spacedUrl.c_str(), nullptr, nullptr, &head, 10, nullptr), kHttpUrlTooLong);
  // Both a non-http scheme and a string without a scheme yield kSocketBlankHostname.
  EXPECT_EQ(http.RequestOnce("ftp://127.0.0.1/x", nullptr, nullptr, &head, 10, nullptr),
            kSocketBlankHostname);
  EXPECT_EQ(http.RequestOnce("no scheme", nullptr, nullptr, &head, 10, nullptr), kSocketBlankHostname);
  http.method = std::string(kTextMax + 1, 'G');
  EXPECT_EQ(http.RequestOnce(maxUrl.c_str(), nullptr, nullptr, &head, 10, nullptr), kStatusTextTooLong);
  EXPECT_EQ(peer.Accepted(), 0);

  // The longest URL that fits is requested.
  http.method.clear();
  // With the method cleared, the 1023-character URL goes through and RequestOnce returns the
  // status 200.
  EXPECT_EQ(http.RequestOnce(maxUrl.c_str(), nullptr, nullptr, &head, 10, nullptr), 200);
}

TEST(HttpLimits, OverlongLocationIsRefused) {
  // 19 + 1100 = 1119 characters, over the URL limit, so following the redirect fails with
  // kHttpUrlTooLong before any new connection.
  const std::string location = "http://127.0.0.1:1/" + std::string(1100, 'x');
  Exchange ex = RunExchange("HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n", {.redirlimit = 1});
  EXPECT_EQ(ex.result, 0);
  EXPECT_EQ(ex.status, kHttpUrlTooLong);
}

TEST(HttpLimitsDeathTest, RedirectsWithoutHeaderRecordEndTheProcess) {
  HttpConnection http;
  // A positive redirect limit with no head to read Location from ends the process with code 1 and
  // this message.
  EXPECT_EXIT((void)http.RequestUrl("http://127.0.0.1:1/", nullptr, nullptr, nullptr, 10, 1, nullptr),
              ::testing::ExitedWithCode(1), "httpcon: redirlimit>0 && hdrin==NULL");
}

TEST(HttpTimeout, StalledPeerTimesOut) {
  TestCa ca("Orbisk http stall CA");
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {});
  struct Case {
    const char* name;
    bool tls;
    bool readsRequest;  // else it never even finishes the TLS handshake
  };
  const Case kCases[] = {
      {"plain, after the request", false, true},
      {"TLS, after the request", true, true},
      {"TLS, in the handshake", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(
        [&](PeerConn& conn) {
          if (c.readsRequest) conn.ReadRequest();
          conn.Stall();
        },
        1, c.tls && c.readsRequest ? ctx.get() : nullptr);
    HttpConnection http;
    http.Transport().SetTlsOptions({true, ca.PemFile()});
    ResponseHead head;
    head.Clear();
    const std::string url = c.tls ? peer.HttpsUrl("localhost") : peer.Url();
    auto start = Clock::now();
    // With a 1-second timeout, the whole request must fail with kSocketTimedOut in well under 10
    // seconds.
    EXPECT_EQ(http.RequestUrl(url.c_str(), nullptr, nullptr, &head, 1, 0, nullptr), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10);
    EXPECT_EQ(head.status, kSocketTimedOut);
  }
}

TEST(HttpTimeout, BodyThatStopsIsNotSuccess) {
  // A body without a length ends only at close. When the peer stalls instead, the result is a
  // timeout, not success, yet the bytes already received stay in the tap.
  Exchange ex = RunExchange("HTTP/1.0 200 OK\r\n\r\npart of a body", {.timeout = 1, .stallAfter = true});
  EXPECT_EQ(ex.result, 0);
  EXPECT_EQ(ex.status, kSocketTimedOut);
  EXPECT_EQ(ex.body, "part of a body");
}

TEST(HttpTimeout, CompleteChunkedBodyDoesNotWaitForClose) {
  // A server that keeps the connection open after the last chunk.
  Exchange ex = RunExchange(kChunked, {.timeout = 30, .stallAfter = true});
  // Success within 10 s of a 30 s timeout means the client stopped at the terminal chunk and the
  // empty trailer line instead of waiting for the close.
  EXPECT_EQ(ex.result, 1);
  EXPECT_EQ(ex.status, 200);
  EXPECT_LT(ex.seconds, 10);
}

TEST(HttpTls, RequestOverTls) {
  TestCa ca("Orbisk https CA");
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {"127.0.0.1"});
  std::string request;
  ScriptedPeer peer(
      [&](PeerConn& c) {
        request = c.ReadRequest();
        c.Write(kChunked);
      },
      1, ctx.get());
  HttpConnection http;
  http.Transport().SetTlsOptions({true, ca.PemFile()});
  ResponseHead head;
  head.Clear();
  Collector collector{&head, {}};
  http.SetBlockTap(&Collector::Tap, &collector);
  const std::string url = peer.HttpsUrl("localhost", "/x");
  // The caller's host line replaces the client's own, as the exact request below shows, and the
  // peer sees "localhost" as the server name.
  EXPECT_EQ(http.RequestUrl(url.c_str(), nullptr, "host: localhost\n", &head, 10, 0, nullptr), 1);
  peer.Join();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(collector.body, "hello world0123456789");
  EXPECT_EQ(request, "GET /x HTTP/1.1\r\nhost: localhost\r\n\r\n");
  EXPECT_EQ(peer.LastServerName(), "localhost");
}

std::string ReadFile(const std::string& path) {
  // Read in binary mode, so the saved bytes are compared unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HttpSave, BodyGoesToTheSaveFile) {
  struct Case {
    const char* name;
    std::string response;
    int saveOnError;
    bool saved;
    std::string content;
  };
  const Case kCases[] = {
      {"200", "HTTP/1.0 200 OK\r\n\r\nplain body", 0, true, "plain body"},
      {"200 chunked", kChunked, 0, true, "hello world0123456789"},
      {"404", "HTTP/1.0 404 No\r\n\r\n<Error/>", 0, false, ""},
      {"404 saved on error", "HTTP/1.0 404 No\r\n\r\n<Error/>", 1, true, "<Error/>"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pid and case number keep each path distinct, and the missing "deeper" directories must
    // be created by the client.
    const std::string path =
        PrivateTempPath("save" + std::to_string(::getpid()) + "/" + std::to_string(n++) + "/deeper/body.bin");
    ScriptedPeer peer([&](PeerConn& conn) {
      conn.ReadRequest();
      conn.Write(c.response);
    });
    HttpConnection http;
    // With saveOnError 0, a 404 body is not written to the file; with 1, it is.
    http.saveOnError = c.saveOnError;
    ResponseHead head;
    head.Clear();
    (void)http.RequestUrl(peer.Url().c_str(), path.c_str(), nullptr, &head, 10, 0, nullptr);
    struct stat st;
    // The file's existence must match the case. A saved file has mode 0600.
    ASSERT_EQ(::stat(path.c_str(), &st) == 0, c.saved);
    if (c.saved) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(ReadFile(path), c.content);
    }
  }
}

}  // namespace
