#include "buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "orbassert.h"
#include "smalloc.h"

namespace {

// The save file is a debugging copy of the wire; a failed write must not
// disturb the request, so it only ends the copying.
void WriteSaveFile(LineBuffer* buf, const char* data, int32_t count) {
  while (count > 0 && buf->SaveFd != -1) {
    ssize_t n = ::write(buf->SaveFd, data, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    count -= static_cast<int32_t>(n);
  }
}

// Returns true when a new block is ready.
bool FillBlock(LineBuffer* buf) {
  buf->Cur = buf->BufStart;
  if (buf->Eof || buf->TimedOut || buf->Fill == nullptr) {
    buf->Eof = true;
    buf->Ch = ' ';
    return false;
  }
  int n = buf->Fill(buf, buf->FillData);
  if (n <= 0) {
    buf->Eof = true;
    buf->Ch = ' ';
    return false;
  }
  ORB_ASSERT(n <= buf->BufSize, "n<=BufSize");
  // The peer decides how long the stream runs; the count stops at its limit
  // rather than wrap into a negative total.
  buf->TotalIn = n > INT32_MAX - buf->TotalIn ? INT32_MAX : buf->TotalIn + n;
  buf->Left = n;
  BufPassOn(buf);
  return true;
}

}  // namespace

LineBuffer* BufCreate() {
  auto* buf = static_cast<LineBuffer*>(SMalloc(sizeof(LineBuffer)));
  buf->BufSize = kLineBufferSize;
  buf->BufStart = static_cast<char*>(SMalloc(kLineBufferSize));
  buf->LineStart = static_cast<char*>(SMalloc(kLineBufferSize));
  buf->Fill = nullptr;
  buf->FillData = nullptr;
  buf->Tap = nullptr;
  buf->UserData = nullptr;
  buf->SaveFd = -1;
  BufReset(buf);
  return buf;
}

void BufDestroy(LineBuffer* buf) {
  if (buf == nullptr) return;
  SFree(buf->BufStart);
  SFree(buf->LineStart);
  SFree(buf);
}

void BufReset(LineBuffer* buf) {
  buf->Cur = buf->BufStart;
  buf->LineCur = buf->LineStart;
  buf->Left = 0;
  buf->SaveFd = -1;
  buf->Eof = false;
  buf->TimedOut = false;
  buf->TotalIn = 0;
  buf->Ch = 0;
  buf->BufStart[0] = '\0';
  buf->LineStart[0] = '\0';
}

int BufGetChar(LineBuffer* buf) {
  if (buf->Left <= 0 && !FillBlock(buf)) return 0;
  buf->Ch = *buf->Cur++;
  --buf->Left;
  return 1;
}

int BufReadLine(LineBuffer* buf) {
  for (int32_t i = 0; i < buf->BufSize - 1; ++i) {
    if (!BufGetChar(buf)) {
      // A partial line is not a line: the header reader must not take a cut
      // "Content-Length: 12" for "Content-Length: 1".
      *buf->LineCur = '\0';
      buf->LineCur = buf->LineStart;
      return 0;
    }
    if (buf->Ch == '\n') break;
    if (buf->Ch == '\r') continue;
    *buf->LineCur++ = buf->Ch;
  }
  *buf->LineCur = '\0';
  buf->LineCur = buf->LineStart;
  return 1;
}

void BufRewind(LineBuffer* buf) {
  buf->Left += static_cast<int32_t>(buf->Cur - buf->BufStart);
  buf->Cur = buf->BufStart;
  buf->LineCur = buf->LineStart;
}

void BufPassOn(LineBuffer* buf) {
  if (buf->Left <= 0) return;
  if (buf->Tap) buf->Tap(buf);
  if (buf->SaveFd != -1) WriteSaveFile(buf, buf->Cur, buf->Left);
}

void BufDrain(LineBuffer* buf) {
  // Whole blocks at a time: each fill has already passed its block on.
  while (buf->Left > 0 || FillBlock(buf)) {
    buf->Ch = buf->Cur[buf->Left - 1];
    buf->Cur += buf->Left;
    buf->Left = 0;
  }
}

void BufSetSaveFile(LineBuffer* buf, int fd) { buf->SaveFd = fd; }

void BufCloseSaveFile(LineBuffer* buf) {
  if (buf->SaveFd != -1) ::close(buf->SaveFd);
  buf->SaveFd = -1;
}
