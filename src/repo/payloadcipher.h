// The repository cipher: AES in ECB mode with a count byte in the last
// block, keyed by the key digest of the passphrase.
//
// Stored form of n bytes: every whole 16-byte block encrypted on its own,
// then one final block always, holding the n % 16 remaining bytes, zeros, and
// n % 16 in its byte 15. So the output is 16 * (n / 16 + 1) bytes and equal
// plaintexts give equal ciphertexts (content hashes depend on that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

enum KeySize { kKey128, kKey192, kKey256 };
// Only ECB is implemented: blocks must encrypt independently, or equal files
// would stop having equal content hashes.
enum CipherMode { kCipherEcb, kCipherCbc };

// Statuses of the buffer operations.
inline constexpr int kCipherOk = 0;
// Fewer than 16 bytes: not anything this cipher wrote.
inline constexpr int kCipherInvalidFormat = -3001;
// The last block's count byte is above 16: a wrong passphrase (about 239
// times in 256) or data that was never encrypted.
inline constexpr int kCipherBadCount = -3002;
// No key yet: SetKeySize and GenerateKey were not both called.
inline constexpr int kCipherNoKey = -3003;
// OpenSSL refused to set up AES.
inline constexpr int kCipherLibrary = -3004;

// One line for the log or the command line ("Invalid file format", ...).
const char* CipherStatusText(int status);

// Shared read-only between threads once keyed: the buffer operations keep
// every piece of working state (OpenSSL context, key schedule) on their own
// stack, so any number of threads may encrypt and decrypt at once.
class PayloadCipher {
 public:
  // No key and key size 0 until SetKeySize and GenerateKey.
  PayloadCipher() = default;
  // The repository's cipher: kKey256, key from the passphrase.
  explicit PayloadCipher(std::string_view passphrase);
  ~PayloadCipher();
  PayloadCipher(const PayloadCipher&) = default;
  PayloadCipher& operator=(const PayloadCipher&) = default;

  void SetKeySize(KeySize size);
  std::size_t KeyLength() const { return keyLength_; }
  // Key of KeyLength() bytes from the key digest of the passphrase's bytes:
  // no salt, no iterations, as the stored repositories were made. Call before
  // the object is shared.
  void GenerateKey(std::string_view passphrase);
  bool HasKey() const { return keyed_; }
  CipherMode Mode() const { return kCipherEcb; }
  const std::uint8_t* Key() const { return key_; }

  // Exact size of the encrypted form of n bytes.
  static constexpr std::size_t OutputSizeFor(std::size_t n) { return 16 * (n / 16 + 1); }

  // out holds OutputSizeFor(n) bytes and may be the same buffer as in
  // (then in must have room for that many). written = OutputSizeFor(n).
  [[nodiscard]] int EncryptBuffer(const void* in, std::size_t n, void* out, std::size_t& written) const;
  // out holds m bytes and may be the same buffer as in. Trailing bytes after
  // the last whole block are ignored. When the input is short or the count
  // byte is impossible, out is left untouched.
  [[nodiscard]] int DecryptBuffer(const void* in, std::size_t m, void* out, std::size_t& written) const;

  [[nodiscard]] int EncryptBuffer(const void* in, std::size_t n, std::vector<std::uint8_t>& out) const;
  // out is left as it was on failure.
  [[nodiscard]] int DecryptBuffer(const void* in, std::size_t m, std::vector<std::uint8_t>& out) const;

 private:
  std::size_t keyLength_ = 0;
  bool keyed_ = false;
  std::uint8_t key_[32] = {};
};

struct EcbContext;

// The stored form made a piece at a time: the concatenated output of Update
// and Finish is byte for byte what EncryptBuffer makes of the whole input.
class PayloadEncryptStream {
 public:
  PayloadEncryptStream();
  ~PayloadEncryptStream();
  PayloadEncryptStream(const PayloadEncryptStream&) = delete;
  PayloadEncryptStream& operator=(const PayloadEncryptStream&) = delete;

  // Starts a new payload under cipher's key (which must outlive the stream).
  [[nodiscard]] int Start(const PayloadCipher& cipher);
  // Encrypts the whole blocks of the input so far into out, which holds
  // n + 16 bytes; up to 15 bytes wait for the next call. written: the count.
  [[nodiscard]] int Update(const void* in, std::size_t n, void* out, std::size_t& written);
  // The final block (the waiting bytes, zeros, their count) into out, 16 bytes.
  [[nodiscard]] int Finish(void* out);

 private:
  std::unique_ptr<EcbContext> ecb_;
  std::uint8_t pending_[16] = {};
  std::size_t pendingLength_ = 0;
};

// The plain payload back a piece at a time: the concatenated output of Update
// and a successful Finish is what DecryptBuffer gives for the whole input.
// Unlike DecryptBuffer it cannot look at the last block first: a wrong key
// shows only at Finish, after the other blocks came out as noise.
class PayloadDecryptStream {
 public:
  PayloadDecryptStream();
  ~PayloadDecryptStream();
  PayloadDecryptStream(const PayloadDecryptStream&) = delete;
  PayloadDecryptStream& operator=(const PayloadDecryptStream&) = delete;

  [[nodiscard]] int Start(const PayloadCipher& cipher);
  // Decrypts every block known not to be the last whole one into out, which
  // holds n + 16 bytes; the rest (16 to 31 bytes) waits. written: the count.
  [[nodiscard]] int Update(const void* in, std::size_t n, void* out, std::size_t& written);
  // The last whole block's bytes into out (16 bytes); bytes after it are
  // ignored. kCipherInvalidFormat for fewer than 16 bytes in all,
  // kCipherBadCount for an impossible count byte (nothing written then).
  [[nodiscard]] int Finish(void* out, std::size_t& written);

 private:
  std::unique_ptr<EcbContext> ecb_;
  std::uint8_t pending_[32] = {};
  std::size_t pendingLength_ = 0;
};
