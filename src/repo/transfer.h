// Pictures moved in pieces. An upload reads the local file as it is sent,
// through the payload encryption when it is stored encrypted; a download is
// hashed, decrypted and written to its output file as it arrives. What one
// transfer holds in memory is a few buffers, whatever the size of the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bodysource.h"
#include "hmacsha1.h"
#include "payloadcipher.h"
#include "repocrypt.h"
#include "s3connection.h"
#include "s3requests.h"

// The largest local file that is imported (2 GiB less one byte): earlier
// versions count payload lengths in signed 32 bits and could not read back
// a larger picture.
inline constexpr std::int64_t kMaxPictureBytes = INT32_MAX;
// A local file over kMaxPictureBytes.
inline constexpr int kStatusFileTooLarge = -2010;
// A payload stored encrypted whose last block does not decrypt under this
// passphrase (a wrong passphrase, or bytes that were never encrypted).
inline constexpr int kStatusNotDecryptable = -2110;
// A payload stored encrypted, and no passphrase to decrypt it.
inline constexpr int kStatusEncryptedNoKey = -2111;

// The stored form of a plain source: what EncryptPayload makes of its bytes.
class EncryptingSource final : public BodySource {
 public:
  // plain must outlive this source; cipher is kept.
  EncryptingSource(BodySource& plain, CipherRef cipher);
  ~EncryptingSource() override;
  std::int64_t Length() const override;
  int Rewind() override;
  long Read(void* area, std::size_t size) override;

 private:
  BodySource& plain_;
  CipherRef cipher_;
  PayloadEncryptStream stream_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t outLength_ = 0;
  std::size_t outUsed_ = 0;
  std::int64_t plainRead_ = 0;
  bool finished_ = false;
};

// A source whose bytes must have a known SHA-1, the content hash that names
// the data object they are sent to. The piece that ends a pass is withheld
// when the digest is not that hash (kStatusBodySource): the file changed
// since it was hashed, and the request ends short of its length, so nothing
// is stored under a name that is not its content's.
class CheckedSource final : public BodySource {
 public:
  // inner must outlive this source; hash is 40 hex digits.
  CheckedSource(BodySource& inner, std::string_view hash) : inner_(inner), hash_(hash) {}
  std::int64_t Length() const override { return inner_.Length(); }
  int Rewind() override;
  long Read(void* area, std::size_t size) override;

 private:
  BodySource& inner_;
  std::string hash_;
  Sha1Context sha_{};
  std::int64_t delivered_ = 0;
};

// One pass over source: the content hash (lower-case hex SHA-1) of its bytes
// in *hash. 0, or the source's failure.
[[nodiscard]] int ContentHashOf(BodySource& source, std::string* hash);

// What a fetched data object turned out to be.
struct FetchOutcome {
  bool marked = false;     // it carried the "encryption" metadata pair
  bool decrypted = false;  // the output holds it decrypted
};

// Downloads the data object named hash into path, a piece at a time: its
// stored bytes must have that SHA-1 (else kStatusDamaged), and it is
// decrypted when it is marked encrypted or expectEncrypted says it is (else
// kStatusEncryptedNoKey without a cipher, kStatusNotDecryptable when it does
// not decrypt). The output is written under a temporary name beside path and
// renamed to path only once all of it checked out; on any failure path is
// left as it was. An empty path only checks the object. Returns 200, the
// request's status, or one of those codes (kStatusLocalFileIo when the output
// cannot be written). outcome may be null.
[[nodiscard]] int FetchDataObject(const S3Account& account, const CipherRef& cipher, std::string_view hash,
                                  bool expectEncrypted, const std::string& path, FetchOutcome* outcome);
