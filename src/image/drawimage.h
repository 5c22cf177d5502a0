// Drawing a decoded picture into the preview box.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRgb>
#include <cstdint>

#include "imagedecode.h"

class QPaintDevice;
class QPainter;

// One per paint box. The owner sets target, colour and options and leaves the
// rest zero.
struct DrawContext {
  QPaintDevice* target = nullptr;  // the box: its size, and where painting goes
  QColor colour;                   // the box's own colour, shown around the picture
  std::uint32_t options = 0;       // kImageFit, kImageNoEnlarge, kImageCentre, kImageOpaque
  std::int32_t clearRequest = 0;   // non-zero: the next draw first fills the whole box
  std::int32_t zoom = 0;           // integer magnification; 0 is taken as 1
  std::int32_t scrollX = 0;        // the box's corner within the magnified picture
  std::int32_t scrollY = 0;
  std::int32_t recentre = 0;       // non-zero: the next draw centres the scroll position
  QList<QRgb> palette;             // colour table of the last 8-bit picture drawn
};

// Draws image into the box: fitted, centred and never enlarged as the options
// say; reduced by averaging the pixels each drawn pixel covers, enlarged by
// repeating pixels (no smoothing: what the picture holds is what is shown); 8-bit pictures through their colour table, and a
// transparent colour letting the box colour show through. A null or empty
// picture (narrower or lower than 2 pixels) draws nothing at all. The first
// form paints on ctx.target; the second on a painter already open on it (a
// widget's paint event has one).
void DrawImage(DrawContext& ctx, const DecodedImage* image);
void DrawImage(DrawContext& ctx, const DecodedImage* image, QPainter& painter);

// The picture exactly as DrawImage draws it into an empty box of that size
// with these options (zoom 1, no scrolling): the destination rectangle only,
// see-through pixels transparent. Null when nothing would be drawn.
QImage PreviewPicture(const DecodedImage& image, int boxWidth, int boxHeight, std::uint32_t options);

// Fills the whole box with colour (no file selected, say).
void FillBackground(DrawContext& ctx, const QColor& colour);
void FillBackground(DrawContext& ctx, const QColor& colour, QPainter& painter);

// The decoded bitmap as a top-down QImage: RGB888 for 24-bit bitmaps,
// Indexed8 with the colour table for 8-bit ones. Null for an empty picture.
QImage DecodedImageToQImage(const DecodedImage& image);
