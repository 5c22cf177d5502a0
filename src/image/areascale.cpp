#include "areascale.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One destination pixel's share of the source along one axis: sources first
// to first + weights.size() - 1, weights summing to kOne.
constexpr std::uint32_t kOne = 1u << 14;

struct Span {
  int first = 0;
  std::vector<std::uint32_t> weights;
};

// The source interval of destination i is [i * n / d, (i + 1) * n / d), kept
// in units of 1 / d source pixels so that no rounding creeps in between
// neighbours.
std::vector<Span> Spans(int n, int d) {
  std::vector<Span> spans(static_cast<std::size_t>(d));
  for (int i = 0; i < d; ++i) {
    const std::int64_t lo = std::int64_t(i) * n;  // in 1/d source pixels
    const std::int64_t hi = lo + n;
    Span& s = spans[static_cast<std::size_t>(i)];
    s.first = static_cast<int>(lo / d);
    const int last = static_cast<int>((hi - 1) / d);
    std::uint32_t given = 0;
    for (int p = s.first; p <= last; ++p) {
      const std::int64_t a = std::max<std::int64_t>(lo, std::int64_t(p) * d);
      const std::int64_t b = std::min<std::int64_t>(hi, std::int64_t(p + 1) * d);
      const auto w = static_cast<std::uint32_t>((b - a) * kOne / n);
      s.weights.push_back(w);
      given += w;
    }
    // Rounding leftovers go to the largest share, so a flat area stays flat.
    auto big = std::max_element(s.weights.begin(), s.weights.end());
    *big += kOne - given;
  }
  return spans;
}

// The reduction itself over any source: pixel(row, x) gives the
// premultiplied colour of column x of a row pointer from rowAt(y).
template <class RowAt, class Pixel>
QImage Reduce(int w, int h, int dw, int dh, bool opaque, RowAt rowAt, Pixel pixel) {
  // An opaque result is drawn by copying, not blending.
  QImage out(dw, dh, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const std::vector<Span> columns = Spans(w, dw);
  const std::vector<Span> rows = Spans(h, dh);
  // The column spans laid out flat: the inner loop runs for every source
  // row, so it reads one array instead of a vector per column.
  std::vector<int> firstColumn(static_cast<std::size_t>(dw)), taps(static_cast<std::size_t>(dw));
  std::vector<std::uint32_t> columnWeights;
  for (int ox = 0; ox < dw; ++ox) {
    const Span& cs = columns[static_cast<std::size_t>(ox)];
    firstColumn[static_cast<std::size_t>(ox)] = cs.first;
    taps[static_cast<std::size_t>(ox)] = static_cast<int>(cs.weights.size());
    columnWeights.insert(columnWeights.end(), cs.weights.begin(), cs.weights.end());
  }

  // Each source row is first reduced across, once, into `across`; output rows
  // then sum the reduced rows they cover. 4 channels of kOne-scaled sums.
  std::vector<std::uint32_t> across(std::size_t(dw) * 4);
  std::vector<std::uint64_t> down(std::size_t(dw) * 4);
  int reducedRow = -1;  // the source row `across` holds; neighbours share one
  for (int oy = 0; oy < dh; ++oy) {
    const Span& rs = rows[static_cast<std::size_t>(oy)];
    std::fill(down.begin(), down.end(), 0);
    for (std::size_t k = 0; k < rs.weights.size(); ++k) {
      const int sy = rs.first + static_cast<int>(k);
      const auto line = rowAt(sy);
      const std::uint32_t* wt = columnWeights.data();
      std::uint32_t* acc = across.data();
      for (int ox = 0; ox < dw && sy != reducedRow; ++ox, acc += 4) {
        std::uint32_t a = 0, r = 0, g = 0, b = 0;
        const int first = firstColumn[static_cast<std::size_t>(ox)];
        const int n = taps[static_cast<std::size_t>(ox)];
        for (int j = 0; j < n; ++j, ++wt) {
          const QRgb p = pixel(line, first + j);
          if (!opaque) a += std::uint32_t(qAlpha(p)) * *wt;
          r += std::uint32_t(qRed(p)) * *wt;
          g += std::uint32_t(qGreen(p)) * *wt;
          b += std::uint32_t(qBlue(p)) * *wt;
        }
        acc[0] = a;
        acc[1] = r;
        acc[2] = g;
        acc[3] = b;
      }
      reducedRow = sy;
      const std::uint64_t rowWeight = rs.weights[k];
      for (std::size_t i = 0; i < down.size(); ++i) down[i] += across[i] * rowWeight;
    }
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(oy));
    constexpr std::uint64_t kWhole = std::uint64_t(kOne) * kOne;
    for (int ox = 0; ox < dw; ++ox) {
      const std::uint64_t* acc = &down[std::size_t(ox) * 4];
      auto channel = [&](int c) { return static_cast<int>((acc[c] + kWhole / 2) / kWhole); };
      o[ox] = qRgba(channel(1), channel(2), channel(3), opaque ? 255 : channel(0));
    }
  }
  return out;
}

}  // namespace

QImage AreaScale(const QImage& srcIn, int x, int y, int w, int h, int dw, int dh) {
  if (srcIn.isNull() || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || x < 0 || y < 0 || x + w > srcIn.width() ||
      y + h > srcIn.height())
    return {};
  const QImage src = srcIn.format() == QImage::Format_ARGB32_Premultiplied || srcIn.format() == QImage::Format_RGB32
                         ? srcIn
                         : srcIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const bool opaque = src.format() == QImage::Format_RGB32;
  return Reduce(
      w, h, dw, dh, opaque, [&](int sy) { return reinterpret_cast<const QRgb*>(src.constScanLine(y + sy)) + x; },
      [opaque](const QRgb* line, int sx) { return opaque ? (line[sx] | 0xFF000000u) : line[sx]; });
}

QImage AreaScaleBgr(const std::uint8_t* const* rows, int x, int w, int h, int dw, int dh) {
  if (rows == nullptr || x < 0 || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return {};
  return Reduce(
      w, h, dw, dh, true, [&](int sy) { return rows[sy] + 3 * std::size_t(x); },
      [](const std::uint8_t* line, int sx) {
        const std::uint8_t* p = line + 3 * std::size_t(sx);
        return qRgb(p[2], p[1], p[0]);
      });
}
