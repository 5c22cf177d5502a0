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

}  // namespace

QImage AreaScale(const QImage& srcIn, int x, int y, int w, int h, int dw, int dh) {
  if (srcIn.isNull() || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || x < 0 || y < 0 || x + w > srcIn.width() ||
      y + h > srcIn.height())
    return {};
  const QImage src = srcIn.format() == QImage::Format_ARGB32_Premultiplied || srcIn.format() == QImage::Format_RGB32
                         ? srcIn
                         : srcIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(dw, dh, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const bool opaque = src.format() == QImage::Format_RGB32;
  const std::vector<Span> columns = Spans(w, dw);
  const std::vector<Span> rows = Spans(h, dh);

  // Each source row is first reduced across, once, into `across`; output rows
  // then sum the reduced rows they cover. 4 channels of kOne-scaled sums.
  std::vector<std::uint32_t> across(std::size_t(dw) * 4);
  std::vector<std::uint64_t> down(std::size_t(dw) * 4);
  int reducedRow = -1;
  for (int oy = 0; oy < dh; ++oy) {
    const Span& rs = rows[static_cast<std::size_t>(oy)];
    std::fill(down.begin(), down.end(), 0);
    for (std::size_t k = 0; k < rs.weights.size(); ++k) {
      const int sy = rs.first + static_cast<int>(k);
      if (sy != reducedRow) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y + sy)) + x;
        for (int ox = 0; ox < dw; ++ox) {
          const Span& cs = columns[static_cast<std::size_t>(ox)];
          std::uint32_t a = 0, r = 0, g = 0, b = 0;
          for (std::size_t j = 0; j < cs.weights.size(); ++j) {
            const QRgb p = line[cs.first + static_cast<int>(j)];
            const std::uint32_t wt = cs.weights[j];
            a += (opaque ? 255u : qAlpha(p)) * wt;
            r += std::uint32_t(qRed(p)) * wt;
            g += std::uint32_t(qGreen(p)) * wt;
            b += std::uint32_t(qBlue(p)) * wt;
          }
          std::uint32_t* acc = &across[std::size_t(ox) * 4];
          acc[0] = a;
          acc[1] = r;
          acc[2] = g;
          acc[3] = b;
        }
        reducedRow = sy;
      }
      const std::uint64_t wt = rs.weights[k];
      for (std::size_t i = 0; i < down.size(); ++i) down[i] += across[i] * wt;
    }
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(oy));
    constexpr std::uint64_t kWhole = std::uint64_t(kOne) * kOne;
    for (int ox = 0; ox < dw; ++ox) {
      const std::uint64_t* acc = &down[std::size_t(ox) * 4];
      auto channel = [&](int c) { return static_cast<int>((acc[c] + kWhole / 2) / kWhole); };
      o[ox] = qRgba(channel(1), channel(2), channel(3), channel(0));
    }
  }
  return out;
}
