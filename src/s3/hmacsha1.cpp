/*
 * Computes SHA-1, HMAC-SHA1 and Base64. Sha1Context buffers input into blocks of kSha1BlockSize
 * bytes and hands whole blocks to one of two block functions. One is portable and fully unrolled;
 * the other uses the SHA instructions, on x86 CPUs that report them. The choice is made on every
 * Update, from a flag computed once at static initialisation and a process-wide override. Both
 * functions update the same five-word state, so they may alternate within one digest. Final pads
 * the message, writes the digest and reinitialises the context, which lets HmacSha1 reuse one
 * context for its inner and outer hashes.
 */
#include "hmacsha1.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ORBISK_SHA1_X86 1
#endif

namespace {

using BlockFn = void (*)(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks);

// Only called with 1, 5 and 30; a count of 0 or 32 would shift by the full width.
inline std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// SHA-1 reads its message words big-endian.
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Fully unrolled with the 80-word schedule kept as a rolling window of 16:
// the variables rotate by renaming instead of by moves, which is what lets a
// compiler keep all five in registers.
#define ORB_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// ORB_W(i) rewrites slot i & 15 from the words 3, 8, 14 and 16 places back, since (i+13)&15,
// (i+8)&15 and (i+2)&15 equal i-3, i-8 and i-14 modulo 16. R0 uses the loaded words directly; R1
// to R4 compute their word first. R0 and R1 use the choose function, R2 and R4 parity and R3
// majority, each with its round constant.
#define ORB_R0(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + w[i] + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
#define ORB_R1(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + ORB_W(i) + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
#define ORB_R2(a, b, c, d, e, i) e += (b ^ c ^ d) + ORB_W(i) + 0x6ED9EBA1u + Rol(a, 5); b = Rol(b, 30);
#define ORB_R3(a, b, c, d, e, i) e += (((b | c) & d) | (b & c)) + ORB_W(i) + 0x8F1BBCDCu + Rol(a, 5); b = Rol(b, 30);
#define ORB_R4(a, b, c, d, e, i) e += (b ^ c ^ d) + ORB_W(i) + 0xCA62C1D6u + Rol(a, 5); b = Rol(b, 30);
// Each round shifts the variable roles by one place, so after five rounds every name is back in
// its role and the next group starts again with a.
#define ORB_FIVE(R, i)       \
  R(a, b, c, d, e, (i) + 0)  \
  R(e, a, b, c, d, (i) + 1)  \
  R(d, e, a, b, c, (i) + 2)  \
  R(c, d, e, a, b, (i) + 3)  \
  R(b, c, d, e, a, (i) + 4)

void Sha1BlocksPortable(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) {
  while (blocks--) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Rounds 15 to 19 are written out singly because 15 is the last round on loaded words and 16
    // the first that needs ORB_W. The rotation continues unbroken across them.
    ORB_FIVE(ORB_R0, 0)
    ORB_FIVE(ORB_R0, 5)
    ORB_FIVE(ORB_R0, 10)
    ORB_R0(a, b, c, d, e, 15)
    ORB_R1(e, a, b, c, d, 16)
    ORB_R1(d, e, a, b, c, 17)
    ORB_R1(c, d, e, a, b, 18)
    ORB_R1(b, c, d, e, a, 19)
    ORB_FIVE(ORB_R2, 20)
    ORB_FIVE(ORB_R2, 25)
    ORB_FIVE(ORB_R2, 30)
    ORB_FIVE(ORB_R2, 35)
    ORB_FIVE(ORB_R3, 40)
    ORB_FIVE(ORB_R3, 45)
    ORB_FIVE(ORB_R3, 50)
    ORB_FIVE(ORB_R3, 55)
    ORB_FIVE(ORB_R4, 60)
    ORB_FIVE(ORB_R4, 65)
    ORB_FIVE(ORB_R4, 70)
    ORB_FIVE(ORB_R4, 75)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    data += kSha1BlockSize;
  }
}

#undef ORB_FIVE
#undef ORB_R4
#undef ORB_R3
#undef ORB_R2
#undef ORB_R1
#undef ORB_R0
#undef ORB_W

#ifdef ORBISK_SHA1_X86

// Four rounds per step. E alternates between two registers: the one fed to
// sha1rnds4 this step, the other saving ABCD for the next step's sha1nexte.
// Message schedule: msg1/xor/msg2 run three steps ahead of their use, so a
// step only touches schedule words that already exist (first and last steps
// skip the missing parts).
#define ORB_SHA1_STEP(Ecur, Enext, M0, M1, M2, M3, func, doMsg2, doMsg1, doXor) \
  Ecur = _mm_sha1nexte_epu32(Ecur, M0);                                          \
  Enext = abcd;                                                                  \
  if (doMsg2) M1 = _mm_sha1msg2_epu32(M1, M0);                                   \
  abcd = _mm_sha1rnds4_epu32(abcd, Ecur, func);                                  \
  if (doMsg1) M3 = _mm_sha1msg1_epu32(M3, M0);                                   \
  if (doXor) M2 = _mm_xor_si128(M2, M0);

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksShaNi(std::uint32_t state[5], const std::uint8_t* data,
                                                                  std::size_t blocks) {
  // Reverses all 16 bytes of a vector. This swaps each word to big-endian and also places word 0
  // in the highest lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes so that A sits in the top lane; E is kept alone in the top lane
  // of e0.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  while (blocks--) {
    // Saved for the feed-forward additions at the end of the block.
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    const auto* p = reinterpret_cast<const __m128i*>(data);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), byteSwap);

    // Rounds 0-3: E is the saved state word itself, not a nexte result.
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    ORB_SHA1_STEP(e1, e0, m1, m2, m3, m0, 0, false, true, false)  // 4-7
    ORB_SHA1_STEP(e0, e1, m2, m3, m0, m1, 0, false, true, true)   // 8-11
    ORB_SHA1_STEP(e1, e0, m3, m0, m1, m2, 0, true, true, true)    // 12-15
    ORB_SHA1_STEP(e0, e1, m0, m1, m2, m3, 0, true, true, true)    // 16-19
    ORB_SHA1_STEP(e1, e0, m1, m2, m3, m0, 1, true, true, true)    // 20-23
    ORB_SHA1_STEP(e0, e1, m2, m3, m0, m1, 1, true, true, true)    // 24-27
    ORB_SHA1_STEP(e1, e0, m3, m0, m1, m2, 1, true, true, true)    // 28-31
    ORB_SHA1_STEP(e0, e1, m0, m1, m2, m3, 1, true, true, true)    // 32-35
    ORB_SHA1_STEP(e1, e0, m1, m2, m3, m0, 1, true, true, true)    // 36-39
    ORB_SHA1_STEP(e0, e1, m2, m3, m0, m1, 2, true, true, true)    // 40-43
    ORB_SHA1_STEP(e1, e0, m3, m0, m1, m2, 2, true, true, true)    // 44-47
    ORB_SHA1_STEP(e0, e1, m0, m1, m2, m3, 2, true, true, true)    // 48-51
    ORB_SHA1_STEP(e1, e0, m1, m2, m3, m0, 2, true, true, true)    // 52-55
    ORB_SHA1_STEP(e0, e1, m2, m3, m0, m1, 2, true, true, true)    // 56-59
    ORB_SHA1_STEP(e1, e0, m3, m0, m1, m2, 3, true, true, true)    // 60-63
    ORB_SHA1_STEP(e0, e1, m0, m1, m2, m3, 3, true, true, true)    // 64-67
    ORB_SHA1_STEP(e1, e0, m1, m2, m3, m0, 3, true, false, true)   // 68-71
    ORB_SHA1_STEP(e0, e1, m2, m3, m0, m1, 3, true, false, false)  // 72-75
    ORB_SHA1_STEP(e1, e0, m3, m0, m1, m2, 3, false, false, false) // 76-79

    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
    data += kSha1BlockSize;
  }
  // The lane reversal is undone on store, so state keeps the word order the portable function
  // uses.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef ORB_SHA1_STEP

bool DetectShaExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

bool DetectShaExtensions() { return false; }

#endif

// Detected once during static initialisation and reused by every Update.
const bool kHasShaExtensions = DetectShaExtensions();
// Relaxed ordering suffices: the flag only picks between two functions that update the same state
// layout.
std::atomic<bool> forcePortable{false};

BlockFn Blocks() {
#ifdef ORBISK_SHA1_X86
  if (kHasShaExtensions && !forcePortable.load(std::memory_order_relaxed)) return Sha1BlocksShaNi;
#endif
  return Sha1BlocksPortable;
}

}  // namespace

bool Sha1HasShaExtensions() { return kHasShaExtensions; }

// Takes effect at the next Update on any thread, including contexts already part way through.
void Sha1ForcePortable(bool portable) { forcePortable.store(portable, std::memory_order_relaxed); }

void Sha1Context::Init() {
  h[0] = 0x67452301u;
  h[1] = 0xEFCDAB89u;
  h[2] = 0x98BADCFEu;
  h[3] = 0x10325476u;
  h[4] = 0xC3D2E1F0u;
  // length counts every byte fed; used is how many bytes block holds.
  length = 0;
  used = 0;
}

void Sha1Context::Update(const void* data, std::size_t count) {
  if (count == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  const BlockFn blocks = Blocks();
  length += count;
  // A partial block is completed first. If the input cannot complete it, the call ends with the
  // block still partial. For example, with used 60 and 100 new bytes, 4 complete the block, one
  // whole block goes straight from the input, and 32 stay buffered.
  if (used != 0) {
    const std::size_t take = std::min(kSha1BlockSize - used, count);
    std::memcpy(block + used, p, take);
    used += take;
    p += take;
    count -= take;
    if (used < kSha1BlockSize) return;
    blocks(h, block, 1);
    used = 0;
  }
  // Whole blocks straight from the caller's buffer: no copy on the bulk path.
  if (const std::size_t whole = count / kSha1BlockSize; whole != 0) {
    blocks(h, p, whole);
    p += whole * kSha1BlockSize;
    count -= whole * kSha1BlockSize;
  }
  std::memcpy(block, p, count);
  used = count;
}

void Sha1Context::Final(std::uint8_t digest[kSha1DigestSize]) {
  // Taken before padding because the Update below adds the padding to length too.
  const std::uint64_t bits = length * 8;
  std::uint8_t pad[kSha1BlockSize * 2] = {0x80};
  // Pad to 56 mod 64, leaving room for the 64-bit big-endian bit count.
  const std::size_t padLength = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(pad, padLength + 8);
  for (std::size_t i = 0; i < 5; ++i) {
    digest[4 * i + 0] = static_cast<std::uint8_t>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(h[i]);
  }
  // Reinitialising lets the context hash again without Init; HmacSha1 relies on this.
  Init();
}

void Sha1(const void* data, std::size_t count, std::uint8_t digest[kSha1DigestSize]) {
  Sha1Context ctx;
  ctx.Init();
  ctx.Update(data, count);
  ctx.Final(digest);
}

void HmacSha1(const void* key, std::size_t keyLength, const void* message, std::size_t messageLength,
              std::uint8_t* out, std::size_t outCapacity) {
  std::uint8_t block[kSha1BlockSize] = {};
  // A key longer than a block is replaced by its 20-byte digest and zero-padded. A shorter key is
  // zero-padded, and an empty key leaves the block all zeros.
  if (keyLength > kSha1BlockSize) {
    Sha1(key, keyLength, block);
  } else if (keyLength != 0) {
    std::memcpy(block, key, keyLength);
  }
  std::uint8_t pad[kSha1BlockSize];
  // 0x36 here and 0x5c below are the HMAC inner and outer pads.
  for (std::size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = block[i] ^ 0x36;
  Sha1Context ctx;
  ctx.Init();
  ctx.Update(pad, sizeof pad);
  ctx.Update(message, messageLength);
  std::uint8_t inner[kSha1DigestSize];
  ctx.Final(inner);

  for (std::size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  // ctx needs no Init here because Final reinitialised it.
  ctx.Update(pad, sizeof pad);
  ctx.Update(inner, sizeof inner);
  std::uint8_t mac[kSha1DigestSize];
  ctx.Final(mac);
  // An outCapacity below 20 truncates the MAC; a larger one still receives only 20 bytes.
  std::memcpy(out, mac, std::min(outCapacity, kSha1DigestSize));
}

// out needs room for the padded text plus the terminating NUL.
void Base64Encode(const void* data, std::size_t length, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Each three input bytes form 24 bits, written as four characters of six bits each.
  for (; length >= 3; length -= 3, p += 3) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=". For example, 5 bytes
  // encode as 4 + 3 characters and one '=', 8 in all.
  if (length != 0) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (length == 2 ? std::uint32_t{p[1]} << 8 : 0);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = length == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
}

std::string Base64Encode(const void* data, std::size_t length) {
  // Base64EncodedSize counts the NUL the buffer version writes, so the string is sized one past
  // the text and shortened afterwards.
  std::string text(Base64EncodedSize(length), '\0');
  Base64Encode(data, length, text.data());
  text.pop_back();  // the NUL belongs to std::string already
  return text;
}
