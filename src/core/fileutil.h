// Path pieces and file-name tests for local files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The part after the last "/" or backslash, or the whole path. Both count:
// names may come from Windows machines by way of a shared folder.
std::string_view BaseName(std::string_view path);
// folder + "/" + name, without doubling a separator the folder ends with or
// the name starts with.
std::string JoinPath(std::string_view folder, std::string_view name);
// The low 32 bits of a regular file's size; 0 when there is no such file.
uint32_t FileSize(const char* path);
// True when the base name, cut at its first ".", is a reserved device name
// (con, prn, aux, clock$, nul, com1-4, lpt1-3) in any letter case. A picture
// of that name cannot be written on the systems the repository is shared
// with; such a base name of 1023 bytes or more is not one.
bool IsDeviceName(std::string_view path);
// True when the name's text from its last "." equals the extension (".jpg"),
// letter case ignored.
bool HasExtension(std::string_view name, std::string_view extension);
