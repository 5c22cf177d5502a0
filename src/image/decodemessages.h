// Messages of one decode: the libjpeg error manager and the readers share it.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

// libjpeg must never get control back after a fatal error, so while libjpeg
// code runs `jump` points at a setjmp buffer and an error leaves by longjmp.
// The readers run with `jump` null: an error is counted and the reader
// returns, which keeps C++ destructors out of the way of longjmp.
struct DecodeMessages {
  jpeg_error_mgr pub;  // msg_code and num_warnings are the code and warning count
  int errors = 0;
  std::jmp_buf* jump = nullptr;
  const char* name = nullptr;  // the path, for message text

  // Sets up the error manager; the returned pointer goes into cinfo.err.
  jpeg_error_mgr* Init(const char* path);

  // Errors count one warning and one error; with `jump` set they do not return.
  void RaiseError(int code, int p1 = 0, int p2 = 0);
  void RaiseWarning(int code, int p1 = 0, int p2 = 0);
  void RaiseTrace(int code, int p1 = 0, int p2 = 0);

  bool AnyProblem() const { return pub.num_warnings > 0 || errors > 0; }
  // The JPEG path tolerates a few warnings (a truncated file gives one).
  bool TooManyProblems() const { return pub.num_warnings > 5 || errors > 0; }
};

// The last problem as a sentence with its numbers filled in: libjpeg's own
// text for its codes, ours for the rest.
std::string ProblemText(const DecodeMessages& m);

inline DecodeMessages& MessagesOf(j_common_ptr cinfo) {
  return *reinterpret_cast<DecodeMessages*>(cinfo->err);
}
