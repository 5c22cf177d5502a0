#include "linebuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "orbassert.h"
#include "heapblock.h"

namespace {

// The save file is a debugging copy of the wire; a failed write must not
// disturb the request, so it only ends the copying.
void WriteSaveFile(LineBuffer* buf, const char* data, int32_t count) {
  while (count > 0 && buf->saveFd != -1) {
    ssize_t n = ::write(buf->saveFd, data, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    count -= static_cast<int32_t>(n);
  }
}

// Returns true when a new block is ready.
bool FillBlock(LineBuffer* buf) {
  buf->cur = buf->start;
  if (buf->eof || buf->timedOut || buf->fill == nullptr) {
    buf->eof = true;
    buf->ch = ' ';
    return false;
  }
  int n = buf->fill(buf, buf->fillData);
  if (n <= 0) {
    buf->eof = true;
    buf->ch = ' ';
    return false;
  }
  ORB_ASSERT(n <= buf->size, "n<=BufSize");
  // The peer decides how long the stream runs; the count stops at its limit
  // rather than wrap into a negative total.
  buf->totalIn = n > INT32_MAX - buf->totalIn ? INT32_MAX : buf->totalIn + n;
  buf->left = n;
  buf->PassOn();
  return true;
}

}  // namespace

LineBuffer* LineBuffer::Create() {
  auto* buf = static_cast<LineBuffer*>(AllocBlock(sizeof(LineBuffer)));
  buf->size = kLineBufferSize;
  buf->start = static_cast<char*>(AllocBlock(kLineBufferSize));
  buf->lineStart = static_cast<char*>(AllocBlock(kLineBufferSize));
  buf->fill = nullptr;
  buf->fillData = nullptr;
  buf->tap = nullptr;
  buf->userData = nullptr;
  buf->saveFd = -1;
  buf->Reset();
  return buf;
}

void LineBuffer::Destroy(LineBuffer* buf) {
  if (buf == nullptr) return;
  FreeBlock(buf->start);
  FreeBlock(buf->lineStart);
  FreeBlock(buf);
}

void LineBuffer::Reset() {
  cur = start;
  lineCur = lineStart;
  left = 0;
  saveFd = -1;
  eof = false;
  timedOut = false;
  totalIn = 0;
  ch = 0;
  start[0] = '\0';
  lineStart[0] = '\0';
}

int LineBuffer::GetChar() {
  if (left <= 0 && !FillBlock(this)) return 0;
  ch = *cur++;
  --left;
  return 1;
}

int LineBuffer::ReadLine() {
  for (int32_t i = 0; i < size - 1; ++i) {
    if (!GetChar()) {
      // A partial line is not a line: the header reader must not take a cut
      // "Content-Length: 12" for "Content-Length: 1".
      *lineCur = '\0';
      lineCur = lineStart;
      return 0;
    }
    if (ch == '\n') break;
    if (ch == '\r') continue;
    *lineCur++ = ch;
  }
  *lineCur = '\0';
  lineCur = lineStart;
  return 1;
}

void LineBuffer::Rewind() {
  left += static_cast<int32_t>(cur - start);
  cur = start;
  lineCur = lineStart;
}

void LineBuffer::PassOn() {
  if (left <= 0) return;
  if (tap) tap(this);
  if (saveFd != -1) WriteSaveFile(this, cur, left);
}

void LineBuffer::Drain() {
  // Whole blocks at a time: each fill has already passed its block on.
  while (left > 0 || FillBlock(this)) {
    ch = cur[left - 1];
    cur += left;
    left = 0;
  }
}

void LineBuffer::SetSaveFile(int fd) { saveFd = fd; }

void LineBuffer::CloseSaveFile() {
  if (saveFd != -1) ::close(saveFd);
  saveFd = -1;
}
