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
  // Whatever this format stores is whole blocks; anything else was cut or
  // never encrypted.
  if (stored.size() % 16 != 0) return false;
  std::string out(stored.size(), '\0');
  std::size_t written = 0;
  if (cipher.DecryptBuffer(stored.data(), stored.size(), out.data(), written) != kCipherOk) return false;
  out.resize(written);
  // The count byte alone lets about one wrong key in sixteen through. The
  // last block holds the tail, zero bytes and the count; encrypting that
  // tail again must give the stored last block exactly, which checks every
  // padding byte at the cost of one block.
  const std::size_t tail = written % 16;
  if (written != stored.size() - 16 + tail) return false;  // a count of 16 is never written
  if (EncryptPayload(cipher, std::string_view(out).substr(written - tail)) != stored.substr(stored.size() - 16))
    return false;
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
