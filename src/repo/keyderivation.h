// The digest that turns a passphrase into a cipher key, and the small block
// cipher it finishes with. Neither is a published algorithm; the stored
// repositories fix every bit of them, so nothing here may change.
#pragma once

#include <cstddef>
#include <cstdint>

struct DigestContext {
  std::int32_t digestIndex;  // 0..255
  std::uint8_t digest[256];
  std::int32_t keyIndex;  // 0..7
  std::uint32_t key[4];   // K0..K3; byte i of the key is byte i % 4 of key[i / 4], low byte first

  void Init();
  void Update(const void* data, std::size_t count);
  // Writes min(outLength, 256) bytes.
  void Final(std::uint8_t* out, std::size_t outLength);
};
void KeyDigest(const void* data, std::size_t count, std::uint8_t* out, std::size_t outLength);
// The cipher key of keyLength bytes for a passphrase: KeyDigest over its bytes,
// with no terminator, salt or iteration count.
void DeriveKey(std::uint8_t* key, std::size_t keyLength, const void* passphrase, std::size_t length);

struct MixCipher {
  bool encrypt;
  std::int32_t rounds;  // 4..16
  std::uint32_t subkeys[16][2];

  // key is 16 bytes; roundCount is clamped to 4..16.
  void Init(const std::uint8_t key[16], std::int32_t roundCount, bool encrypting);
  // One 16-byte block in place.
  void EncryptBlock(std::uint8_t block[16]) const;
};

void Mix128(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d);
