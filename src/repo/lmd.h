// The LMD digest that turns a passphrase into a cipher key, and the LBC block
// cipher it finishes with. Neither is a published algorithm; the stored
// repositories fix every bit of them, so nothing here may change.
#pragma once

#include <cstddef>
#include <cstdint>

struct TLMDContext {
  std::int32_t digestIndex;  // 0..255
  std::uint8_t digest[256];
  std::int32_t keyIndex;  // 0..7
  std::uint32_t key[4];   // K0..K3; byte i of the key is byte i % 4 of key[i / 4], low byte first
};

void InitLMD(TLMDContext& ctx);
void UpdateLMD(TLMDContext& ctx, const void* data, std::size_t count);
// Writes min(outLength, 256) bytes.
void FinalizeLMD(TLMDContext& ctx, std::uint8_t* out, std::size_t outLength);
void HashLMD(const void* data, std::size_t count, std::uint8_t* out, std::size_t outLength);
// The cipher key of keyLength bytes for a passphrase: HashLMD over its bytes,
// with no terminator, salt or iteration count.
void GenerateLMDKey(std::uint8_t* key, std::size_t keyLength, const void* passphrase, std::size_t length);

struct TLBCContext {
  bool encrypt;
  std::int32_t rounds;  // 4..16
  std::uint32_t subkeys[16][2];
};

// key is 16 bytes; rounds is clamped to 4..16.
void InitEncryptLBC(const std::uint8_t key[16], TLBCContext& ctx, std::int32_t rounds, bool encrypt);
// One 16-byte block in place.
void EncryptLBC(const TLBCContext& ctx, std::uint8_t block[16]);

void LbMix128(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d);
