// A label that renders a small set of tags: <p>, <br>, <b>, <i>, <u>,
// <strike>, <hyper> (blue, underlined), <blue>, and their closing forms.
// Anything else is shown as text. Words wrap at spaces.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>
#include <vector>

class QPainter;

class HtmlLinesLabel : public QWidget {
  Q_OBJECT

 public:
  enum TextAlignment { kAlignLeft, kAlignRight, kAlignCentre };

  // One word (or painted space) as placed by a layout pass.
  struct Run {
    QString text;
    int x = 0, y = 0, width = 0, height = 0;  // y is the top of the line
    QFont font;
    QColor color;
  };

  explicit HtmlLinesLabel(QWidget* parent = nullptr);

  void SetLines(const QStringList& lines);
  const QStringList& Lines() const { return lines_; }
  void SetAlignment(TextAlignment alignment);
  TextAlignment Alignment() const { return alignment_; }
  void SetWordWrap(bool wrap);
  bool WordWrap() const { return wordWrap_; }
  void SetAutoSize(bool autoSize);
  bool AutoSize() const { return autoSize_; }

  // Words as the next paint places them at the current size.
  std::vector<Run> Layout() const;
  int TotalWidth() const { return totalWidth_; }
  int LineHeight() const { return lineHeight_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return wordWrap_; }
  int heightForWidth(int width) const override;

 protected:
  // The text the layout walks; a single-caption label supplies its own.
  virtual QString Text() const;
  // Whether <p> and <br> break lines.
  virtual bool LineTags() const { return true; }
  void Remeasure();

  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Pass {
    int totalWidth = 0;
    int lineHeight = 0;
    int bottom = 0;  // lowest pen y + line height seen
  };
  Pass LayoutPass(QPainter* painter, int width, int lineStartX, std::vector<Run>* runs) const;

  QStringList lines_;
  TextAlignment alignment_ = kAlignLeft;
  bool wordWrap_ = false;
  bool autoSize_ = false;
  int lineStartX_ = 0;
  int totalWidth_ = 0;
  int lineHeight_ = 0;
};
