// What an import looks at before it uploads anything: whether a local file
// is a picture this program can show at all. A picture that is stored but can
// never be shown costs its upload and then shows nothing.
#pragma once

#include <string>

// Why the file at path is no picture this program can show ("empty file",
// "not a picture"), or null when it starts like one: a JPEG, GIF, BMP or FITS
// signature, a scrambled container, or a Targa (".tga", which has no
// signature). Also null when the file cannot be opened or is no regular
// file: the import itself reports that, with its own status.
const char* PictureHeaderProblem(const std::string& path);
