// Downscaling by area average: every destination pixel is the mean of the
// source pixels it covers, partly covered ones weighted by how much of them
// falls inside. A line one pixel wide stays visible as a fainter line
// instead of vanishing or alternating with its neighbours.
#pragma once

#include <QImage>

// Scales the w x h area at (x, y) of src to dw x dh. The result is
// ARGB32_Premultiplied, so see-through pixels blend into their neighbours
// without bleeding their colour. An empty area or size gives a null image.
QImage AreaScale(const QImage& src, int x, int y, int w, int h, int dw, int dh);
