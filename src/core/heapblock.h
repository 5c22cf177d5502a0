// Zero-filled heap blocks that stop the program instead of returning null.
#pragma once

#include <cstddef>

// A zeroed block of count bytes (at least one byte, so that a count of 0 still
// gives a distinct block). Out of memory ends the program.
void* AllocBlock(std::size_t count);

// Gives the block back; non-zero when the heap took it (always, here).
int FreeBlock(void* block);
