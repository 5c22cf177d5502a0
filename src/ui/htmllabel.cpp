/*
 * Stores the caption, then re-measures so size and painting follow it.
 */
#include "htmllabel.h"

void HtmlLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  Remeasure();
}
