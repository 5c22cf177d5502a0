/*
 * Wraps calloc and free: blocks come back zeroed, a zero count is raised to one byte, and a
 * failure stops the program.
 */
#include "heapblock.h"

#include <cstdlib>

#include "orbassert.h"

void* AllocBlock(std::size_t count) {
  void* result = std::calloc(count ? count : 1, 1);
  ORB_ASSERT(result != nullptr, "result!=NULL");
  return result;
}

int FreeBlock(void* block) {
  std::free(block);
  return 1;
}
