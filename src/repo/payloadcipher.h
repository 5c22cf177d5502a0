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
