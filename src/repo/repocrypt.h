// The repository's use of the cipher: whole payloads, and paths of name
// records as "EN" + path + NUL written in hex.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class PayloadCipher;
using CipherRef = std::shared_ptr<const PayloadCipher>;

// A cipher for the passphrase (AES-256, key from the passphrase digest).
CipherRef MakeRepoCipher(std::string_view passphrase);

// The stored form of plain: always 16 * (n / 16 + 1) bytes.
std::string EncryptPayload(const PayloadCipher& cipher, std::string_view plain);
// False when stored cannot be the encrypted form of anything under this key
// (not whole blocks, or a last block whose count or padding bytes were never
// written so): a wrong passphrase, a cut payload or foreign data. plain is
// left alone then.
bool DecryptPayload(const PayloadCipher& cipher, std::string_view stored, std::string* plain);

// Hex of the encrypted "EN" + path + NUL.
std::string EncryptPathHex(const PayloadCipher& cipher, std::string_view path);
// The path back from such hex; false for text that is not hex, does not
// decrypt, or does not begin with "EN" in any letter case.
bool DecryptPathHex(const PayloadCipher& cipher, std::string_view hex, std::string* path);
