/*
 * Exercises the passphrase key digest, the MixCipher block cipher and PayloadCipher, which
 * encrypts buffers in 16-byte blocks whose final block carries a count of the data bytes in it. It
 * then checks the repository's stricter payload and stored-tree tests, and the encrypt and decrypt
 * streams, which must give the same bytes as the whole-buffer calls. Several tests build blocks by
 * hand with OpenSSL's raw AES-256-ECB under the cipher's own key. Random inputs come from mt19937
 * with fixed seeds, so every run sees the same bytes.
 */
#include "payloadcipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "keyderivation.h"
#include "repocrypt.h"
#include "filemanager.h"
#include "strutil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hex text of bytes through HexEncode. The check values below are lower case.
std::string Hex(const std::uint8_t* p, std::size_t n) { return HexEncode(p, n); }
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes the low 8 bits of each mt19937 output, so the same seed and length always give the same
// bytes.
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Hex of the 32-byte KeyDigest of a passphrase, the form in which the stored-key values below are
// kept.
std::string LmdHex(std::string_view passphrase) {
  std::uint8_t out[32];
  KeyDigest(passphrase.data(), passphrase.size(), out, sizeof out);
  return Hex(out, sizeof out);
}

// One raw AES-256-ECB block under the cipher's key, to build last blocks with
// any count byte the encryption itself would never write.
Bytes RawEncryptBlock(const PayloadCipher& cipher, Bytes block) {
  // Only the first 16 bytes of block are read. No Final call follows, so the one output block
  // comes from EncryptUpdate, with padding turned off.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(16);
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, cipher.Key(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), 16), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The digest of "abc" must equal this fixed value. Its first 16 bytes come back in
// ShorterOutputIsPrefix and KeySizes.
TEST(KeyDigest, PublishedCheckValue) {
  EXPECT_EQ(LmdHex("abc"), "2aa17baa76a4c4cd4b73a5f934b4cc1a6492b853fc94eb88eeb34e7ce128867b");
}

// Asking for 16 bytes gives the first 16 of the digest of "abc" and leaves out[16] at its 0xEE
// fill.
TEST(KeyDigest, ShorterOutputIsPrefix) {
  std::uint8_t out[40];
  std::memset(out, 0xEE, sizeof out);
  KeyDigest("abc", 3, out, 16);
  EXPECT_EQ(Hex(out, 16), "2aa17baa76a4c4cd4b73a5f934b4cc1a");
  EXPECT_EQ(out[16], 0xEE);
}

// Feeds 300 bytes through DigestContext in 7-byte pieces (42 of 7 and a last of 6), which must
// match the one-shot KeyDigest.
TEST(KeyDigest, StreamingSplitsGiveSameDigest) {
  const std::string phrase(300, 'x');  // wraps the 256-byte digest index
  std::uint8_t whole[32], split[32];
  KeyDigest(phrase.data(), phrase.size(), whole, sizeof whole);
  DigestContext ctx;
  ctx.Init();
  for (std::size_t i = 0; i < phrase.size(); i += 7) {
    ctx.Update(phrase.data() + i, std::min<std::size_t>(7, phrase.size() - i));
  }
  ctx.Final(split, sizeof split);
  EXPECT_EQ(Hex(whole, 32), Hex(split, 32));
}

TEST(KeyDigest, KeyMixesAfterEveryEighthByte) {
  struct Case { std::size_t length; std::int32_t keyIndex; bool mixed; };
  // 7 bytes leave keyIndex at 7 and key[0] at its start value 0x55555555. The 8th byte mixes the
  // key and resets the index to 0, so 9 bytes give 1 and 16 give 0 again.
  const Case cases[] = {{7, 7, false}, {8, 0, true}, {9, 1, true}, {16, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    DigestContext ctx;
    ctx.Init();
    const std::string phrase(c.length, '\0');  // zero bytes change nothing unless the key is mixed
    ctx.Update(phrase.data(), phrase.size());
    EXPECT_EQ(ctx.keyIndex, c.keyIndex);
    EXPECT_EQ(ctx.key[0] != 0x55555555u, c.mixed);
  }
}

// Keys that repositories already hold were made from these passphrases; a
// change to the derivation would lock their owners out. Recorded once the
// published check value above passed.
TEST(KeyDigest, StoredKeysStayTheSame) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "0bd132aa831c56ac1f92e61084a342d27e4f9a70b731ca1d0b76a3b9da8ece2c"},
      {"passwor", "a51f0c03e55313caa51a4c6c9ff10a077aef0bc1166529174a0d22f5318fdd00"},
      {"password", "e6d129417c7f3b655d7905303d0522195caaeb171b18a1f68c646b9bafcf4508"},
      {std::string(300, 'x'), "c706176670245693dd9beb2f2e33b77dfd0aec247fdfb76d247eb365aafdc067"},
  };
  for (const auto& [phrase, want] : cases) {
    // The length labels a failure rather than the phrase, since one phrase is empty and one is 300
    // bytes long.
    SCOPED_TRACE(phrase.size());
    EXPECT_EQ(LmdHex(phrase), want);
  }
}

// Rounds outside 4..16 are clamped, so 0 becomes 4 and 40 becomes 16. A context set up with false
// undoes the block through the same EncryptBlock call.
TEST(Lbc, RoundCountClampedAndDecryptionInverts) {
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int rounds : {0, 4, 8, 16, 40}) {
    SCOPED_TRACE(rounds);
    MixCipher enc, dec;
    enc.Init(key, rounds, true);
    dec.Init(key, rounds, false);
    EXPECT_EQ(enc.rounds, std::clamp(rounds, 4, 16));
    Bytes block = Random(16, 3);
    const Bytes plain = block;
    enc.EncryptBlock(block.data());
    EXPECT_NE(block, plain);
    dec.EncryptBlock(block.data());
    EXPECT_EQ(block, plain);
  }
}

// The whole stored format under passphrase "abc", checked against
// openssl enc -aes-256-ecb -nopad with the published key digest.
TEST(PayloadCipher, KnownStoredBytes) {
  const PayloadCipher cipher("abc");
  const std::pair<std::string, const char*> cases[] = {
      {"", "029f5ca9dab3a4a50e8fafde2ff0578d"},
      {"hello", "053a5b5dfeece52fd919d899c02cb5b9"},
      // 16 bytes: the final block holds only the count 0, i.e. the encrypted
      // empty input again.
      {"0123456789abcdef", "36f8113eaf6c33b1be30b463b170f7b6029f5ca9dab3a4a50e8fafde2ff0578d"},
  };
  for (const auto& [plain, want] : cases) {
    SCOPED_TRACE(plain);
    Bytes stored;
    ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), stored), kCipherOk);
    EXPECT_EQ(Hex(stored), want);
  }
}

TEST(PayloadCipher, FramingSizesAndRoundTrip) {
  const PayloadCipher cipher("correct horse");
  // The stored size is (n / 16 + 1) * 16, so a whole block is always added for the count: 16 bytes
  // give 32, and 1000 give 62 * 16 + 16 = 1008.
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
  for (const auto& [n, stored] : sizes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(PayloadCipher::OutputSizeFor(n), stored);
    const Bytes plain = Random(n, static_cast<unsigned>(n));
    // Eight spare 0xEE bytes past the stored size catch any write beyond it.
    Bytes enc(stored + 8, 0xEE);
    std::size_t written = 0;
    ASSERT_EQ(cipher.EncryptBuffer(plain.data(), n, enc.data(), written), kCipherOk);
    EXPECT_EQ(written, stored);
    EXPECT_EQ(enc[stored], 0xEE) << "wrote past the stored size";
    Bytes back(stored, 0xEE);
    ASSERT_EQ(cipher.DecryptBuffer(enc.data(), stored, back.data(), written), kCipherOk);
    EXPECT_EQ(written, n);
    back.resize(written);
    EXPECT_EQ(back, plain);
  }
}

// 15 bytes fill one block with the count 15 as its last byte. The stored form is exactly that
// block under raw AES-256-ECB, with nothing else added.
TEST(PayloadCipher, LastBlockCarriesCount) {
  const PayloadCipher cipher("k");
  const Bytes plain = Random(15, 1);
  Bytes stored;
  ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), stored), kCipherOk);
  Bytes block = plain;
  block.push_back(15);
  EXPECT_EQ(RawEncryptBlock(cipher, block), stored);
}

// Two identical 16-byte blocks give identical stored blocks, and two runs give identical output,
// so there is no chaining and no per-call randomness.
TEST(PayloadCipher, EqualBlocksEncryptEqually) {
  const PayloadCipher cipher("k");
  Bytes plain = Random(16, 2);
  plain.insert(plain.end(), plain.begin(), plain.end());
  Bytes a, b;
  ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), a), kCipherOk);
  ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), b), kCipherOk);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, a.begin() + 16));
}

TEST(PayloadCipher, DecryptionEdges) {
  const PayloadCipher cipher("k");
  Bytes twoBlocks;
  // 19 bytes are stored in 32: a block of 16 data bytes, then a last block with 3 data bytes,
  // padding and the count 3.
  ASSERT_EQ(cipher.EncryptBuffer("0123456789abcdefXYZ", 19, twoBlocks), kCipherOk);

  struct Case {
    const char* what;
    Bytes stored;
    int status;
    std::string plain;
  };
  // DecryptBuffer ignores these 4 bytes past the last whole block, whereas DecryptPayload further
  // down refuses such extra bytes.
  Bytes trailing = twoBlocks;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  // A last block with count 16, which EncryptBuffer never writes, is still accepted here and
  // yields all 16 bytes.
  Bytes full16Block = Random(15, 9);
  full16Block.push_back(16);
  Bytes count17 = Random(15, 9);
  count17.push_back(17);
  Bytes count255 = Random(15, 9);
  count255.push_back(255);
  const Case cases[] = {
      {"empty", {}, kCipherInvalidFormat, ""},
      {"15 bytes", Bytes(15, 0), kCipherInvalidFormat, ""},
      {"trailing bytes ignored", trailing, kCipherOk, "0123456789abcdefXYZ"},
      {"count 16 takes the whole block", RawEncryptBlock(cipher, full16Block), kCipherOk,
       std::string(full16Block.begin(), full16Block.end())},
      {"count 17", RawEncryptBlock(cipher, count17), kCipherBadCount, ""},
      {"count 255", RawEncryptBlock(cipher, count255), kCipherBadCount, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The output is one byte longer than the input and filled with 0xEE, and written starts at 99.
    // A failure must therefore reset written to 0 and leave every output byte alone.
    Bytes out(c.stored.size() + 1, 0xEE);
    std::size_t written = 99;
    EXPECT_EQ(cipher.DecryptBuffer(c.stored.data(), c.stored.size(), out.data(), written), c.status);
    if (c.status == kCipherOk) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), c.plain);
    } else {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(out, Bytes(c.stored.size() + 1, 0xEE)) << "output written on failure";
      EXPECT_STRNE(CipherStatusText(c.status), "");
    }
  }
  EXPECT_STREQ(CipherStatusText(kCipherInvalidFormat), "Invalid file format");
}

TEST(PayloadCipher, WrongPassphraseIsUsuallyRefused) {
  const PayloadCipher right("right passphrase");
  const Bytes plain = FromText("a picture");
  Bytes stored;
  ASSERT_EQ(right.EncryptBuffer(plain.data(), plain.size(), stored), kCipherOk);
  // No key check exists: only the count byte gives a wrong key away, about
  // 239 times in 256. Over 64 wrong keys, far more than half must be refused.
  int refused = 0;
  for (int i = 0; i < 64; ++i) {
    const PayloadCipher wrong("wrong " + std::to_string(i));
    Bytes out = FromText("kept");
    // out starts as "kept" and must stay so whenever the count byte refuses the key. Output from
    // keys that get through is not checked.
    const int st = wrong.DecryptBuffer(stored.data(), stored.size(), out);
    if (st == kCipherBadCount) {
      ++refused;
      EXPECT_EQ(out, FromText("kept"));
    }
  }
  EXPECT_GT(refused, 48);
}

TEST(PayloadCipher, InPlace) {
  const PayloadCipher cipher("k");
  const Bytes plain = Random(37, 4);
  Bytes expected;
  ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), expected), kCipherOk);
  Bytes buf = plain;
  // buf grows to the stored size before encrypting so the added count block fits. The same pointer
  // is then both input and output, in both directions.
  buf.resize(PayloadCipher::OutputSizeFor(plain.size()));
  std::size_t written = 0;
  ASSERT_EQ(cipher.EncryptBuffer(buf.data(), plain.size(), buf.data(), written), kCipherOk);
  EXPECT_EQ(buf, expected);
  ASSERT_EQ(cipher.DecryptBuffer(buf.data(), buf.size(), buf.data(), written), kCipherOk);
  buf.resize(written);
  EXPECT_EQ(buf, plain);
}

TEST(PayloadCipher, KeySizes) {
  // A default cipher has no key, and GenerateKey before SetKeySize still leaves it without one.
  // With kKey128 the key is the first 16 digest bytes of "abc".
  PayloadCipher none;
  Bytes out;
  EXPECT_EQ(none.EncryptBuffer("x", 1, out), kCipherNoKey);
  EXPECT_EQ(none.DecryptBuffer(Bytes(16).data(), 16, out), kCipherNoKey);
  none.GenerateKey("abc");  // no key size yet: still no key
  EXPECT_FALSE(none.HasKey());

  PayloadCipher small;
  small.SetKeySize(kKey128);
  small.GenerateKey("abc");
  ASSERT_EQ(small.KeyLength(), 16u);
  EXPECT_EQ(Hex(small.Key(), 16), "2aa17baa76a4c4cd4b73a5f934b4cc1a");
  ASSERT_EQ(small.EncryptBuffer("hello", 5, out), kCipherOk);
  // The input is a copy of out, because out is also the output vector.
  ASSERT_EQ(small.DecryptBuffer(Bytes(out).data(), out.size(), out), kCipherOk);
  EXPECT_EQ(out, FromText("hello"));
}

// Eight threads run 50 round trips each on one const cipher. Each thread counts its failures in
// its own slot, so no counter is written by two threads.
TEST(PayloadCipher, SharedObjectAcrossThreads) {
  const PayloadCipher cipher("shared");
  const Bytes plain = Random(64 * 1024 + 5, 5);
  Bytes expected;
  ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), expected), kCipherOk);
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Bytes enc, dec;
        if (cipher.EncryptBuffer(plain.data(), plain.size(), enc) != kCipherOk || enc != expected) ++failures[t];
        if (cipher.DecryptBuffer(expected.data(), expected.size(), dec) != kCipherOk || dec != plain) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The repository's payload check: what the encryption never writes is
// refused, whatever the count byte alone would let through.
TEST(RepoPayload, OnlyWhatTheEncryptionWritesDecrypts) {
  const PayloadCipher cipher("k");
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // 16 text bytes plus a NUL make 17, stored as two blocks. The first 16 stored bytes alone make
  // the cut-short case.
  const std::string tree = std::string("Root\r\n\tHoliday\r\n", 16) + std::string(1, '\0');
  const std::string stored = EncryptPayload(cipher, tree);
  std::string twoBlocksHead = stored.substr(0, 16);

  // "Root", 11 zero bytes and the count 4 are what the encryption writes for a 4-byte tail, so a
  // block made this way by hand opens. Setting padding byte 9 to 1 must not open.
  Bytes padded = FromText("Root");
  padded.resize(15, 0);
  padded.push_back(4);
  Bytes dirtyPadding = padded;
  dirtyPadding[9] = 1;
  Bytes full = Random(15, 3);
  full.push_back(16);
  struct Case {
    const char* what;
    std::string stored;
    bool opens;
  };
  const Case cases[] = {
      {"as stored", stored, true},
      {"a last block made by hand like the encryption's", text(RawEncryptBlock(cipher, padded)), true},
      {"one padding byte not zero", text(RawEncryptBlock(cipher, dirtyPadding)), false},
      {"count 16, never written", text(RawEncryptBlock(cipher, full)), false},
      {"bytes after the last block", stored + "xy", false},
      {"cut to its first block", twoBlocksHead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plain = "untouched";
    EXPECT_EQ(DecryptPayload(cipher, c.stored, &plain), c.opens);
    // A refused payload leaves plain as it was.
    if (!c.opens) EXPECT_EQ(plain, "untouched");
  }
  std::string back;
  ASSERT_TRUE(DecryptPayload(cipher, stored, &back));
  EXPECT_EQ(back, tree);
}

// With only the count byte checked, about one wrong key in sixteen opened a
// stored tree. With every padding byte checked only a last block that
// decrypts to a count of 15 (no padding left) gets through, about one in 256,
// and the tree's closing NUL stops those.
TEST(RepoPayload, WrongPassphrasesDoNotOpenATree) {
  // DecryptPayload may let a few wrong keys through, fewer than 1500 / 64 = 23, but
  // CheckStoredTree must open none of them.
  const PayloadCipher right("the right one");
  const std::string tree = "Root\r\n\tD\r\n\tNew\r\n\t\tP\r\n";
  const std::string stored = EncryptPayload(right, tree + '\0');
  int decrypted = 0, opened = 0;
  for (int i = 0; i < 1500; ++i) {
    const PayloadCipher wrong("wrong " + std::to_string(i));
    std::string plain, text, problem;
    decrypted += DecryptPayload(wrong, stored, &plain);
    if (CheckStoredTree(stored, true, &wrong, &text, &problem) == 200) ++opened;
  }
  EXPECT_LT(decrypted, 1500 / 64);
  EXPECT_EQ(opened, 0);
  std::string text, problem;
  // The right passphrase opens the tree, and the returned text has no closing NUL.
  ASSERT_EQ(CheckStoredTree(stored, true, &right, &text, &problem), 200);
  EXPECT_EQ(text, tree);
}

// Each way a stored tree can fail to be the tree, and what the user reads.
TEST(RepoPayload, StoredTreeCheck) {
  // Each row passes a body, whether it is marked encrypted and whether a cipher is given. A row
  // expecting 200 checks the text; any other row checks the problem text.
  const PayloadCipher right("the right one");
  struct Case {
    const char* what;
    std::string body;
    bool marked;
    bool withCipher;
    int status;
    const char* textOrProblem;
  };
  const std::string full = "Root\r\n\tD\r\n\tNew\r\n\t\tP\r\n\t\t\tSub1\r\n";
  const Case cases[] = {
      {"plain", full + '\0', false, false, 200, full.c_str()},
      {"only its NUL", std::string(1, '\0'), false, false, 200, ""},
      {"encrypted", EncryptPayload(right, full + '\0'), true, true, 200, full.c_str()},
      {"cut in half", full.substr(0, full.size() / 2), false, false, kStatusTreeUnreadable,
       "the stored folder tree is cut short (it does not end in a NUL byte)"},
      {"empty object", "", false, false, kStatusTreeUnreadable,
       "the stored folder tree is cut short (it does not end in a NUL byte)"},
      {"encrypted, cut to whole blocks", EncryptPayload(right, full + '\0').substr(0, 16), true, true,
       kStatusTreeUnreadable, "the folder tree does not decrypt with this passphrase"},
      {"encrypted, no passphrase", EncryptPayload(right, full + '\0'), true, false, kStatusTreeUnreadable,
       "the folder tree is encrypted and no passphrase is set"},
      {"control bytes", std::string("Ro\x01ot\r\n", 8) + '\0', false, false, kStatusTreeUnreadable,
       "the stored folder tree is not text"},
      {"a line too deep", std::string("Root\r\n\t\t\tX\r\n") + '\0', false, false, kStatusTreeUnreadable,
       "the stored folder tree is damaged at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "unchanged", problem;
    EXPECT_EQ(CheckStoredTree(c.body, c.marked, c.withCipher ? &right : nullptr, &text, &problem), c.status);
    EXPECT_EQ(c.status == 200 ? text : problem, c.textOrProblem);
  }
}

}  // namespace

namespace {

// The whole input through a stream in pieces of the given size; the status
// of the first failing call.
// Started, then fed in pieces; out holds what came out before Finish.
template <class Stream>
int UpdateInPieces(Stream& stream, const PayloadCipher& cipher, const Bytes& in, std::size_t piece, Bytes* out) {
  // out is cleared only once Start succeeds. The first failing status is returned, and later
  // pieces are not fed.
  if (int st = stream.Start(cipher); st != kCipherOk) return st;
  out->clear();
  // Room for the piece plus 16 more bytes on each Update call.
  Bytes area(piece + 16);
  for (std::size_t at = 0; at < in.size(); at += piece) {
    const std::size_t n = std::min(piece, in.size() - at);
    std::size_t written = 0;
    if (int st = stream.Update(in.data() + at, n, area.data(), written); st != kCipherOk) return st;
    out->insert(out->end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return kCipherOk;
}

// Streams the input through a PayloadEncryptStream, then appends the 16-byte block that Finish
// writes.
int EncryptInPieces(const PayloadCipher& cipher, const Bytes& in, std::size_t piece, Bytes* out) {
  PayloadEncryptStream stream;
  if (int st = UpdateInPieces(stream, cipher, in, piece, out); st != kCipherOk) return st;
  std::uint8_t last[16];
  if (int st = stream.Finish(last); st != kCipherOk) return st;
  out->insert(out->end(), last, last + 16);
  return kCipherOk;
}

// Streams the input through a PayloadDecryptStream, then appends the `count` data bytes that
// Finish reports for the last block.
int DecryptInPieces(const PayloadCipher& cipher, const Bytes& in, std::size_t piece, Bytes* out) {
  PayloadDecryptStream stream;
  if (int st = UpdateInPieces(stream, cipher, in, piece, out); st != kCipherOk) return st;
  std::uint8_t last[16];
  std::size_t count = 0;
  if (int st = stream.Finish(last, count); st != kCipherOk) return st;
  out->insert(out->end(), last, last + count);
  return kCipherOk;
}

}  // namespace

// The stored form must not depend on how the payload was cut into pieces:
// the content hash, and so the object's name, is taken over it.
TEST(PayloadStreams, PiecesGiveTheBytesOfTheWholeBuffer) {
  const PayloadCipher cipher("stream");
  // Sizes lie on either side of block edges and pieces on either side of 16. Results are compared
  // as hex so a difference reads clearly.
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 100, 4096 + 7}) {
    const Bytes plain = Random(size, static_cast<unsigned>(size));
    Bytes whole;
    ASSERT_EQ(cipher.EncryptBuffer(plain.data(), plain.size(), whole), kCipherOk);
    for (std::size_t piece : {1, 5, 15, 16, 17, 32, 33, 1000}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
      Bytes stored, back;
      ASSERT_EQ(EncryptInPieces(cipher, plain, piece, &stored), kCipherOk);
      EXPECT_EQ(Hex(stored), Hex(whole));
      ASSERT_EQ(DecryptInPieces(cipher, whole, piece, &back), kCipherOk);
      EXPECT_EQ(Hex(back), Hex(plain));
    }
  }
}

// The expected status comes from DecryptBuffer on the same input, so the stream must agree in
// every case, including ones the whole-buffer call accepts, such as the 15 trailing bytes.
TEST(PayloadStreams, DecryptionEdgesAsForTheWholeBuffer) {
  const PayloadCipher cipher("k");
  Bytes twoBlocks;
  ASSERT_EQ(cipher.EncryptBuffer("0123456789abcdefXYZ", 19, twoBlocks), kCipherOk);
  Bytes trailing = twoBlocks;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Bytes count17 = Random(15, 9);
  count17.push_back(17);
  // badLast keeps the good first block and swaps in a count-17 last block, so the refusal comes
  // after a good block has already been fed.
  Bytes badLast = twoBlocks;
  const Bytes badBlock = RawEncryptBlock(cipher, count17);
  std::copy(badBlock.begin(), badBlock.end(), badLast.end() - 16);
  const struct {
    const char* what;
    Bytes stored;
  } kCases[] = {
      {"empty", {}},
      {"15 bytes", Bytes(15, 0)},
      {"trailing bytes after the last whole block", trailing},
      {"count 17", RawEncryptBlock(cipher, count17)},
      {"impossible count after good blocks", badLast},
  };
  for (const auto& c : kCases) {
    Bytes whole;
    const int expected = cipher.DecryptBuffer(c.stored.data(), c.stored.size(), whole);
    for (std::size_t piece : {1, 7, 16, 64}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
      Bytes streamed;
      EXPECT_EQ(DecryptInPieces(cipher, c.stored, piece, &streamed), expected);
      if (expected == kCipherOk) EXPECT_EQ(Hex(streamed), Hex(whole));
    }
  }
  PayloadDecryptStream unkeyed;
  // Start refuses a cipher without a key with kCipherNoKey.
  EXPECT_EQ(unkeyed.Start(PayloadCipher()), kCipherNoKey);
}
