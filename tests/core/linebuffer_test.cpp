/*
 * Exercises LineBuffer's member interface with a scripted source: Create and Destroy bracket each
 * fixture, a BlockSource hands out queued blocks through fill and shows the tap what it sees, and
 * the tests check lines, single characters, tap output, counters and the save file. The last two
 * tests check AllocBlock and FreeBlock alone.
 */
#include "linebuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "heapblock.h"
#include "tempdir.h"

namespace {

// A byte source that hands out the given blocks one per fill, then the end.
struct BlockSource {
  std::vector<std::string> blocks;
  size_t next = 0;
  // Every call is counted, empty-queue calls too, so a test can prove the buffer stopped filling.
  int fills = 0;
  bool timeOutAtEnd = false;
  std::string tapped;
  std::vector<int32_t> tapSizes;

  // Copies the next queued block to start and returns its size, or 0 when none remain, setting
  // timedOut first if timeOutAtEnd asks. A block larger than the buffer would overrun it; the
  // largest here is 16384 bytes.
  static int Fill(LineBuffer* buf, void* data) {
    auto* src = static_cast<BlockSource*>(data);
    ++src->fills;
    if (src->next == src->blocks.size()) {
      if (src->timeOutAtEnd) buf->timedOut = true;
      return 0;
    }
    const std::string& b = src->blocks[src->next++];
    std::memcpy(buf->start, b.data(), b.size());
    return static_cast<int>(b.size());
  }
  // Finds the source through userData and appends the left bytes waiting at cur.
  static void Tap(LineBuffer* buf) {
    auto* src = static_cast<BlockSource*>(buf->userData);
    src->tapped.append(buf->cur, buf->left);
    src->tapSizes.push_back(buf->left);
  }
};

class LineBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_ = LineBuffer::Create();
    buf_->fill = &BlockSource::Fill;
    buf_->fillData = &src_;
    buf_->tap = &BlockSource::Tap;
    // fillData and userData both point at src_; cases assign to it in place, so neither pointer
    // goes stale.
    buf_->userData = &src_;
  }
  void TearDown() override { LineBuffer::Destroy(buf_); }

  // Every line the buffer gives, then "<end>".
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    while (buf_->ReadLine()) lines.emplace_back(buf_->lineStart);
    lines.emplace_back("<end>");
    return lines;
  }

  BlockSource src_;
  LineBuffer* buf_ = nullptr;
};

TEST_F(LineBufferTest, LineEndings) {
  struct Case { std::vector<std::string> blocks; std::vector<std::string> lines; };
  const Case cases[] = {
      {{"abc\r\n"}, {"abc", "<end>"}},
      {{"abc\n"}, {"abc", "<end>"}},
      {{"a\rb\n"}, {"ab", "<end>"}},
      {{"\r\n\n"}, {"", "", "<end>"}},
      {{"ab", "c\r", "\nd\n"}, {"abc", "d", "<end>"}},  // split across blocks
      {{"partial"}, {"<end>"}},                        // no LF: not a line
      {{"one\ntwo"}, {"one", "<end>"}},
      {{}, {"<end>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks.empty() ? "(empty)" : c.blocks[0]);
    // Without Reset and a new source, the end flag and spent queue from the previous case would
    // leave every later case with only "<end>".
    buf_->Reset();
    src_ = BlockSource();
    src_.blocks = c.blocks;
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(LineBufferTest, LongLineComesBackInPieces) {
  std::string line(20000, 'x');
  line[16382] = 'y';  // last byte of the first piece
  src_.blocks = {line.substr(0, 16384), line.substr(16384) + "\n"};
  // Pieces are at most 16383 bytes: the first ends with the y at index 16382; the second holds
  // byte 16383 of block one and 3616 bytes from block two, 3617 together.
  ASSERT_EQ(buf_->ReadLine(), 1);
  EXPECT_EQ(std::strlen(buf_->lineStart), 16383u);
  EXPECT_EQ(buf_->lineStart[16382], 'y');
  ASSERT_EQ(buf_->ReadLine(), 1);
  EXPECT_EQ(std::string(buf_->lineStart), std::string(20000 - 16383, 'x'));
  EXPECT_EQ(buf_->ReadLine(), 0);
}

TEST_F(LineBufferTest, PassOnOffersExactlyTheBody) {
  src_.blocks = {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nBODY1", "BODY2"};
  // Reads header lines until the empty one; BODY1 is still unread in the buffer.
  while (buf_->ReadLine() && buf_->lineStart[0] != '\0') {
  }
  ASSERT_EQ(src_.tapped, "HTTP/1.0 200 OK\r\nA: b\r\n\r\nBODY1");  // the tap saw the whole block
  src_.tapped.clear();
  // Only what the header reads left unread reaches the tap, not the block again.
  buf_->PassOn();
  EXPECT_EQ(src_.tapped, "BODY1");
  buf_->Drain();
  EXPECT_EQ(src_.tapped, "BODY1BODY2");
  // 17 + 6 + 2 bytes of headers and blank line, plus 5 for each body block.
  EXPECT_EQ(buf_->totalIn, 35);
}

TEST_F(LineBufferTest, RewindReadsTheBlockAgain) {
  src_.blocks = {"first\n", "second\nthird\n"};
  ASSERT_EQ(buf_->ReadLine(), 1);
  ASSERT_EQ(buf_->ReadLine(), 1);
  EXPECT_STREQ(buf_->lineStart, "second");
  buf_->Rewind();
  // The whole second block again: "second\n" is 7 bytes, "third\n" 6.
  EXPECT_EQ(buf_->left, 13);
  ASSERT_EQ(buf_->ReadLine(), 1);
  EXPECT_STREQ(buf_->lineStart, "second");  // not "first": earlier blocks stay consumed
  ASSERT_EQ(buf_->ReadLine(), 1);
  EXPECT_STREQ(buf_->lineStart, "third");
}

TEST_F(LineBufferTest, NoFillAfterTheEnd) {
  src_.blocks = {"ab"};
  EXPECT_EQ(buf_->GetChar(), 1);
  EXPECT_EQ(buf_->ch, 'a');
  EXPECT_EQ(buf_->GetChar(), 1);
  EXPECT_EQ(buf_->GetChar(), 0);
  // Once the bytes run out ch is a space rather than the last byte read.
  EXPECT_EQ(buf_->ch, ' ');
  EXPECT_TRUE(buf_->eof);
  int fills = src_.fills;
  // After the end flag no call, not even Drain, may ask the source for more.
  EXPECT_EQ(buf_->GetChar(), 0);
  EXPECT_EQ(buf_->ReadLine(), 0);
  buf_->Drain();
  EXPECT_EQ(src_.fills, fills);
}

TEST_F(LineBufferTest, TimeoutStopsFilling) {
  src_.blocks = {"x"};
  src_.timeOutAtEnd = true;
  buf_->Drain();
  EXPECT_TRUE(buf_->timedOut);
  int fills = src_.fills;
  // Drain saw the timeout on its second fill; GetChar must not try a third.
  EXPECT_EQ(buf_->GetChar(), 0);
  EXPECT_EQ(src_.fills, fills);
  // A reset clears the flags; the callbacks stay.
  buf_->Reset();
  EXPECT_FALSE(buf_->timedOut);
  EXPECT_FALSE(buf_->eof);
  EXPECT_EQ(buf_->totalIn, 0);
  EXPECT_EQ(buf_->fill, &BlockSource::Fill);
}

TEST(LineBuffer, ReceivedCountStopsAtItsLimit) {
  // A peer that never stops sending: 2 GiB and a little more, whole blocks
  // (their content does not matter, so the fill copies nothing).
  struct Endless {
    // More than 2^31 bytes in all, so the count must pass INT32_MAX; Fill only returns size and
    // writes nothing.
    int64_t left = (int64_t{1} << 31) + 3 * kLineBufferSize;
    static int Fill(LineBuffer* buf, void* data) {
      auto* self = static_cast<Endless*>(data);
      if (self->left <= 0) return 0;
      self->left -= buf->size;
      return buf->size;
    }
  } endless;
  LineBuffer* buf = LineBuffer::Create();
  buf->fill = &Endless::Fill;
  buf->fillData = &endless;
  buf->Drain();
  // The received count holds at INT32_MAX instead of going past it.
  EXPECT_EQ(buf->totalIn, INT32_MAX);
  LineBuffer::Destroy(buf);
}

TEST_F(LineBufferTest, SaveFileGetsEveryBlock) {
  std::string path = PrivateTempPath("linebuffer-save.txt");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  src_.blocks = {"line1\n", "line2\n"};
  // Drain writes both blocks to fd; CloseSaveFile leaves saveFd at -1, and the test does not close
  // fd itself.
  buf_->SetSaveFile(fd);
  buf_->Drain();
  buf_->CloseSaveFile();
  EXPECT_EQ(buf_->saveFd, -1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  ::unlink(path.c_str());
  EXPECT_EQ(std::string(text, n), "line1\nline2\n");
}

TEST(AllocBlock, ZeroFilled) {
  auto* p = static_cast<unsigned char*>(AllocBlock(4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_NE(FreeBlock(p), 0);
  // A zero-byte request still returns a pointer FreeBlock accepts.
  void* empty = AllocBlock(0);
  EXPECT_NE(empty, nullptr);
  FreeBlock(empty);
}

TEST(AllocBlockDeathTest, RefusedAllocationStops) {
  // Under AddressSanitizer the allocator itself stops first.
  EXPECT_DEATH(AllocBlock(SIZE_MAX / 2), "result!=NULL|allocation-size-too-big");
}

}  // namespace
