// The line buffer between a byte source (a socket) and its readers.
#pragma once

#include <cstdint>

struct LineBuffer;

// Places up to size bytes at start; returns their number, or 0 or less
// at the end of the stream or on a failure.
using LineBufferFill = int (*)(LineBuffer* buf, void* fillData);
// Sees every received block (cur, left) before any byte of it is consumed.
using LineBufferTap = void (*)(LineBuffer* buf);

struct LineBuffer {
  char ch;           // the byte taken last; a blank after the end
  char* start;       // receive area, size bytes
  char* cur;         // next unread byte of the receive area
  char* lineStart;   // line area, size bytes
  char* lineCur;     // next free byte of the line area
  int32_t left;      // unread bytes of the current block
  int32_t size;
  int saveFd;        // receives a copy of every block; -1 for none
  bool eof;          // the source ended or failed: no further fill
  bool timedOut;     // set by the fill callback: no further fill
  void* fillData;
  LineBufferFill fill;
  int32_t totalIn;   // bytes received since the last reset
  LineBufferTap tap;
  void* userData;    // for the tap

  static LineBuffer* Create();
  static void Destroy(LineBuffer* buf);
  // Forgets the stream and the save file; the callbacks stay.
  void Reset();
  // 1 with the next byte in ch, 0 at the end.
  int GetChar();
  // 1 with a NUL-terminated line at lineStart (LF ends it, CR is dropped), 0 when
  // the stream ends first. A line longer than size - 1 bytes comes back in
  // pieces of that size.
  int ReadLine();
  // Makes the whole current block unread again.
  void Rewind();
  // Offers the unread rest of the current block to the tap and the save file.
  void PassOn();
  // Takes bytes until the end of the stream, passing every block on.
  void Drain();
  void SetSaveFile(int fd);
  void CloseSaveFile();
};

inline constexpr int32_t kLineBufferSize = 16384;
