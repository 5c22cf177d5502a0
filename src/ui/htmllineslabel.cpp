/*
 * Renders tagged text through one layout routine that serves three callers: measuring (Remeasure,
 * heightForWidth), painting (paintEvent) and listing placed words (Layout). Each pass splits the
 * text at spaces, switches font and colour at recognised tags, and places each word at a pen
 * position that moves to a new line when word wrap is on. Remeasure stores the total width and the
 * tallest line, resizes the widget when auto-sizing, then sets the line start from the alignment.
 * Setting changes, font or palette changes and some resizes all call it.
 */
#include "htmllineslabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace {

enum Tag { kP, kBr, kHyper, kHyperEnd, kB, kBEnd, kU, kUEnd, kI, kIEnd, kStrike, kStrikeEnd, kBlue, kBlueEnd };

// Pairs a tag's literal spelling with its kind; the spelling's length says how far to skip past a
// match.
struct TagName {
  const char* text;
  Tag tag;
};

// Tried in this order at every "<"; the first that matches wins.
const TagName kTags[] = {
    {"<p>", kP},           {"<br>", kBr},       {"<hyper>", kHyper},   {"</hyper>", kHyperEnd},
    {"<b>", kB},           {"</b>", kBEnd},     {"<u>", kU},           {"</u>", kUEnd},
    {"<i>", kI},           {"</i>", kIEnd},     {"<strike>", kStrike}, {"</strike>", kStrikeEnd},
    {"<blue>", kBlue},     {"</blue>", kBlueEnd},
};

}  // namespace

HtmlLinesLabel::HtmlLinesLabel(QWidget* parent) : QWidget(parent) {
  // paintEvent fills the whole rect with the background colour before drawing, which keeps the
  // opaque promise true.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void HtmlLinesLabel::SetLines(const QStringList& lines) {
  lines_ = lines;
  Remeasure();
}

void HtmlLinesLabel::SetAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  Remeasure();
}

void HtmlLinesLabel::SetWordWrap(bool wrap) {
  wordWrap_ = wrap;
  Remeasure();
}

void HtmlLinesLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  Remeasure();
}

// Joins lines with one space unless the text so far ends in white space: "a" and "b" give "a b",
// and "a " and "b" give "a b" as well.
QString HtmlLinesLabel::Text() const {
  QString text;
  for (const QString& line : lines_) {
    if (!text.isEmpty() && !text.back().isSpace()) text += ' ';
    text += line;
  }
  return text;
}

void HtmlLinesLabel::Remeasure() {
  Pass pass = LayoutPass(nullptr, width(), lineStartX_, nullptr);
  totalWidth_ = pass.totalWidth;
  lineHeight_ = pass.lineHeight;
  if (autoSize_) resize(totalWidth_, lineHeight_);
  // TextAlignment moves the whole text by the width of all its words, which
  // suits the single-line texts that use it.
  switch (alignment_) {
    case kAlignLeft: lineStartX_ = 0; break;
    // Example: width 300, text 120 wide gives a right start of 180 and a centre start of 90; text
    // wider than the widget gives a negative start.
    case kAlignRight: lineStartX_ = width() - totalWidth_; break;
    case kAlignCentre: lineStartX_ = (width() - totalWidth_) / 2; break;
  }
  updateGeometry();
  update();
}

std::vector<HtmlLinesLabel::Run> HtmlLinesLabel::Layout() const {
  std::vector<Run> runs;
  LayoutPass(nullptr, width(), lineStartX_, &runs);
  return runs;
}

QSize HtmlLinesLabel::sizeHint() const {
  if (autoSize_ || !wordWrap_) return QSize(totalWidth_, lineHeight_);
  // Wrapped text: as wide as it is now (or a sensible minimum), as tall as
  // that width needs.
  int w = qMax(width(), 200);
  return QSize(w, heightForWidth(w));
}

int HtmlLinesLabel::heightForWidth(int w) const {
  // Lays out from x 0 at the given width without painting; bottom is the lowest line's top plus
  // its height, and 0 for empty text.
  return LayoutPass(nullptr, w, 0, nullptr).bottom;
}

void HtmlLinesLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(backgroundRole()));
  LayoutPass(&painter, width(), lineStartX_, nullptr);
}

void HtmlLinesLabel::changeEvent(QEvent* event) {
  // Font and palette feed the measurements and colours, so both re-run the layout.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) Remeasure();
  QWidget::changeEvent(event);
}

void HtmlLinesLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The line start of right and centre alignment depends on the width.
  if (alignment_ != kAlignLeft || wordWrap_) {
    // Auto-sized labels get their size from Remeasure itself, so they are not re-measured here.
    if (!autoSize_) Remeasure();
  }
}

HtmlLinesLabel::Pass HtmlLinesLabel::LayoutPass(QPainter* painter, int width, int lineStartX,
                                                   std::vector<Run>* runs) const {
  const QString text = Text();
  // Each pass starts from the widget's own font and foreground colour, so tag state never carries
  // from one pass to the next.
  QFont font = this->font();
  const QColor normalColor = palette().color(foregroundRole());
  QColor color = normalColor;
  // One slot holds the colour to restore; each <blue> or <hyper> opener overwrites it.
  QColor remembered = normalColor;
  const int topY = 0;

  Pass pass;
  int penX = lineStartX, penY = topY;
  QString word;

  // Draws at the baseline (top plus ascent), records the run, and lowers bottom to this run's
  // lower edge.
  auto place = [&](const QString& s, int w, int h) {
    if (painter) {
      painter->setFont(font);
      painter->setPen(color);
      painter->drawText(penX, penY + QFontMetrics(font, this).ascent(), s);
    }
    if (runs) runs->push_back(Run{s, penX, penY, w, h, font, color});
    pass.bottom = qMax(pass.bottom, penY + h);
  };

  // totalWidth counts every word even across wrapped lines, so it is the width of the text as a
  // single line.
  auto flush = [&] {
    if (word.isEmpty()) return;
    const QFontMetrics fm(font, const_cast<HtmlLinesLabel*>(this));
    const int w = fm.horizontalAdvance(word);
    const int h = fm.height();
    // A word too wide for an empty line stays on it: moving it down would
    // only leave a blank line above it.
    if (wordWrap_ && penX + w > width && penX > lineStartX) {
      penX = lineStartX;
      // Example: line start 0, width 100, pen at 80, word 30 wide: 110 is over 100, so the word
      // goes to x 0, one tallest-line height lower.
      penY += pass.lineHeight;
    }
    place(word, w, h);
    penX += w;
    pass.totalWidth += w;
    pass.lineHeight = qMax(pass.lineHeight, h);
    word.clear();
  };

  for (int i = 0; i < text.size();) {
    const QChar c = text[i];
    if (c == '<') {
      const TagName* found = nullptr;
      for (const TagName& t : kTags) {
        // With LineTags false, <p> and <br> never match and show as text.
        if ((t.tag == kP || t.tag == kBr) && !LineTags()) continue;
        const QLatin1StringView name(t.text);
        // Matching ignores case, so <B> works; a "<" that starts no known tag stays part of the
        // word.
        if (QStringView(text).mid(i).startsWith(name, Qt::CaseInsensitive)) {
          found = &t;
          break;
        }
      }
      if (found) {
        // Flushed first so the word before the tag keeps the old font and colour.
        flush();
        switch (found->tag) {
          // A paragraph moves down two line heights, leaving one blank line.
          case kP: penX = lineStartX; penY += 2 * pass.lineHeight; break;
          case kBr: penX = lineStartX; penY += pass.lineHeight; break;
          case kB: font.setBold(true); break;
          case kBEnd: font.setBold(false); break;
          case kI: font.setItalic(true); break;
          case kIEnd: font.setItalic(false); break;
          case kU: font.setUnderline(true); break;
          case kUEnd: font.setUnderline(false); break;
          case kStrike: font.setStrikeOut(true); break;
          case kStrikeEnd: font.setStrikeOut(false); break;
          // <hyper> also sets underline, and </hyper> clears it even while a <u> is still open.
          case kHyper: remembered = color; color = Qt::blue; font.setUnderline(true); break;
          case kHyperEnd: color = remembered; font.setUnderline(false); break;
          case kBlue: remembered = color; color = Qt::blue; break;
          case kBlueEnd: color = remembered; break;
        }
        i += static_cast<int>(qstrlen(found->text));
        continue;
      }
    }
    if (c == ' ') {
      flush();
      // Spaces at the start of a line are dropped, so wrapped lines begin flush with the line
      // start.
      if (penX != lineStartX) {
        const QFontMetrics fm(font, const_cast<HtmlLinesLabel*>(this));
        const int w = fm.horizontalAdvance(' ');
        // Painted, so an underline runs on under the gap between words.
        if (painter || runs) place(" ", w, fm.height());
        penX += w;
        // Counted: an auto-sized label must leave room for its spaces.
        pass.totalWidth += w;
      }
    } else {
      // Every other character, tabs and newlines included, stays in the word.
      word += c;
    }
    ++i;
  }
  // The last word has no space after it to flush it.
  flush();
  return pass;
}
