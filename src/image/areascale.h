// Downscaling by area average: every destination pixel is the mean of the
// source pixels it covers, partly covered ones weighted by how much of them
// falls inside. A line one pixel wide stays visible as a fainter line
// instead of vanishing or alternating with its neighbours.
#pragma once

#include <QImage>
#include <cstdint>

// Scales the w x h area at (x, y) of src to dw x dh. The result is RGB32 for
// an RGB32 source, otherwise ARGB32_Premultiplied, so see-through pixels
// blend into their neighbours without bleeding their colour. An empty area
// or size gives a null image.
QImage AreaScale(const QImage& src, int x, int y, int w, int h, int dw, int dh);

// The same over rows of blue-green-red triples (an RGB32 result), rows[0] the top one (h of
// them), columns x to x + w - 1: no copy of the source is made.
QImage AreaScaleBgr(const std::uint8_t* const* rows, int x, int w, int h, int dw, int dh);
