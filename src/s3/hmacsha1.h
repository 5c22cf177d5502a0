// SHA-1, HMAC-SHA1 and Base64: the primitives of the S3 request signature,
// and the digest that names stored content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kSha1DigestSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;

// Streaming state. Plain data: copy it to fork a running digest.
struct Sha1Context {
  std::uint32_t h[5];
  std::uint64_t length;  // bytes hashed so far
  std::uint8_t block[kSha1BlockSize];
  std::size_t used;  // bytes waiting in block

  void Init();
  void Update(const void* data, std::size_t count);
  // Writes the digest and leaves the context initialised for the next message.
  void Final(std::uint8_t digest[kSha1DigestSize]);
};

void Sha1(const void* data, std::size_t count, std::uint8_t digest[kSha1DigestSize]);

// RFC 2104 over SHA-1. Writes the first min(outCapacity, 20) bytes of the MAC.
void HmacSha1(const void* key, std::size_t keyLength, const void* message, std::size_t messageLength,
              std::uint8_t* out, std::size_t outCapacity);

// Characters Base64Encode writes for length bytes, the terminating NUL included.
constexpr std::size_t Base64EncodedSize(std::size_t length) { return (length + 2) / 3 * 4 + 1; }

// RFC 4648 with padding and no line breaks. out must hold
// Base64EncodedSize(length) characters; it is NUL-terminated.
void Base64Encode(const void* data, std::size_t length, char* out);
std::string Base64Encode(const void* data, std::size_t length);

// The block function in use: the SHA extensions when the CPU has them,
// otherwise portable code. Tests and the benchmark force the portable path to
// compare both on the same machine.
bool Sha1HasShaExtensions();
void Sha1ForcePortable(bool portable);
