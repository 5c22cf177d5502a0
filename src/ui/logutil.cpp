#include "logutil.h"

#include <QListWidget>

namespace {
constexpr int kTrimLines = 24;
}

void AddLogLine(QListWidget* list, const QString& text, int maxLines) {
  if (!list) return;
  const QList<QListWidgetItem*> before = list->selectedItems();
  QListWidgetItem* selected = before.isEmpty() ? nullptr : before.first();
  list->addItem(text);
  if (list->count() > maxLines) {
    for (int i = 0; i < kTrimLines && list->count() > 0; ++i) {
      QListWidgetItem* item = list->takeItem(0);
      // Qt would move the selection to a neighbour; a trimmed selection is
      // simply gone, and the log goes back to following the newest line.
      if (item == selected) selected = nullptr;
      delete item;
    }
  }
  const int last = list->count() - 1;
  const int selectedRow = selected ? list->row(selected) : -1;
  // The row before the last is the line that was newest before this call:
  // a user following the log keeps following it.
  if (selectedRow < 0 || selectedRow == last - 1) {
    list->setCurrentRow(last);
    list->scrollToItem(list->item(last));
  }
}
