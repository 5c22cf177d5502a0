// The one-caption form of the tag-rendering label, for short texts where a
// line break is never wanted: <p> and <br> are shown as text.
#pragma once

#include "htmllineslabel.h"

class HtmlLabel : public HtmlLinesLabel {
  Q_OBJECT

 public:
  explicit HtmlLabel(QWidget* parent = nullptr) : HtmlLinesLabel(parent) {}

  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }

 protected:
  QString Text() const override { return caption_; }
  bool LineTags() const override { return false; }

 private:
  QString caption_;
};
