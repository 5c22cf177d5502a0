// The line buffer between a byte source (a socket) and its readers.
#pragma once

#include <cstdint>

struct LineBuffer;

// Places up to BufSize bytes at BufStart; returns their number, or 0 or less
// at the end of the stream or on a failure.
using LineBufferFill = int (*)(LineBuffer* buf, void* fillData);
// Sees every received block (Cur, Left) before any byte of it is consumed.
using LineBufferTap = void (*)(LineBuffer* buf);

struct LineBuffer {
  char Ch;           // the byte taken last; a blank after the end
  char* BufStart;    // receive area, BufSize bytes
  char* Cur;         // next unread byte of the receive area
  char* LineStart;   // line area, BufSize bytes
  char* LineCur;     // next free byte of the line area
  int32_t Left;      // unread bytes of the current block
  int32_t BufSize;
  int SaveFd;        // receives a copy of every block; -1 for none
  bool Eof;          // the source ended or failed: no further fill
  bool TimedOut;     // set by the fill callback: no further fill
  void* FillData;
  LineBufferFill Fill;
  int32_t TotalIn;   // bytes received since the last reset
  LineBufferTap Tap;
  void* UserData;    // for the tap
};

inline constexpr int32_t kLineBufferSize = 16384;

LineBuffer* BufCreate();
void BufDestroy(LineBuffer* buf);
// Forgets the stream and the save file; the callbacks stay.
void BufReset(LineBuffer* buf);
// 1 with the next byte in Ch, 0 at the end.
int BufGetChar(LineBuffer* buf);
// 1 with a NUL-terminated line at LineStart (LF ends it, CR is dropped), 0 when
// the stream ends first. A line longer than BufSize - 1 bytes comes back in
// pieces of that size.
int BufReadLine(LineBuffer* buf);
// Makes the whole current block unread again.
void BufRewind(LineBuffer* buf);
// Offers the unread rest of the current block to the tap and the save file.
void BufPassOn(LineBuffer* buf);
// Takes bytes until the end of the stream, passing every block on.
void BufDrain(LineBuffer* buf);
void BufSetSaveFile(LineBuffer* buf, int fd);
void BufCloseSaveFile(LineBuffer* buf);
