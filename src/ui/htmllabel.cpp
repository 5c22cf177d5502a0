#include "htmllabel.h"

void THtmlLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  Remeasure();
}
