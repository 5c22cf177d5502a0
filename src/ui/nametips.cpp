/*
 * Gives item views tooltips only for names they cut off. A filter on the viewport catches each
 * tooltip request and asks CutNameAt whether the text under the cursor is wider than what its cell
 * shows. If it is, the whole text appears over that cell; otherwise any tooltip is hidden.
 */
#include "nametips.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace {

class CutNameTips : public QObject {
 public:
  CutNameTips(QAbstractItemView* view) : QObject(view), view_(view) {}

 protected:
  // Returns true for every tooltip event on the viewport, so the view's own tooltip never appears;
  // all other events pass on untouched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip || watched != view_->viewport()) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = CutNameAt(view_, help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, view_->viewport(), view_->visualRect(view_->indexAt(help->pos())));
    }
    return true;
  }

 private:
  QAbstractItemView* view_;
};

}  // namespace

QString CutNameAt(const QAbstractItemView* view, const QPoint& pos) {
  const QModelIndex index = view->indexAt(pos);
  if (!index.isValid()) return {};
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return {};
  const QRect rect = view->visualRect(index);
  // The delegate keeps a focus-frame margin on either side of the text.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  const int right = std::min(rect.right(), view->viewport()->width() - 1);
  const int needed = view->fontMetrics().horizontalAdvance(text) + 2 * margin;
  // Example: a cell from x=10 to 109 whose text is 120 wide with margins of 3 needs 10+126 = 136,
  // which is more than 110, so the whole text is returned.
  return rect.left() + needed > right + 1 ? text : QString();
}

void ShowCutNamesInToolTips(QAbstractItemView* view) {
  view->viewport()->installEventFilter(new CutNameTips(view));
}
