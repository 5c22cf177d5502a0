// Stored payloads, the folder tree and encrypted names come back from the
// bucket, where anyone holding the account keys (or sitting on a plain-HTTP
// endpoint) decides their bytes; the passphrase decides the key. Decryption
// must refuse what it cannot read without writing past what it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "payloadcipher.h"

namespace {

// Downloads are decrypted as they arrive, in pieces of whatever size the
// connection hands over: the verdict and the bytes must be the whole
// buffer's, and no piece may write past the room it was promised.
void CheckStream(const PayloadCipher& cipher, const std::uint8_t* stored, std::size_t m, std::size_t piece,
                 int wholeStatus, const std::uint8_t* wholeOut, std::size_t wholeWritten) {
  PayloadDecryptStream stream;
  if (stream.Start(cipher) != kCipherOk) __builtin_trap();
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> area(piece + 16 + 1);
  for (std::size_t at = 0; at < m; at += piece) {
    const std::size_t n = std::min(piece, m - at);
    area[n + 16] = 0xA5;
    std::size_t written = 0;
    if (stream.Update(stored + at, n, area.data(), written) != kCipherOk) __builtin_trap();
    if (written > n + 16 || area[n + 16] != 0xA5) __builtin_trap();
    plain.insert(plain.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(written));
  }
  std::uint8_t last[17];
  last[16] = 0xA5;
  std::size_t count = 0;
  const int st = stream.Finish(last, count);
  if (st != wholeStatus || last[16] != 0xA5) __builtin_trap();
  if (st != kCipherOk) return;
  plain.insert(plain.end(), last, last + count);
  if (plain.size() != wholeWritten || std::memcmp(plain.data(), wholeOut, wholeWritten) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how many of the next bytes are the passphrase, so
  // the key derivation meets odd passphrases too.
  const std::size_t passLength = std::min<std::size_t>(data[0] % 24, size - 1);
  const std::string_view passphrase(reinterpret_cast<const char*>(data + 1), passLength);
  const std::uint8_t* stored = data + 1 + passLength;
  const std::size_t m = size - 1 - passLength;

  const PayloadCipher cipher(passphrase);
  // One guard byte past the area the caller promises: a write there is a
  // write past the input length.
  std::vector<std::uint8_t> out(m + 1, 0xA5);
  std::size_t written = 12345;
  const int st = cipher.DecryptBuffer(stored, m, out.data(), written);
  if (out[m] != 0xA5) __builtin_trap();
  CheckStream(cipher, stored, m, data[0] / 24 * 7 % 61 + 1, st, out.data(), written);
  if (st != kCipherOk) {
    if (st != kCipherInvalidFormat && st != kCipherBadCount) __builtin_trap();
    if (written != 0) __builtin_trap();
    for (std::size_t i = 0; i < m; ++i) {
      if (out[i] != 0xA5) __builtin_trap();  // nothing written on failure
    }
    if (st == kCipherInvalidFormat && m >= 16) __builtin_trap();
    return 0;
  }
  if (m < 16 || written > m) __builtin_trap();
  const std::size_t whole = m / 16 * 16;
  if (written < whole - 16 || written > whole) __builtin_trap();

  // In place gives the same bytes.
  std::vector<std::uint8_t> inPlace(stored, stored + m);
  std::size_t writtenInPlace = 0;
  if (cipher.DecryptBuffer(inPlace.data(), m, inPlace.data(), writtenInPlace) != kCipherOk) __builtin_trap();
  if (writtenInPlace != written || std::memcmp(inPlace.data(), out.data(), written) != 0) __builtin_trap();

  // Encrypting the plain bytes again gives back every block before the last
  // one stored: blocks are independent, only the final one is re-framed.
  std::vector<std::uint8_t> again;
  if (cipher.EncryptBuffer(out.data(), written, again) != kCipherOk) __builtin_trap();
  if (again.size() != PayloadCipher::OutputSizeFor(written)) __builtin_trap();
  const std::size_t keep = written / 16 * 16;
  if (std::memcmp(again.data(), stored, keep) != 0) __builtin_trap();
  return 0;
}
