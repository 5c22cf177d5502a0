// Small helpers shared by the repository tests.
#pragma once

#include <string>

// 40 lower-case hex digits of the SHA-1 of bytes.
std::string Sha1Hex(const std::string& bytes);
// Writes bytes to a file of that name in the private temp directory; its path.
std::string WriteTemp(const std::string& name, const std::string& bytes);
// The whole content of a local file.
std::string ReadFile(const std::string& path);
