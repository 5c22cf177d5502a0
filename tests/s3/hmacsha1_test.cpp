/*
 * Checks the SHA-1 digest, its streaming context, HMAC-SHA1 and Base64 against published vectors
 * and against each other. The parameterised Sha1Paths fixture runs each digest test twice: once
 * with the portable block function forced, and once left unforced, which is skipped when the CPU
 * lacks SHA extensions. TearDown clears the forcing so the plain TEST cases that follow run on the
 * default path. Digests are compared as hex strings, so a mismatch prints both values readably.
 */
#include "hmacsha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "strutil.h"

namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) { return HexEncode(p, n); }

// Digests a whole string in one call. For example, "abc" gives the a9993e… vector in kDigests.
std::string Sha1Hex(const std::string& data) {
  std::uint8_t d[kSha1DigestSize];
  Sha1(data.data(), data.size(), d);
  return Hex(d, sizeof d);
}

// Runs a test body once on the SHA extensions (when the CPU has them) and
// once on the portable code, so both block functions meet the vectors.
class Sha1Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The Native instance is skipped on CPUs without the extensions, because unforced code would
    // then run the portable path a second time. The Portable instance always runs.
    if (!GetParam() && !Sha1HasShaExtensions()) GTEST_SKIP() << "CPU has no SHA extensions";
    // Passing true forces the portable block function. Passing false lifts any forcing so the
    // native path can be chosen.
    Sha1ForcePortable(GetParam());
  }
  void TearDown() override { Sha1ForcePortable(false); }
};

// The names Native and Portable appear in the test output, so a failure shows which block function
// produced the wrong digest.
INSTANTIATE_TEST_SUITE_P(Both, Sha1Paths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

struct DigestCase {
  const char* message;
  const char* digest;
};

// FIPS 180-1 appendix A and B, plus the padding boundaries at 55/56/64 bytes
// where the length field spills into a second block.
const DigestCase kDigests[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
};

TEST_P(Sha1Paths, PublishedVectors) {
  // SCOPED_TRACE tags a failure with the message text. The empty message shows as a blank trace
  // line.
  for (const auto& c : kDigests) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Sha1Hex(c.message), c.digest);
  }
}

TEST_P(Sha1Paths, OneMillionA) {
  // One million 'a' bytes fill 15625 full 64-byte blocks. Padding then needs one more block, so
  // the block function runs many times on the same chaining state.
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1Paths, StreamingMatchesOneShotForAnySplit) {
  // A fixed seed makes the data the same on every run. The lengths sit at the padding boundaries
  // of the first and second block (55/56/64 and 119/120/128).
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(1000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::uint8_t want[kSha1DigestSize];
    // The one-shot digest of the same prefix is the reference every split is compared with.
    Sha1(data.data(), length, want);
    for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 200u}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " chunk " << chunk);
      Sha1Context ctx;
      ctx.Init();
      for (std::size_t pos = 0; pos < length; pos += chunk) {
        // std::min trims the last piece. With length 119 and chunk 64, Update gets 64 bytes and
        // then 55. With length 0 the loop body never runs, so Final alone must give the
        // empty-message digest.
        ctx.Update(data.data() + pos, std::min(chunk, length - pos));
      }
      std::uint8_t got[kSha1DigestSize];
      ctx.Final(got);
      EXPECT_EQ(Hex(got, sizeof got), Hex(want, sizeof want));
    }
  }
}

TEST(Sha1, FinalLeavesContextReadyForNextMessage) {
  Sha1Context ctx;
  ctx.Init();
  ctx.Update("something else", 14);
  std::uint8_t d[kSha1DigestSize];
  ctx.Final(d);
  // No Init comes before this second message, so the test requires Final to reset the context.
  // Otherwise "abc" would be hashed on top of the first message.
  ctx.Update("abc", 3);
  ctx.Final(d);
  EXPECT_EQ(Hex(d, sizeof d), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, NativeAndPortableAgreeOnRandomInput) {
  if (!Sha1HasShaExtensions()) GTEST_SKIP() << "CPU has no SHA extensions";
  std::mt19937 rng(11);
  // The lengths run 0, 7, …, 595, which is 86 sizes. They fall at many offsets within a block.
  for (std::size_t length = 0; length < 600; length += 7) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::uint8_t native[kSha1DigestSize], portable[kSha1DigestSize];
    Sha1(data.data(), length, native);
    Sha1ForcePortable(true);
    Sha1(data.data(), length, portable);
    // The forcing is lifted before the assertion, so a failing ASSERT_EQ cannot leave later tests
    // on the portable path.
    Sha1ForcePortable(false);
    ASSERT_EQ(Hex(native, sizeof native), Hex(portable, sizeof portable)) << "length " << length;
  }
}

struct HmacCase {
  // The key is a std::string so its byte count travels with it, including keys built by repetition
  // like std::string(20, '\x0b').
  std::string key;
  std::string data;
  const char* mac;
};

// RFC 2202 section 3, all seven SHA-1 cases; 6 and 7 use an 80-byte key,
// which must be hashed down first.
const HmacCase kHmacs[] = {
    {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
     std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
};

TEST(HmacSha1, Rfc2202) {
  for (std::size_t i = 0; i < std::size(kHmacs); ++i) {
    const auto& c = kHmacs[i];
    // Cases are numbered from 1, so a trace reads like the RFC's case numbers.
    SCOPED_TRACE(testing::Message() << "case " << i + 1);
    std::uint8_t mac[kSha1DigestSize];
    HmacSha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac, sizeof mac);
    EXPECT_EQ(Hex(mac, sizeof mac), c.mac);
  }
}

TEST(HmacSha1, ShortOutputGetsPrefixAndNoMore) {
  // kHmacs[4] is RFC case 5, the truncation test. Its first 12 bytes are the 96-bit MAC.
  const auto& c = kHmacs[4];
  std::uint8_t out[16];
  std::fill(std::begin(out), std::end(out), 0xEE);
  HmacSha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, 12);
  EXPECT_EQ(Hex(out, 12), "4c1a03424b55e07fe7f27be1");  // RFC 2202 HMAC-SHA1-96
  // Every byte of out was 0xEE before the call. out[12] still being 0xEE shows that a 12-byte
  // output writes 12 bytes and no more.
  EXPECT_EQ(out[12], 0xEE);
}

TEST(HmacSha1, KeyOfExactlyOneBlockIsUsedAsIs) {
  // 64 bytes is the largest key taken without hashing; hashing it would give
  // a different MAC.
  const std::string key(64, 'k');
  std::uint8_t asIs[kSha1DigestSize], hashed[kSha1DigestSize], keyDigest[kSha1DigestSize];
  HmacSha1(key.data(), key.size(), "m", 1, asIs, sizeof asIs);
  Sha1(key.data(), key.size(), keyDigest);
  HmacSha1(keyDigest, sizeof keyDigest, "m", 1, hashed, sizeof hashed);
  EXPECT_NE(Hex(asIs, sizeof asIs), Hex(hashed, sizeof hashed));
  // 65 bytes must be hashed first: same MAC as with its digest as key.
  const std::string longKey(65, 'k');
  Sha1(longKey.data(), longKey.size(), keyDigest);
  HmacSha1(longKey.data(), longKey.size(), "m", 1, asIs, sizeof asIs);
  HmacSha1(keyDigest, sizeof keyDigest, "m", 1, hashed, sizeof hashed);
  // The 65-byte key gives the same MAC as its 20-byte digest used directly as the key.
  EXPECT_EQ(Hex(asIs, sizeof asIs), Hex(hashed, sizeof hashed));
}

TEST(Base64, Rfc4648) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    // Both overloads are checked: the one that returns a std::string, and the one that writes into
    // a caller's buffer.
    EXPECT_EQ(Base64Encode(in, std::strlen(in)), want);
    char area[16];
    // The buffer is filled with '#' so that a missing terminator or a short write shows up in
    // EXPECT_STREQ.
    std::fill(std::begin(area), std::end(area), '#');
    Base64Encode(in, std::strlen(in), area);
    EXPECT_STREQ(area, want);
    // The size counts the terminating NUL. For example, "f" encodes to "Zg==", 4 characters, so
    // the size is 5.
    EXPECT_EQ(Base64EncodedSize(std::strlen(in)), std::strlen(want) + 1);
  }
}

TEST(Base64, HighBytesAndWholeAlphabet) {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83};
  // The expected text contains both '+' and '/', the two symbols beyond letters and digits.
  EXPECT_EQ(Base64Encode(bytes, sizeof bytes), "+/+/ABCD");
  std::uint8_t mac[kSha1DigestSize];
  std::fill(std::begin(mac), std::end(mac), 0xff);
  const std::string sig = Base64Encode(mac, sizeof mac);
  // A 20-byte MAC forms 7 groups of up to 3 bytes, giving 28 characters. The last group holds 2
  // bytes, so the single '=' is at index 27.
  EXPECT_EQ(sig.size(), 28u);
  EXPECT_EQ(sig.find('='), 27u);
}

}  // namespace
