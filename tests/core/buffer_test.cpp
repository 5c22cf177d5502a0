/*
 * Drives LineBuffer through a scripted source: each test queues blocks in a BlockSource, the
 * fixture installs its static Fill and Tap, and the assertions read back lines, characters, tap
 * output and counters. Cases that share one fixture reset the buffer and the source between runs.
 * The last two tests check SMalloc and SFree on their own.
 */
#include "buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "smalloc.h"
#include "tempdir.h"

namespace {

// A byte source that hands out the given blocks one per fill, then the end.
struct BlockSource {
  std::vector<std::string> blocks;
  size_t next = 0;
  // Counts every call, including those that find the queue empty, so a test can show that no fill
  // came after the end.
  int fills = 0;
  bool timeOutAtEnd = false;
  std::string tapped;
  std::vector<int32_t> tapSizes;

  // Copies the next block to the buffer start and returns its length, or returns 0 once the queue
  // is empty, first marking a timeout if asked. Each block must fit the buffer; the largest queued
  // here is 16384 bytes.
  static int Fill(LineBuffer* buf, void* data) {
    auto* src = static_cast<BlockSource*>(data);
    ++src->fills;
    if (src->next == src->blocks.size()) {
      if (src->timeOutAtEnd) buf->TimedOut = true;
      return 0;
    }
    const std::string& b = src->blocks[src->next++];
    std::memcpy(buf->BufStart, b.data(), b.size());
    return static_cast<int>(b.size());
  }
  // Gets the source through UserData, not FillData, and appends the Left unread bytes starting at
  // Cur.
  static void Tap(LineBuffer* buf) {
    auto* src = static_cast<BlockSource*>(buf->UserData);
    src->tapped.append(buf->Cur, buf->Left);
    src->tapSizes.push_back(buf->Left);
  }
};

class LineBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_ = BufCreate();
    buf_->Fill = &BlockSource::Fill;
    buf_->FillData = &src_;
    buf_->Tap = &BlockSource::Tap;
    // Both callbacks reach src_; the cases assign to src_ instead of replacing it, so these
    // pointers stay valid.
    buf_->UserData = &src_;
  }
  void TearDown() override { BufDestroy(buf_); }

  // Every line the buffer gives, then "<end>".
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    while (BufReadLine(buf_)) lines.emplace_back(buf_->LineStart);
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
    // The previous case left the end flag set and the queue spent; without the reset and a fresh
    // source every later case would yield only "<end>".
    BufReset(buf_);
    src_ = BlockSource();
    src_.blocks = c.blocks;
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(LineBufferTest, LongLineComesBackInPieces) {
  std::string line(20000, 'x');
  line[16382] = 'y';  // last byte of the first piece
  src_.blocks = {line.substr(0, 16384), line.substr(16384) + "\n"};
  // First piece: 16383 bytes ending in the y at index 16382. Second: byte 16383 of the first block
  // plus the 3616 bytes before the LF, 3617 in all.
  ASSERT_EQ(BufReadLine(buf_), 1);
  EXPECT_EQ(std::strlen(buf_->LineStart), 16383u);
  EXPECT_EQ(buf_->LineStart[16382], 'y');
  ASSERT_EQ(BufReadLine(buf_), 1);
  EXPECT_EQ(std::string(buf_->LineStart), std::string(20000 - 16383, 'x'));
  EXPECT_EQ(BufReadLine(buf_), 0);
}

TEST_F(LineBufferTest, PassOnOffersExactlyTheBody) {
  src_.blocks = {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nBODY1", "BODY2"};
  // Stops at the empty line that ends the headers, leaving BODY1 unread.
  while (BufReadLine(buf_) && buf_->LineStart[0] != '\0') {
  }
  ASSERT_EQ(src_.tapped, "HTTP/1.0 200 OK\r\nA: b\r\n\r\nBODY1");  // the tap saw the whole block
  src_.tapped.clear();
  // PassOn shows the tap only the unread rest of the current block.
  BufPassOn(buf_);
  EXPECT_EQ(src_.tapped, "BODY1");
  BufDrain(buf_);
  EXPECT_EQ(src_.tapped, "BODY1BODY2");
  // 17 bytes of status line, 6 of header, 2 of empty line and 5 for each body block.
  EXPECT_EQ(buf_->TotalIn, 35);
}

TEST_F(LineBufferTest, RewindReadsTheBlockAgain) {
  src_.blocks = {"first\n", "second\nthird\n"};
  ASSERT_EQ(BufReadLine(buf_), 1);
  ASSERT_EQ(BufReadLine(buf_), 1);
  EXPECT_STREQ(buf_->LineStart, "second");
  BufRewind(buf_);
  // Rewind restores the whole current block: 7 bytes of second and 6 of third.
  EXPECT_EQ(buf_->Left, 13);
  ASSERT_EQ(BufReadLine(buf_), 1);
  EXPECT_STREQ(buf_->LineStart, "second");  // not "first": earlier blocks stay consumed
  ASSERT_EQ(BufReadLine(buf_), 1);
  EXPECT_STREQ(buf_->LineStart, "third");
}

TEST_F(LineBufferTest, NoFillAfterTheEnd) {
  src_.blocks = {"ab"};
  EXPECT_EQ(BufGetChar(buf_), 1);
  EXPECT_EQ(buf_->Ch, 'a');
  EXPECT_EQ(BufGetChar(buf_), 1);
  EXPECT_EQ(BufGetChar(buf_), 0);
  // At the end Ch holds a space, not the last byte read.
  EXPECT_EQ(buf_->Ch, ' ');
  EXPECT_TRUE(buf_->Eof);
  int fills = src_.fills;
  // Past the end, GetChar, ReadLine and Drain must not call Fill again.
  EXPECT_EQ(BufGetChar(buf_), 0);
  EXPECT_EQ(BufReadLine(buf_), 0);
  BufDrain(buf_);
  EXPECT_EQ(src_.fills, fills);
}

TEST_F(LineBufferTest, TimeoutStopsFilling) {
  src_.blocks = {"x"};
  src_.timeOutAtEnd = true;
  BufDrain(buf_);
  EXPECT_TRUE(buf_->TimedOut);
  int fills = src_.fills;
  // The second fill returned 0 and set the timeout flag; no third fill may follow.
  EXPECT_EQ(BufGetChar(buf_), 0);
  EXPECT_EQ(src_.fills, fills);
  // A reset clears the flags; the callbacks stay.
  BufReset(buf_);
  EXPECT_FALSE(buf_->TimedOut);
  EXPECT_FALSE(buf_->Eof);
  EXPECT_EQ(buf_->TotalIn, 0);
  EXPECT_EQ(buf_->Fill, &BlockSource::Fill);
}

TEST(LineBuffer, ReceivedCountStopsAtItsLimit) {
  // A peer that never stops sending: 2 GiB and a little more, whole blocks
  // (their content does not matter, so the fill copies nothing).
  struct Endless {
    // Starts above 2^31, so the lengths reported pass INT32_MAX; Fill reports BufSize each time
    // and never writes the buffer.
    int64_t left = (int64_t{1} << 31) + 3 * kLineBufferSize;
    static int Fill(LineBuffer* buf, void* data) {
      auto* self = static_cast<Endless*>(data);
      if (self->left <= 0) return 0;
      self->left -= buf->BufSize;
      return buf->BufSize;
    }
  } endless;
  LineBuffer* buf = BufCreate();
  buf->Fill = &Endless::Fill;
  buf->FillData = &endless;
  BufDrain(buf);
  // The count stays at INT32_MAX once the bytes received pass it.
  EXPECT_EQ(buf->TotalIn, INT32_MAX);
  BufDestroy(buf);
}

TEST_F(LineBufferTest, SaveFileGetsEveryBlock) {
  std::string path = PrivateTempPath("linebuffer-save.txt");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  src_.blocks = {"line1\n", "line2\n"};
  // Drain must put both blocks in fd; CloseSaveFile sets SaveFd to -1, and the test never closes
  // fd itself.
  BufSetSaveFile(buf_, fd);
  BufDrain(buf_);
  BufCloseSaveFile(buf_);
  EXPECT_EQ(buf_->SaveFd, -1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  ::unlink(path.c_str());
  EXPECT_EQ(std::string(text, n), "line1\nline2\n");
}

TEST(SMalloc, ZeroFilled) {
  auto* p = static_cast<unsigned char*>(SMalloc(4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_NE(SFree(p), 0);
  // Even a zero-byte request must return a pointer that SFree takes.
  void* empty = SMalloc(0);
  EXPECT_NE(empty, nullptr);
  SFree(empty);
}

TEST(SMallocDeathTest, RefusedAllocationStops) {
  // Under AddressSanitizer the allocator itself stops first.
  EXPECT_DEATH(SMalloc(SIZE_MAX / 2), "result!=NULL|allocation-size-too-big");
}

}  // namespace
