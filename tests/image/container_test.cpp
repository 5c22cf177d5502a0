// The scrambled container: keystream, header detection and both inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash.h"
#include "imagedecode.h"
#include "scrambledcontainer.h"
#include "support_pictures.h"

using namespace pictures;

namespace {

using Bytes = std::vector<std::uint8_t>;

// BuildKeystream fills 256 bytes as 128 little-endian 16-bit entries, each the low 16 bits of
// kStringHashTable at a key byte. Going by these expectations, entry i uses key byte i mod 2
// rotated left by i/2. For example, entry 2 is 'a' (0x61) rotated by 1, which is 0xC2. Rotation 6
// is the last one, so entry 14 starts again at rotation 0. PasswordCheck is the byte sum cut to 8
// bits: the letters of "gorse" add up to 544, which wraps to 32.
TEST(Container, KeystreamRotatesKeyBytesThroughTheHashTable) {
  std::uint8_t s[256];
  const std::uint8_t key[] = {'a', 'b'};
  BuildKeystream(key, 2, s);
  // Byte 2i is the low half of entry i and byte 2i+1 is the high half.
  auto pair = [&](int i) { return std::uint32_t(s[2 * i] | s[2 * i + 1] << 8); };
  // Only the low 16 bits of a table entry can appear in a 16-bit keystream entry, so the expected
  // value is masked to match.
  auto t = [](unsigned x) { return std::uint32_t(kStringHashTable[x]) & 0xFFFF; };
  EXPECT_EQ(pair(0), t('a'));
  EXPECT_EQ(pair(1), t('b'));
  EXPECT_EQ(pair(2), t(0xC2));  // 'a' rotated left by 1
  EXPECT_EQ(pair(3), t(0xC4));
  EXPECT_EQ(pair(12), t(((('a' << 6) | ('a' >> 2)) & 0xFF)));  // rotation 6
  EXPECT_EQ(pair(14), t('a'));  // rotation wraps from 6 back to 0
  EXPECT_EQ(PasswordCheck("gorse"), std::uint8_t('g' + 'o' + 'r' + 's' + 'e'));
}

// Unscramble keeps its keystream position in the Scrambler, so one 700-byte call must equal three
// calls of 255, 300 and 145 bytes. The second call starts one byte before the end of the 256-byte
// stream, and the third starts at 555 (2*256 + 43). Both splits land mid-cycle, so a position that
// restarted at each call would give different bytes.
TEST(Container, UnscramblePositionRunsOnAcrossCalls) {
  Scrambler whole, pieces;
  const std::uint8_t key[] = {'k', 'e', 'y'};
  BuildKeystream(key, 3, whole.stream);
  BuildKeystream(key, 3, pieces.stream);
  Bytes a(700), b;
  // i * 31 is cut to a byte, which gives input that varies from byte to byte.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::uint8_t(i * 31);
  b = a;
  Unscramble(whole, a.data(), a.size());
  Unscramble(pieces, b.data(), 255);
  Unscramble(pieces, b.data() + 255, 300);
  Unscramble(pieces, b.data() + 555, 145);
  EXPECT_EQ(a, b);
}

// DetectContainer returns the header length for a valid header and a matching password. It returns
// kContainerRefused when the header parses but the password is missing, has another byte sum, or
// yields no keystream. It returns kNotContainer when the bytes do not form a complete, in-range
// header.
TEST(Container, Detection) {
  const Bytes payload(64, 0x11);
  const Bytes v0 = Scramble0(payload, "gorse");
  const Bytes v1 = Scramble1(payload, "gorse", "content", 16, 5);
  // The version 1 header is 28 fixed bytes, then the stored key, the second block and the extra
  // data: 28 + 8 + 16 + 5 = 57.
  const std::size_t keyLen = 8, v1Header = 28 + keyLen + 16 + 5;
  // set32 takes the block by value, so each case patches its own copy and v0 and v1 stay unchanged
  // for the other rows.
  auto set32 = [](Bytes b, std::size_t at, std::uint32_t v) {
    std::memcpy(&b[at], &v, 4);  // little-endian host
    return b;
  };
  struct Case {
    const char* what;
    Bytes block;
    const char* password;
    std::int64_t want;
  };
  // Version 0 needs 40 bytes, so 39 bytes fail. Version 1 needs 28 fixed bytes and then the whole
  // key. A key length of 129 and a second-block length of 257 are out of range. Overwriting the
  // word at offset 4 breaks the magic.
  const Case cases[] = {
      {"version 0", v0, "gorse", 40},
      {"version 0, no password", v0, nullptr, kContainerRefused},
      {"version 0, other sum", v0, "gorsf", kContainerRefused},
      {"version 0, short block", Bytes(v0.begin(), v0.begin() + 39), "gorse", kNotContainer},
      {"version 0, empty password", set32(v0, 8, 0), "", kContainerRefused},
      {"version 1", v1, "gorse", std::int64_t(v1Header)},
      {"version 1, no password", v1, nullptr, kContainerRefused},
      {"version 1, other sum", v1, "x", kContainerRefused},
      {"version 1, keyLen 129", set32(v1, 16, 129), "gorse", kNotContainer},
      {"version 1, key past block", Bytes(v1.begin(), v1.begin() + 28 + keyLen - 1), "gorse",
       kNotContainer},
      {"version 1, block2Len 257", set32(v1, 20 + keyLen, 257), "gorse", kNotContainer},
      {"version 1, short block", Bytes(v1.begin(), v1.begin() + 27), "gorse", kNotContainer},
      {"7 bytes", Bytes(v0.begin(), v0.begin() + 7), "gorse", kNotContainer},
      {"magic without zero", set32(v0, 4, 0x0A0A0A0A), "gorse", kNotContainer},
      {"plain data", payload, "gorse", kNotContainer},
  };
  // Each case gets a fresh Scrambler, so no keystream left over from an earlier row can affect the
  // result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scrambler s;
    EXPECT_EQ(DetectContainer(c.block.data(), c.block.size(), c.password, s), c.want);
  }
  // An empty content key has no keystream.
  Scrambler s;
  // The password sum matches here, but the content key and both block lengths are empty, so
  // refusal is the only possible result.
  const Bytes noKey = Scramble1(payload, "gorse", "", 0, 0);
  EXPECT_EQ(DetectContainer(noKey.data(), noKey.size(), "gorse", s), kContainerRefused);
}

struct Load {
  int rc;
  DecodedImage img;
};

// Writes the bytes under the given name and decodes them at full size with flags 0. The return
// code and the image are kept together for the checks.
std::unique_ptr<Load> LoadBytes(const TempDir& dir, const std::string& name, const Bytes& bytes,
                                const char* password) {
  auto l = std::make_unique<Load>();
  l->rc = LoadImageFile(dir.Write(name, bytes).c_str(), 0, 0, l->img, 0, password);
  return l;
}

// Two decodes count as equal only when their sizes, block lengths and every byte of the pixel
// block (padding included) match.
bool SamePixels(const DecodedImage& a, const DecodedImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.blockSize == b.blockSize &&
         std::memcmp(a.pixels, b.pixels, a.blockSize) == 0;
}

// Scrambled JPEG and BMP files must decode to exactly the pixels of their plain versions. A wrong
// or missing password must give kMsgBadPassword and an empty image. Header-only containers fail
// the way an empty file of that format does.
TEST(Container, PicturesDecodeThroughIt) {
  TempDir dir;
  // Noise compresses badly, so this JPEG spans several 16 KiB reads and the
  // BMP several 4 KiB ones; a keystream reset between reads would show.
  const Picture noise = Pattern(400, 300);
  const Bytes jpeg = MakeJpeg(noise, 3, 100);
  // These size checks guard the test's premise. If the encoder produced a smaller file, the
  // read-boundary cases would pass without proving anything.
  ASSERT_GT(jpeg.size(), 3u * 16384);
  const Bytes bmp = MakeBmp(Pattern(64, 64));
  ASSERT_GT(bmp.size(), 3u * 4096);
  // The plain decodes are the reference that every successful scrambled decode is compared
  // against.
  auto plainJpeg = LoadBytes(dir, "plain.jpg", jpeg, nullptr);
  auto plainBmp = LoadBytes(dir, "plain.bmp", bmp, nullptr);
  ASSERT_EQ(plainJpeg->rc, 0);
  ASSERT_EQ(plainBmp->rc, 0);

  struct Case {
    const char* what;
    const char* ext;
    Bytes bytes;
    const char* password;
    int rc;  // -1: any failure other than the password code
  };
  const Case cases[] = {
      {"plain file, password ignored", ".jpg", jpeg, "gorse", 0},
      {"version 0", ".jpg", Scramble0(jpeg, "gorse"), "gorse", 0},
      {"version 0 BMP", ".bmp", Scramble0(bmp, "gorse"), "gorse", 0},
      {"version 1", ".jpg", Scramble1(jpeg, "gorse", "k3y!", 100, 7), "gorse", 0},
      {"version 1 BMP", ".bmp", Scramble1(bmp, "pw", "content key", 256, 0), "pw", 0},
      // Extra data longer than the first read is skipped wherever it ends.
      {"version 1, long extra", ".jpg", Scramble1(jpeg, "gorse", "k", 16, 20000), "gorse", 0},
      {"wrong password", ".jpg", Scramble0(jpeg, "gorse"), "gorsf", kMsgBadPassword},
      {"no password", ".jpg", Scramble0(jpeg, "gorse"), nullptr, kMsgBadPassword},
      {"no password BMP", ".bmp", Scramble1(bmp, "gorse", "k", 16, 0), nullptr, kMsgBadPassword},
      {"wrong password BMP", ".bmp", Scramble0(bmp, "gorse"), "x", kMsgBadPassword},
      // Same byte sum, other keystream: the check passes and the JPEG decoder
      // rejects the garbage.
      {"same sum", ".jpg", Scramble0(jpeg, "gorse"), "gosre", -1},
      {"header only", ".jpg", Scramble0({}, "gorse"), "gorse", kMsgInputEmpty},
      {"header only BMP", ".bmp", Scramble0({}, "gorse"), "gorse", kMsgInputEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = LoadBytes(dir, std::string("c") + c.ext, c.bytes, c.password);
    // A wanted code of -1 accepts any decoder failure, as long as it is not the password
    // rejection.
    if (c.rc < 0) {
      EXPECT_NE(l->rc, 0);
      EXPECT_NE(l->rc, kMsgBadPassword);
    } else {
      EXPECT_EQ(l->rc, c.rc);
    }
    // Comparing with the plain decode proves the stream was unscrambled byte for byte. Any failure
    // must leave the image empty rather than partly filled.
    if (c.rc == 0) {
      EXPECT_TRUE(SamePixels(l->img, std::string(c.ext) == ".jpg" ? plainJpeg->img : plainBmp->img));
    } else {
      EXPECT_TRUE(l->img.Empty());
    }
  }
  // A version 1 header with keyLen 129 is no container: the JPEG decoder sees
  // the header bytes and fails, not the password check.
  Bytes bad = Scramble1(jpeg, "gorse", "k", 16, 0);
  // Only the low byte of the little-endian key-length field at offset 16 is overwritten.
  bad[16] = 129;
  auto l = LoadBytes(dir, "bad.jpg", bad, "gorse");
  EXPECT_NE(l->rc, 0);
  EXPECT_NE(l->rc, kMsgBadPassword);
}

}  // namespace
