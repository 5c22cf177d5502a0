// Assertions that stay on in release builds.
#pragma once

// Broken internal invariants stop the program, naming the condition as the
// owning code states it ("result!=NULL", "bits>0"), so that a report from the
// field points at one line. Unlike assert(), NDEBUG does not remove them.
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

#define ORB_ASSERT(cond, text)                           \
  do {                                                   \
    if (!(cond)) AssertionFailed(text, __FILE__, __LINE__); \
  } while (0)
