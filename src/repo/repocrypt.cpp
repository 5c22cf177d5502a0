#include "repocrypt.h"

#include "payloadcipher.h"
#include "strutil.h"

CipherRef MakeRepoCipher(std::string_view passphrase) {
  auto cipher = std::make_shared<PayloadCipher>();
  cipher->SetKeySize(kKey256);
  cipher->GenerateKey(passphrase);
  return cipher;  // keyed before anyone else can see it
}

std::string EncryptPayload(const PayloadCipher& cipher, std::string_view plain) {
  std::string out(PayloadCipher::OutputSizeFor(plain.size()), '\0');
  std::size_t written = 0;
  if (cipher.EncryptBuffer(plain.data(), plain.size(), out.data(), written) != kCipherOk) {
    // Only an unkeyed cipher fails, and MakeRepoCipher always keys it.
    return std::string();
  }
  out.resize(written);
  return out;
}

bool DecryptPayload(const PayloadCipher& cipher, std::string_view stored, std::string* plain) {
  std::string out(stored.size(), '\0');
  std::size_t written = 0;
  if (cipher.DecryptBuffer(stored.data(), stored.size(), out.data(), written) != kCipherOk) return false;
  out.resize(written);
  *plain = std::move(out);
  return true;
}

std::string EncryptPathHex(const PayloadCipher& cipher, std::string_view path) {
  std::string plain = "EN";
  plain.append(path);
  plain.push_back('\0');
  return HexEncode(EncryptPayload(cipher, plain));
}

bool DecryptPathHex(const PayloadCipher& cipher, std::string_view hex, std::string* path) {
  std::string bytes;
  if (HexDecode(hex, &bytes) < 0) return false;
  std::string plain;
  if (!DecryptPayload(cipher, bytes, &plain)) return false;
  if (plain.size() < 2 || !StartsWithIgnoreCase(plain, "EN")) return false;
  std::size_t end = plain.find('\0', 2);
  path->assign(plain, 2, end == std::string::npos ? std::string::npos : end - 2);
  return true;
}
