/*
 * Classifies a local file before upload from at most its first 512 bytes: a known signature, a
 * scrambled container or a .tga name passes, while an empty file or anything else gets a reason.
 */
#include "picturecheck.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "scrambledcontainer.h"

namespace {

bool StartsWith(const unsigned char* block, std::size_t len, const char* sig, std::size_t sigLen) {
  return len >= sigLen && std::memcmp(block, sig, sigLen) == 0;
}

}  // namespace

const char* PictureHeaderProblem(const std::string& path) {
  struct stat st;
  // Missing paths and non-regular files give null, leaving the caller's own status to report them.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_size == 0) return "empty file";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  unsigned char block[512];
  const std::size_t len = std::fread(block, 1, sizeof block, f);
  std::fclose(f);
  if (len == 0) return "empty file";
  if (StartsWith(block, len, "\xff\xd8\xff", 3) || StartsWith(block, len, "GIF87a", 6) ||
      StartsWith(block, len, "GIF89a", 6) || StartsWith(block, len, "BM", 2) ||
      StartsWith(block, len, "SIMPLE  =", 9) || StartsWith(block, len, "\x89PNG\r\n\x1a\n", 8))
    return nullptr;
  Scrambler s;
  // No password is passed: only whether the bytes form a container matters here.
  if (DetectContainer(block, len, nullptr, s) != kNotContainer) return nullptr;
  const char* dot = std::strrchr(path.c_str(), '.');
  if (dot && strcasecmp(dot, ".tga") == 0) return nullptr;
  return "not a picture";
}
