// File handling shared by the orbisk-cli commands.
#pragma once

#include <string>
#include <string_view>

// The passphrase from the first line of source ("-": standard input), without
// its line end. False, with error set, when it cannot be read, is empty or is
// longer than the program can hold.
bool ReadPassphraseFile(const std::string& source, std::string& passphrase, std::string& error);

// Whole file into data; a directory is an error rather than empty content.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

// Writes data to path through a temporary file beside it and a rename, so path
// is either complete or untouched: never a half-written picture under the
// final name.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);
