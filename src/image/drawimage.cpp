#include "drawimage.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <vector>

#include "areascale.h"
#include "scalerect.h"

namespace {

QSize BoxSize(const DrawContext& ctx, QPainter& painter) {
  QPaintDevice* dev = ctx.target != nullptr ? ctx.target : painter.device();
  return dev != nullptr ? QSize(dev->width(), dev->height()) : QSize();
}

// Pixels the bitmap claims must lie inside its block; a record that says
// otherwise is drawn as nothing rather than read past its end.
bool Drawable(const DecodedImage* image) {
  if (image == nullptr || image->Empty()) return false;
  const std::uint32_t bits = image->BitsPerPixel();
  if (bits != 24 && bits != 8) return false;
  const std::size_t stride = image->Stride();
  return image->blockSize / stride >= image->Height();
}

QRgb ColourOf(const PaletteColour& q) { return qRgb(q.red, q.green, q.blue); }

// The source area (top-down, x0/y0 and size sw x sh) as 32-bit pixels; the
// key colour, when keyed, fully transparent.
QImage SourceArea(const DecodedImage& image, const QList<QRgb>& table, int x0, int y0, int sw, int sh, bool keyed) {
  QImage area(sw, sh, keyed ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (area.isNull()) return area;
  const bool eightBit = image.BitsPerPixel() == 8;
  const QRgb key = ColourOf(image.transparentColour);
  for (int j = 0; j < sh; ++j) {
    const std::uint8_t* src = image.Row(static_cast<std::uint32_t>(y0 + j)) + (eightBit ? x0 : 3 * std::size_t(x0));
    auto* out = reinterpret_cast<QRgb*>(area.scanLine(j));
    for (int i = 0; i < sw; ++i) {
      const QRgb c = eightBit ? table[src[i]] : qRgb(src[3 * i + 2], src[3 * i + 1], src[3 * i]);
      out[i] = keyed && c == key ? 0u : c;
    }
  }
  return area;
}

// Nearest-pixel stretch of the source area onto the destination rectangle,
// only where it meets the box: an enlarged picture shows its pixels as they
// are. Pixels of the key colour come out fully transparent when keyed.
QImage Enlarged(const DecodedImage& image, const QList<QRgb>& table, int x0, int y0, int sw, int sh,
                const QRect& dest, const QRect& visible, bool keyed) {
  const std::int64_t dw = dest.width();
  const std::int64_t dh = dest.height();
  std::vector<int> column(static_cast<std::size_t>(visible.width()));
  for (int i = 0; i < visible.width(); ++i) {
    const std::int64_t x = visible.left() + i - dest.left();
    column[static_cast<std::size_t>(i)] = x0 + static_cast<int>(x * sw / dw);
  }
  const bool eightBit = image.BitsPerPixel() == 8;
  const QRgb key = ColourOf(image.transparentColour);
  QImage canvas(visible.size(), keyed ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (canvas.isNull()) return canvas;
  for (int j = 0; j < visible.height(); ++j) {
    const std::int64_t y = visible.top() + j - dest.top();
    const std::uint8_t* src = image.Row(static_cast<std::uint32_t>(y0 + y * sh / dh));
    auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(j));
    for (int i = 0; i < visible.width(); ++i) {
      const int sx = column[static_cast<std::size_t>(i)];
      QRgb c;
      if (eightBit) {
        c = table[src[sx]];
      } else {
        const std::uint8_t* p = src + std::size_t(sx) * 3;
        c = qRgb(p[2], p[1], p[0]);
      }
      out[i] = keyed && c == key ? 0u : c;
    }
  }
  return canvas;
}

// The source area drawn at the destination's size, cut to the part inside
// the box; its top left corner goes to the returned image's offset. A picture
// drawn smaller than it is averages its pixels, so thin lines and edges
// survive; one drawn larger repeats them.
QImage Scaled(const DecodedImage& image, const QList<QRgb>& table, int x0, int y0, int sw, int sh,
              const QRect& dest, const QRect& box, bool keyed, QPoint& at) {
  const QRect visible = dest.intersected(box);
  if (visible.isEmpty() || sw <= 0 || sh <= 0) return {};
  at = visible.topLeft();
  if (dest.width() > sw || dest.height() > sh) return Enlarged(image, table, x0, y0, sw, sh, dest, visible, keyed);
  QImage whole;
  if (image.BitsPerPixel() == 24 && !keyed) {
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(sh));
    for (int j = 0; j < sh; ++j) rows[static_cast<std::size_t>(j)] = image.Row(static_cast<std::uint32_t>(y0 + j));
    whole = AreaScaleBgr(rows.data(), x0, sw, sh, dest.width(), dest.height());
  } else {
    whole = AreaScale(SourceArea(image, table, x0, y0, sw, sh, keyed), 0, 0, sw, sh, dest.width(), dest.height());
  }
  if (whole.isNull() || visible == dest) return whole;
  return whole.copy(visible.translated(-dest.topLeft()));
}

void TableOf(const DecodedImage& image, QList<QRgb>& table) {
  if (image.BitsPerPixel() == 24) return;
  table.resize(256);
  for (int i = 0; i < 256; ++i) table[i] = ColourOf(image.colours[i]);
}

}  // namespace

void FillBackground(DrawContext& ctx, const QColor& colour, QPainter& painter) {
  const QSize box = BoxSize(ctx, painter);
  painter.fillRect(QRect(QPoint(0, 0), box), colour);
}

void FillBackground(DrawContext& ctx, const QColor& colour) {
  if (ctx.target == nullptr) return;
  QPainter painter(ctx.target);
  FillBackground(ctx, colour, painter);
}

void DrawImage(DrawContext& ctx, const DecodedImage* image) {
  if (ctx.target == nullptr) return;
  QPainter painter(ctx.target);
  DrawImage(ctx, image, painter);
}

void DrawImage(DrawContext& ctx, const DecodedImage* image, QPainter& painter) {
  const bool ignoreTransparency = (ctx.options & kImageOpaque) != 0;
  if (ctx.zoom == 0) ctx.zoom = 1;
  const std::int64_t zoom = ctx.zoom;
  const QSize boxSize = BoxSize(ctx, painter);
  const QRect box(QPoint(0, 0), boxSize);
  if (ctx.clearRequest != 0) {
    ctx.clearRequest = 0;
    painter.fillRect(box, ctx.colour);
  }
  if (!Drawable(image)) return;
  const std::int64_t width = image->Width();
  const std::int64_t height = image->Height();

  if (ctx.recentre != 0) {
    // Only a centred picture shown at its own size scrolls to its middle.
    if ((ctx.options & (kImageFit | kImageNoEnlarge | kImageCentre)) == (kImageNoEnlarge | kImageCentre)) {
      if (boxSize.width() < width) ctx.scrollX = static_cast<std::int32_t>((width - boxSize.width()) / 2);
      if (boxSize.height() < height) ctx.scrollY = static_cast<std::int32_t>((height - boxSize.height()) / 2);
    }
    ctx.recentre = 0;
  }
  ctx.scrollX = static_cast<std::int32_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(ctx.scrollX, width * zoom - boxSize.width())));
  ctx.scrollY = static_cast<std::int32_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(ctx.scrollY, height * zoom - boxSize.height())));

  // Rows counted from the bottom, as for a bottom-up bitmap: scrolling down
  // hides rows at the top of the picture.
  const int skipX = static_cast<int>(ctx.scrollX / zoom);
  const int skipY = static_cast<int>(ctx.scrollY / zoom);
  const PixelRect source{skipX, 0, static_cast<std::int32_t>(width - 1), static_cast<std::int32_t>(height - 1 - skipY)};
  PixelRect dest{0, 0, boxSize.width(), boxSize.height()};
  ScaleRect(dest, source, (ctx.options & kImageFit) != 0, (ctx.options & kImageCentre) != 0,
            (ctx.options & kImageNoEnlarge) != 0, static_cast<std::int32_t>(image->fullWidth),
            static_cast<std::int32_t>(image->fullHeight), ctx.zoom);
  // Destination edges are inclusive.
  const QRect destRect(QPoint(dest.left, dest.top), QPoint(dest.right, dest.bottom));

  const bool keyed = image->transparent != 0 && !ignoreTransparency;
  if (keyed) {
    painter.fillRect(box, ctx.colour);
  } else {
    for (const QRect& r : QRegion(box).subtracted(QRegion(destRect))) painter.fillRect(r, ctx.colour);
  }

  TableOf(*image, ctx.palette);
  QPoint at;
  const QImage picture = Scaled(*image, ctx.palette, skipX, skipY, static_cast<int>(width - skipX),
                                static_cast<int>(height - skipY), destRect, box, keyed, at);
  if (picture.isNull()) return;
  // On a high-density screen Qt scales the picture once more; that must not
  // blur what was just made sharp.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(at, picture);
}

QImage PreviewPicture(const DecodedImage& image, int boxWidth, int boxHeight, std::uint32_t options) {
  if (!Drawable(&image) || boxWidth <= 0 || boxHeight <= 0) return {};
  const std::int64_t width = image.Width();
  const std::int64_t height = image.Height();
  const PixelRect source{0, 0, static_cast<std::int32_t>(width - 1), static_cast<std::int32_t>(height - 1)};
  PixelRect dest{0, 0, boxWidth, boxHeight};
  ScaleRect(dest, source, (options & kImageFit) != 0, false, (options & kImageNoEnlarge) != 0,
            static_cast<std::int32_t>(image.fullWidth), static_cast<std::int32_t>(image.fullHeight), 1);
  const QRect destRect(QPoint(dest.left, dest.top), QPoint(dest.right, dest.bottom));
  QList<QRgb> table;
  TableOf(image, table);
  const bool keyed = image.transparent != 0 && (options & kImageOpaque) == 0;
  QPoint at;
  const QImage picture = Scaled(image, table, 0, 0, static_cast<int>(width), static_cast<int>(height), destRect,
                                QRect(0, 0, boxWidth, boxHeight), keyed, at);
  return keyed || picture.isNull() ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

QImage DecodedImageToQImage(const DecodedImage& image) {
  if (!Drawable(&image)) return {};
  const int w = static_cast<int>(image.Width());
  const int h = static_cast<int>(image.Height());
  if (image.BitsPerPixel() == 8) {
    QImage out(w, h, QImage::Format_Indexed8);
    if (out.isNull()) return {};
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) table[i] = ColourOf(image.colours[i]);
    out.setColorTable(table);
    for (int y = 0; y < h; ++y) std::copy_n(image.Row(static_cast<std::uint32_t>(y)), w, out.scanLine(y));
    return out;
  }
  QImage out(w, h, QImage::Format_RGB888);
  if (out.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = image.Row(static_cast<std::uint32_t>(y));
    std::uint8_t* dst = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return out;
}
