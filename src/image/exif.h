// The orientation tag of a JPEG's EXIF block, and turning a decoded bitmap
// upright by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagedecode.h"

// The orientation (1 to 8) in the payload of an APP1 marker ("Exif\0\0" and
// a TIFF header); 1 (as stored) when there is none or anything about it is
// out of place. Every offset is checked against size before it is read.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// Orientations 5 to 8 swap width and height.
inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Rewrites image as orientation says it is to be shown: 2 mirrored, 3 turned
// half round, 4 upside down, 5 mirrored along the main diagonal, 6 turned a
// quarter clockwise, 7 along the other diagonal, 8 a quarter anticlockwise.
// fullWidth and fullHeight follow. False (image unchanged) when there is no
// memory for the turned copy.
bool OrientImage(DecodedImage& image, int orientation);
