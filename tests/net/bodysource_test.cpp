#include "bodysource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "httpconnection.h"
#include "support_peer.h"
#include "tempdir.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = PrivateTempPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// One whole pass, in pieces of the given size.
int Drain(BodySource& source, size_t piece, std::string* out) {
  out->clear();
  if (int st = source.Rewind(); st != 0) return st;
  std::string area(piece, '\0');
  for (;;) {
    const long n = source.Read(area.data(), piece);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return 0;
    out->append(area.data(), static_cast<size_t>(n));
  }
}

// A memory source that fails once failAt bytes have gone, or ends early.
class FailingSource final : public BodySource {
 public:
  FailingSource(const std::string& bytes, size_t failAt, bool endEarly)
      : bytes_(bytes), failAt_(failAt), endEarly_(endEarly) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
  int Rewind() override {
    at_ = 0;
    return 0;
  }
  long Read(void* area, size_t size) override {
    if (at_ >= failAt_) return endEarly_ ? 0 : -77;
    const size_t n = std::min(size, failAt_ - at_);
    std::memcpy(area, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
  size_t failAt_;
  bool endEarly_;
  size_t at_ = 0;
};

TEST(FileSource, EveryPassGivesTheFileAsOpened) {
  const std::string bytes = Pattern(700 * 1024 + 3);
  const std::string path = WriteTemp("source.bin", bytes);
  FileSource source;
  ASSERT_EQ(source.Open(path.c_str()), 0);
  EXPECT_EQ(source.Length(), static_cast<std::int64_t>(bytes.size()));
  std::string out;
  for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{333}}) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(Drain(source, piece, &out), 0);
    EXPECT_EQ(out, bytes);
  }
  // Grown since: the pass still ends at the length the request announced.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  ASSERT_EQ(Drain(source, 4096, &out), 0);
  EXPECT_EQ(out, bytes);
  // Shrunk since: the bytes announced are not there, and the pass fails.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  EXPECT_EQ(Drain(source, 4096, &out), kStatusBodySource);
}

TEST(FileSource, OnlyRegularFilesOpen) {
  FileSource source;
  EXPECT_EQ(source.Open(PrivateTempDir().c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(source.Open(PrivateTempPath("no-such-file").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(source.Open("/dev/null"), -1);
}

// The request as the peer read it, and the client's result.
struct SentRequest {
  int result = 0;
  int status = 0;
  std::string received;
};

SentRequest Put(BodySource& source) {
  SentRequest sent;
  ScriptedPeer peer([&](PeerConn& c) {
    sent.received = c.ReadRequest();
    c.Write("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  HttpConnection http;
  http.method = "PUT";
  http.bodySource = &source;
  ResponseHead head;
  head.Clear();
  const std::string headers = "content-length: " + std::to_string(source.Length()) + "\n";
  sent.result = http.RequestUrl(peer.Url("/obj").c_str(), nullptr, headers.c_str(), &head, 10, 0, nullptr);
  sent.status = head.status;
  peer.Join();
  return sent;
}

TEST(HttpBodySource, BodyIsSentInPiecesFromItsFirstByte) {
  // Several pieces, and a length that is no multiple of one.
  const std::string bytes = Pattern(3 * kBodyPieceSize + 17);
  MemorySource source(bytes.data(), bytes.size());
  // A source read before (for a digest) is sent from its start all the same.
  std::string ignored;
  ASSERT_EQ(Drain(source, 1000, &ignored), 0);
  const SentRequest sent = Put(source);
  EXPECT_EQ(sent.result, 1);
  EXPECT_EQ(sent.status, 200);
  const std::size_t end = sent.received.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = sent.received.substr(0, end + 4);
  EXPECT_EQ(head.rfind("PUT /obj HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\ncontent-length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head;
  ASSERT_EQ(sent.received.size(), head.size() + bytes.size());
  EXPECT_TRUE(sent.received.substr(head.size()) == bytes);
}

TEST(HttpBodySource, FailingSourceCutsTheRequestShort) {
  const std::string bytes = Pattern(2 * kBodyPieceSize);
  struct Case {
    const char* name;
    bool endEarly;
    int status;
  };
  const Case kCases[] = {
      {"read fails", false, -77},
      {"ends before its length", true, kStatusBodySource},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FailingSource source(bytes, kBodyPieceSize + 5, c.endEarly);
    const SentRequest sent = Put(source);
    EXPECT_EQ(sent.result, 0);
    EXPECT_EQ(sent.status, c.status);
    // The server never sees the announced length: it stores nothing.
    EXPECT_LT(sent.received.size(), bytes.size());
  }
}

}  // namespace
