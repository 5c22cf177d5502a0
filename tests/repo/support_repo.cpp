/*
 * Test helpers that hash bytes to hex, write bytes to a file in the private temp directory and
 * read a file back whole, all in binary mode.
 */
#include "support_repo.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "hmacsha1.h"
#include "strutil.h"
#include "tempdir.h"

std::string Sha1Hex(const std::string& bytes) {
  std::uint8_t d[kSha1DigestSize];
  Sha1(bytes.data(), bytes.size(), d);
  return HexEncode(d, sizeof d);
}

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  std::string path = PrivateTempPath(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
