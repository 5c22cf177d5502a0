#include "transfer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>

#include "filemanager.h"
#include "fileobject.h"
#include "support_repo.h"
#include "tempdir.h"

namespace {

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// One whole pass, in pieces of the given size.
int Drain(BodySource& source, std::size_t piece, std::string* out) {
  out->clear();
  if (int st = source.Rewind(); st != 0) return st;
  std::string area(piece, '\0');
  std::int64_t left = source.Length();
  while (left > 0) {
    const long n = source.Read(area.data(), std::min<std::int64_t>(left, static_cast<std::int64_t>(piece)));
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return kStatusBodySource;
    out->append(area.data(), static_cast<std::size_t>(n));
    left -= n;
  }
  return 0;
}

// The stored form read in pieces is the stored form made whole, on every
// pass, so the hash pass and the upload agree.
TEST(EncryptingSource, GivesTheStoredFormOnEveryPass) {
  const CipherRef cipher = MakeRepoCipher("pieces");
  for (std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, kBodyPieceSize - 1, kBodyPieceSize,
                           2 * kBodyPieceSize + 9}) {
    const std::string plain = Random(size, static_cast<unsigned>(size));
    const std::string expected = EncryptPayload(*cipher, plain);
    MemorySource memory(plain.data(), plain.size());
    EncryptingSource stored(memory, cipher);
    EXPECT_EQ(stored.Length(), static_cast<std::int64_t>(expected.size()));
    for (std::size_t piece : {std::size_t{7}, std::size_t{4096}, kBodyPieceSize}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
      std::string out;
      ASSERT_EQ(Drain(stored, piece, &out), 0);
      EXPECT_TRUE(out == expected);
    }
    std::string hash;
    ASSERT_EQ(ContentHashOf(stored, &hash), 0);
    EXPECT_EQ(hash, Sha1Hex(expected));
  }
}

TEST(CheckedSource, WithholdsTheLastPieceOfOtherBytes) {
  const std::string bytes = Random(100000, 1);
  MemorySource memory(bytes.data(), bytes.size());
  std::string out;
  CheckedSource right(memory, Sha1Hex(bytes));
  EXPECT_EQ(Drain(right, 4096, &out), 0);
  EXPECT_TRUE(out == bytes);

  CheckedSource wrong(memory, Sha1Hex("other bytes"));
  EXPECT_EQ(Drain(wrong, 4096, &out), kStatusBodySource);
  EXPECT_EQ(out.size(), bytes.size() / 4096 * 4096);  // all but the last piece
}

// The limit is checked before any byte is read: a sparse file of 2 GiB takes
// no room and no time.
TEST(FileObject, FilesOf2GiBOrMoreAreRefusedAsSuch) {
  const std::string atLimit = WriteTemp("at-limit.jpg", "");
  ASSERT_EQ(::truncate(atLimit.c_str(), kMaxPictureBytes + 1), 0);
  FileManager fm;
  FileObject* f = nullptr;
  EXPECT_EQ(fm.Import("Root", atLimit, 0, &f), kStatusFileTooLarge);
  EXPECT_EQ(f, nullptr);
  ::unlink(atLimit.c_str());
}

}  // namespace
