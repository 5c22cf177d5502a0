/*
 * Turns a byte string into up to 256 bytes of key material. A context XORs each input byte into a
 * 256-byte digest seeded from a fixed table and, eight bytes at a time, into a 128-bit key that
 * Mix128 stirs. Final pads the key buffer to eight bytes, builds a MixCipher from the key words
 * and encrypts the digest block by block before copying it out. The context must go through Init,
 * any number of Update calls, then one Final; KeyDigest and DeriveKey do exactly that in one call.
 * MixCipher is a Feistel cipher over 16-byte blocks whose subkeys come from Mix256 over the key
 * and fixed salts.
 */
#include "keyderivation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The fractional part of pi in hexadecimal, two digits to a byte: the
// starting digest, so that even an empty passphrase spreads over all 256
// bytes.
const std::uint8_t kPiDigits[256] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E,
    0x03, 0x70, 0x73, 0x44, 0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0,
    0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89, 0x45, 0x28, 0x21, 0xE6,
    0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5,
    0xB5, 0x47, 0x09, 0x17, 0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B,
    0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC, 0x2F, 0xFD, 0x72, 0xDB,
    0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47,
    0xB3, 0x91, 0x6C, 0xF7, 0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16,
    0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69, 0xA4, 0x58, 0xFE, 0xA3,
    0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D,
    0xC2, 0x5A, 0x59, 0xB5, 0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13,
    0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0, 0xCA, 0x41, 0x79, 0x18,
    0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1,
    0xBD, 0x31, 0x4B, 0x27, 0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60,
    0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94, 0x57, 0x48, 0x98, 0x62,
    0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF,
    0x7C, 0x72, 0xE9, 0x93,
};

// Little-endian: bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Every step wraps modulo 2^32; each word is both read and rewritten, so the order of the eight
// lines fixes the result.
void Mix256(std::uint32_t w[8]) {
  std::uint32_t &a = w[0], &b = w[1], &c = w[2], &d = w[3], &e = w[4], &f = w[5], &g = w[6], &h = w[7];
  a ^= b << 11; d += a; b += c;
  b ^= c >> 2;  e += b; c += d;
  c ^= d << 8;  f += c; d += e;
  d ^= e >> 16; g += d; e += f;
  e ^= f << 10; h += e; f += g;
  f ^= g >> 4;  a += f; g += h;
  g ^= h << 8;  b += g; h += a;
  h ^= a >> 9;  c += h; a += b;
}

}  // namespace

void Mix128(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += d; d += a; a ^= a >> 7;
  b += a; a += b; b ^= b << 13;
  c += b; b += c; c ^= c >> 17;
  d += c; c += d; d ^= d << 9;
  a += d; d += a; a ^= a >> 3;
  b += a; a += b; b ^= b << 7;
  c += b; b += c; c ^= d >> 15;  // d, not c: the stored keys were made this way
  d += c; c += d; d ^= d << 11;
}

void DigestContext::Init() {
  digestIndex = 0;
  std::memcpy(digest, kPiDigits, sizeof digest);
  keyIndex = 0;
  std::fill(std::begin(key), std::end(key), 0x55555555u);
}

void DigestContext::Update(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = p[i];
    digest[digestIndex] ^= b;
    digestIndex = (digestIndex + 1) & 255;
    // Only eight bytes collect before a mix, so input bytes land only in key[0] and key[1];
    // keyIndex 5, for example, XORs into bits 8..15 of key[1].
    key[keyIndex / 4] ^= std::uint32_t{b} << (8 * (keyIndex % 4));
    if (++keyIndex == 8) {
      // The words go into Mix128 in reverse order (key[3] first) but come back in forward order;
      // swapping either side changes every derived key.
      std::uint32_t a = key[3], bb = key[2], c = key[1], d = key[0];
      for (int r = 0; r < 4; ++r) Mix128(a, bb, c, d);
      key[0] = a;
      key[1] = bb;
      key[2] = c;
      key[3] = d;
      keyIndex = 0;
    }
  }
}

void DigestContext::Final(std::uint8_t* out, std::size_t outLength) {
  static const std::uint8_t kClosing[8] = {0x01};
  // Pads with 8 - keyIndex bytes, so the key buffer always ends full and one more mix runs. When
  // keyIndex is 0 a whole block of eight closing bytes is added, not none.
  Update(kClosing, 8 - static_cast<std::size_t>(keyIndex));

  std::uint8_t keyBytes[16];
  for (int i = 0; i < 4; ++i) StoreLe32(keyBytes + 4 * i, key[i]);
  MixCipher cipher;
  // The cipher uses 8 rounds, so only subkeys 0..7 matter here.
  cipher.Init(keyBytes, 8, true);
  // 256 / 16 gives 16 blocks, each encrypted in place; the digest itself is overwritten, so Final
  // leaves the context spent.
  for (std::size_t off = 0; off < sizeof digest; off += 16) cipher.EncryptBlock(digest + off);
  std::memcpy(out, digest, std::min<std::size_t>(outLength, sizeof digest));
}

void KeyDigest(const void* data, std::size_t count, std::uint8_t* out, std::size_t outLength) {
  DigestContext ctx;
  ctx.Init();
  ctx.Update(data, count);
  ctx.Final(out, outLength);
}

void DeriveKey(std::uint8_t* key, std::size_t keyLength, const void* passphrase, std::size_t length) {
  KeyDigest(passphrase, length, key, keyLength);
}

void MixCipher::Init(const std::uint8_t key[16], std::int32_t roundCount, bool encrypting) {
  encrypt = encrypting;
  // Examples: 20 becomes 16 and 2 becomes 4, which keeps every subkey index used by EncryptBlock
  // inside subkeys[16].
  rounds = std::clamp(roundCount, 4, 16);
  const std::uint32_t k[4] = {LoadLe32(key), LoadLe32(key + 4), LoadLe32(key + 8), LoadLe32(key + 12)};
  static const std::uint32_t kSalts[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
  std::uint32_t words[32];
  for (int s = 0; s < 4; ++s) {
    // Each salt gives one 8-word state, mixed eight times. The four states fill 32 words, and
    // subkey i takes words 2i and 2i+1.
    std::uint32_t w[8] = {k[0], kSalts[s], k[1], kSalts[s], k[2], kSalts[s], k[3], kSalts[s]};
    for (int r = 0; r < 8; ++r) Mix256(w);
    std::copy(std::begin(w), std::end(w), words + 8 * s);
  }
  for (int i = 0; i < 16; ++i) {
    subkeys[i][0] = words[2 * i];
    subkeys[i][1] = words[2 * i + 1];
  }
}

void MixCipher::EncryptBlock(std::uint8_t block[16]) const {
  std::uint32_t r0 = LoadLe32(block), r1 = LoadLe32(block + 4);
  std::uint32_t l0 = LoadLe32(block + 8), l1 = LoadLe32(block + 12);
  for (std::int32_t i = 0; i < rounds; ++i) {
    // A Feistel network whose output swaps the halves: running the subkeys
    // backwards over a result undoes it.
    const std::uint32_t* sk = subkeys[encrypt ? i : rounds - 1 - i];
    std::uint32_t a = r0, b = sk[0], c = r1, d = sk[1];
    Mix128(a, b, c, d);
    // The second Mix128 takes the first one's outputs in a rotated order before both halves are
    // XORed into the left side.
    std::uint32_t a2 = c, b2 = d, c2 = a, d2 = b;
    Mix128(a2, b2, c2, d2);
    const std::uint32_t w0 = l0 ^ a2 ^ b2;
    const std::uint32_t w1 = l1 ^ c2 ^ d2;
    l0 = r0;
    l1 = r1;
    r0 = w0;
    r1 = w1;
  }
  // The left half goes out in bytes 0..7, while bytes 0..7 were read into the right half.
  StoreLe32(block, l0);
  StoreLe32(block + 4, l1);
  StoreLe32(block + 8, r0);
  StoreLe32(block + 12, r1);
}
