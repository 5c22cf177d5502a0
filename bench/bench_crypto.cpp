// Our SHA-1 and the repository cipher against OpenSSL on the same 4 MiB
// buffers, measured in one run so that the ratios mean something on a shared
// machine. Ends with the two lines
//   RATIO sha1 X      our Sha1 throughput / OpenSSL SHA-1
//   RATIO encrypt Y   EncryptBuffer throughput / raw OpenSSL AES-256-ECB
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "hmacsha1.h"
#include "payloadcipher.h"

namespace {

constexpr std::size_t kBufferSize = 4 * 1024 * 1024;
constexpr int kRounds = 120;

using Clock = std::chrono::steady_clock;

// Seconds per call, best of many. The two sides of a ratio run in turns, one
// call each, so a burst of load from elsewhere hits both alike and the
// minimum filters it out.
struct Pair {
  double ours = 1e30;
  double reference = 1e30;
};

double TimeCall(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Best(const std::function<void()>& fn) {
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) best = std::min(best, TimeCall(fn));
  return best;
}

Pair Compare(const std::function<void()>& ours, const std::function<void()>& reference) {
  ours();  // warm caches and page in the buffers
  reference();
  Pair best;
  for (int r = 0; r < kRounds; ++r) {
    best.ours = std::min(best.ours, TimeCall(ours));
    best.reference = std::min(best.reference, TimeCall(reference));
  }
  return best;
}

double MBps(double seconds) { return kBufferSize / seconds / 1e6; }

volatile std::uint8_t sink;  // keeps the compiler from dropping the work

}  // namespace

int main() {
  std::vector<std::uint8_t> input(kBufferSize);
  std::mt19937 rng(1);
  for (auto& b : input) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> output(PayloadCipher::OutputSizeFor(kBufferSize));

  // SHA-1
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (sha1 == nullptr) {
    std::fprintf(stderr, "OpenSSL has no SHA1\n");
    return 1;
  }
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  const Pair sha = Compare(
      [&] {
        Sha1(input.data(), input.size(), digest);
        sink = digest[0];
      },
      [&] {
        unsigned int len = 0;
        EVP_Digest(input.data(), input.size(), digest, &len, sha1, nullptr);
        sink = digest[0];
      });
  Sha1ForcePortable(true);
  const double portable = Best([&] {
    Sha1(input.data(), input.size(), digest);
    sink = digest[0];
  });
  Sha1ForcePortable(false);
  EVP_MD_free(sha1);

  // AES-256-ECB: the reference is one prepared context doing nothing but
  // the bulk pass; EncryptBuffer also derives the key schedule and frames the
  // last block on every call.
  const PayloadCipher cipher("benchmark passphrase");
  EVP_CIPHER_CTX* raw = EVP_CIPHER_CTX_new();
  if (raw == nullptr || EVP_EncryptInit_ex(raw, EVP_aes_256_ecb(), nullptr, cipher.Key(), nullptr) != 1) {
    std::fprintf(stderr, "OpenSSL has no AES-256-ECB\n");
    return 1;
  }
  EVP_CIPHER_CTX_set_padding(raw, 0);
  bool failed = false;
  const Pair enc = Compare(
      [&] {
        std::size_t written = 0;
        failed |= cipher.EncryptBuffer(input.data(), input.size(), output.data(), written) != kCipherOk;
        sink = output[0];
      },
      [&] {
        int len = 0;
        failed |= EVP_EncryptUpdate(raw, output.data(), &len, input.data(), static_cast<int>(input.size())) != 1;
        sink = output[0];
      });
  std::vector<std::uint8_t> stored;
  failed |= cipher.EncryptBuffer(input.data(), input.size(), stored) != kCipherOk;
  const double dec = Best([&] {
    std::size_t written = 0;
    failed |= cipher.DecryptBuffer(stored.data(), stored.size(), output.data(), written) != kCipherOk;
    sink = output[0];
  });
  EVP_CIPHER_CTX_free(raw);
  if (failed) {
    std::fprintf(stderr, "a cipher call failed\n");
    return 1;
  }

  std::printf("buffer %zu bytes, best of %d calls\n", kBufferSize, kRounds);
  std::printf("sha1     ours %8.1f MB/s (%s)  portable %8.1f MB/s  openssl %8.1f MB/s\n", MBps(sha.ours),
              Sha1HasShaExtensions() ? "SHA extensions" : "portable", MBps(portable), MBps(sha.reference));
  std::printf("encrypt  ours %8.1f MB/s  decrypt %8.1f MB/s  openssl aes-256-ecb %8.1f MB/s\n", MBps(enc.ours),
              MBps(dec), MBps(enc.reference));
  std::printf("RATIO sha1 %.3f\n", sha.reference / sha.ours);
  std::printf("RATIO encrypt %.3f\n", enc.reference / enc.ours);
  return 0;
}
