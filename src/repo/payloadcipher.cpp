#include "payloadcipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "keyderivation.h"

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct CipherFree {
  void operator()(EVP_CIPHER* p) const noexcept { EVP_CIPHER_free(p); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Fetched once: an implicit fetch on every call costs a provider lookup that
// shows on the many small name records.
const EVP_CIPHER* AesEcb(std::size_t keyLength) {
  static const CipherPtr k128(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr));
  static const CipherPtr k192(EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr));
  static const CipherPtr k256(EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr));
  switch (keyLength) {
    case 16: return k128.get();
    case 24: return k192.get();
    case 32: return k256.get();
    default: return nullptr;
  }
}

constexpr std::size_t kBlock = 16;
// EVP takes int lengths; feed it whole blocks at most this many bytes at a time.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// ECB treats every block alone, so one EVP call over many blocks gives the
// same bytes as one call per block, at the library's full bulk speed.
class Ecb {
 public:
  [[nodiscard]] int Init(const std::uint8_t* key, std::size_t keyLength, bool encrypt) {
    const EVP_CIPHER* cipher = AesEcb(keyLength);
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !ctx_) return kCipherLibrary;
    if (EVP_CipherInit_ex2(ctx_.get(), cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1) return kCipherLibrary;
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    return kCipherOk;
  }

  // length is a multiple of 16; in and out may be the same buffer.
  [[nodiscard]] int Blocks(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
    while (length != 0) {
      const std::size_t chunk = length < kMaxChunk ? length : kMaxChunk;
      int produced = 0;
      if (EVP_CipherUpdate(ctx_.get(), out, &produced, in, static_cast<int>(chunk)) != 1 ||
          static_cast<std::size_t>(produced) != chunk) {
        return kCipherLibrary;
      }
      in += chunk;
      out += chunk;
      length -= chunk;
    }
    return kCipherOk;
  }

 private:
  CipherCtxPtr ctx_;
};

}  // namespace

struct EcbContext : Ecb {};

const char* CipherStatusText(int status) {
  switch (status) {
    case kCipherOk: return "Success";
    case kCipherInvalidFormat: return "Invalid file format";
    case kCipherBadCount: return "Wrong passphrase or not encrypted data";
    case kCipherNoKey: return "No cipher key";
    case kCipherLibrary: return "AES not available from OpenSSL";
    default: return "Unknown cipher status";
  }
}

PayloadCipher::PayloadCipher(std::string_view passphrase) {
  SetKeySize(kKey256);
  GenerateKey(passphrase);
}

PayloadCipher::~PayloadCipher() { OPENSSL_cleanse(key_, sizeof key_); }

void PayloadCipher::SetKeySize(KeySize size) {
  switch (size) {
    case kKey128: keyLength_ = 16; break;
    case kKey192: keyLength_ = 24; break;
    case kKey256: keyLength_ = 32; break;
  }
  // A key made for another length is not this length's key.
  keyed_ = false;
}

void PayloadCipher::GenerateKey(std::string_view passphrase) {
  if (keyLength_ == 0) return;
  OPENSSL_cleanse(key_, sizeof key_);
  DeriveKey(key_, keyLength_, passphrase.data(), passphrase.size());
  keyed_ = true;
}

int PayloadCipher::EncryptBuffer(const void* in, std::size_t n, void* out, std::size_t& written) const {
  written = 0;
  if (!keyed_) return kCipherNoKey;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t whole = n / kBlock * kBlock;
  const std::size_t rest = n - whole;

  // Taken before the bulk pass: in place, that pass does not reach these
  // bytes, but the final block is written over them.
  std::uint8_t last[kBlock] = {};
  if (rest != 0) std::memcpy(last, src + whole, rest);
  last[kBlock - 1] = static_cast<std::uint8_t>(rest);

  Ecb ecb;
  if (int st = ecb.Init(key_, keyLength_, true); st != kCipherOk) return st;
  if (int st = ecb.Blocks(src, whole, dst); st != kCipherOk) return st;
  if (int st = ecb.Blocks(last, kBlock, dst + whole); st != kCipherOk) return st;
  OPENSSL_cleanse(last, sizeof last);
  written = whole + kBlock;
  return kCipherOk;
}

int PayloadCipher::DecryptBuffer(const void* in, std::size_t m, void* out, std::size_t& written) const {
  written = 0;
  if (!keyed_) return kCipherNoKey;
  const std::size_t blocks = m / kBlock;
  if (blocks == 0) return kCipherInvalidFormat;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t lastOffset = (blocks - 1) * kBlock;

  Ecb ecb;
  if (int st = ecb.Init(key_, keyLength_, false); st != kCipherOk) return st;
  // The last block first: a wrong key shows in its count byte, and finding
  // that out costs one block instead of the whole payload.
  std::uint8_t last[kBlock];
  if (int st = ecb.Blocks(src + lastOffset, kBlock, last); st != kCipherOk) return st;
  const std::size_t count = last[kBlock - 1];
  if (count > kBlock) {
    OPENSSL_cleanse(last, sizeof last);
    return kCipherBadCount;
  }
  if (int st = ecb.Blocks(src, lastOffset, dst); st != kCipherOk) return st;
  std::memcpy(dst + lastOffset, last, count);
  OPENSSL_cleanse(last, sizeof last);
  written = lastOffset + count;
  return kCipherOk;
}

int PayloadCipher::EncryptBuffer(const void* in, std::size_t n, std::vector<std::uint8_t>& out) const {
  std::vector<std::uint8_t> result(OutputSizeFor(n));
  std::size_t written = 0;
  if (int st = EncryptBuffer(in, n, result.data(), written); st != kCipherOk) return st;
  out = std::move(result);
  return kCipherOk;
}

int PayloadCipher::DecryptBuffer(const void* in, std::size_t m, std::vector<std::uint8_t>& out) const {
  std::vector<std::uint8_t> result(m);
  std::size_t written = 0;
  if (int st = DecryptBuffer(in, m, result.data(), written); st != kCipherOk) return st;
  result.resize(written);
  out = std::move(result);
  return kCipherOk;
}

PayloadEncryptStream::PayloadEncryptStream() = default;

PayloadEncryptStream::~PayloadEncryptStream() { OPENSSL_cleanse(pending_, sizeof pending_); }

int PayloadEncryptStream::Start(const PayloadCipher& cipher) {
  pendingLength_ = 0;
  ecb_.reset();
  if (!cipher.HasKey()) return kCipherNoKey;
  auto ecb = std::make_unique<EcbContext>();
  if (int st = ecb->Init(cipher.Key(), cipher.KeyLength(), true); st != kCipherOk) return st;
  ecb_ = std::move(ecb);
  return kCipherOk;
}

int PayloadEncryptStream::Update(const void* in, std::size_t n, void* out, std::size_t& written) {
  written = 0;
  if (!ecb_) return kCipherNoKey;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  if (pendingLength_ + n < kBlock) {
    std::memcpy(pending_ + pendingLength_, src, n);
    pendingLength_ += n;
    return kCipherOk;
  }
  if (pendingLength_ != 0) {
    const std::size_t take = kBlock - pendingLength_;
    std::memcpy(pending_ + pendingLength_, src, take);
    if (int st = ecb_->Blocks(pending_, kBlock, dst); st != kCipherOk) return st;
    src += take;
    n -= take;
    dst += kBlock;
    written = kBlock;
  }
  const std::size_t whole = n / kBlock * kBlock;
  if (int st = ecb_->Blocks(src, whole, dst); st != kCipherOk) return st;
  written += whole;
  pendingLength_ = n - whole;
  std::memcpy(pending_, src + whole, pendingLength_);
  return kCipherOk;
}

int PayloadEncryptStream::Finish(void* out) {
  if (!ecb_) return kCipherNoKey;
  std::memset(pending_ + pendingLength_, 0, kBlock - pendingLength_);
  pending_[kBlock - 1] = static_cast<std::uint8_t>(pendingLength_);
  const int st = ecb_->Blocks(pending_, kBlock, static_cast<std::uint8_t*>(out));
  OPENSSL_cleanse(pending_, sizeof pending_);
  pendingLength_ = 0;
  return st;
}

PayloadDecryptStream::PayloadDecryptStream() = default;

PayloadDecryptStream::~PayloadDecryptStream() { OPENSSL_cleanse(pending_, sizeof pending_); }

int PayloadDecryptStream::Start(const PayloadCipher& cipher) {
  pendingLength_ = 0;
  ecb_.reset();
  if (!cipher.HasKey()) return kCipherNoKey;
  auto ecb = std::make_unique<EcbContext>();
  if (int st = ecb->Init(cipher.Key(), cipher.KeyLength(), false); st != kCipherOk) return st;
  ecb_ = std::move(ecb);
  return kCipherOk;
}

// A block followed by 16 more bytes is not the last whole block, so it can go
// out; the last whole block and whatever trails it wait for Finish.
int PayloadDecryptStream::Update(const void* in, std::size_t n, void* out, std::size_t& written) {
  written = 0;
  if (!ecb_) return kCipherNoKey;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t total = pendingLength_ + n;
  if (total < 2 * kBlock) {
    std::memcpy(pending_ + pendingLength_, src, n);
    pendingLength_ = total;
    return kCipherOk;
  }
  const std::size_t ready = (total - kBlock) / kBlock * kBlock;
  // The waiting bytes first, completed to whole blocks from the input.
  const std::size_t lead = std::min(ready, (pendingLength_ + kBlock - 1) / kBlock * kBlock);
  std::size_t used = 0;
  if (lead != 0) {
    if (lead > pendingLength_) {
      used = lead - pendingLength_;
      std::memcpy(pending_ + pendingLength_, src, used);
    }
    if (int st = ecb_->Blocks(pending_, lead, dst); st != kCipherOk) return st;
  }
  if (lead < pendingLength_) {
    // Only part of the waiting bytes went out (then ready == lead): the rest
    // waits, followed by the whole input.
    const std::size_t keep = pendingLength_ - lead;
    std::memmove(pending_, pending_ + lead, keep);
    std::memcpy(pending_ + keep, src, n);
    pendingLength_ = keep + n;
    written = lead;
    return kCipherOk;
  }
  const std::size_t middle = ready - lead;
  if (int st = ecb_->Blocks(src + used, middle, dst + lead); st != kCipherOk) return st;
  written = ready;
  pendingLength_ = n - used - middle;
  std::memcpy(pending_, src + used + middle, pendingLength_);
  return kCipherOk;
}

int PayloadDecryptStream::Finish(void* out, std::size_t& written) {
  written = 0;
  if (!ecb_) return kCipherNoKey;
  if (pendingLength_ < kBlock) return kCipherInvalidFormat;
  std::uint8_t last[kBlock];
  if (int st = ecb_->Blocks(pending_, kBlock, last); st != kCipherOk) return st;
  const std::size_t count = last[kBlock - 1];
  int st = kCipherOk;
  if (count > kBlock) {
    st = kCipherBadCount;
  } else {
    std::memcpy(out, last, count);
    written = count;
  }
  OPENSSL_cleanse(last, sizeof last);
  OPENSSL_cleanse(pending_, sizeof pending_);
  pendingLength_ = 0;
  return st;
}
