// The string hash of the pool and of the scrambled-picture container.
#pragma once

#include <cstddef>
#include <cstdint>

// 256 distinct signed 16-bit values widened to 32 bits. Fixed for good: the
// scrambled-picture container derives its layout from StringHash, so a change
// would make every stored container unreadable.
extern const int32_t kStringHashTable[256];

// h = seed; for each byte c: h = ((h >> 15) + (h << 1)) ^ T[c], unsigned
// 32-bit with a logical shift. A null name stops the program ("name").
uint32_t StringHash(const char* name, uint32_t seed);
// The same over bytes that may hold NUL.
uint32_t StringHashBytes(const void* bytes, std::size_t count, uint32_t seed);
