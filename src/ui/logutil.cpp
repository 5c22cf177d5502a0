#include "logutil.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <algorithm>
#include <vector>

namespace {
constexpr int kTrimLines = 24;
}

void AddLogLine(QListWidget* list, const QString& text, int maxLines, const QTime& time) {
  if (!list) return;
  const QList<QListWidgetItem*> before = list->selectedItems();
  // Following the log means nothing or only the newest line is selected; a
  // selection of other lines is the user's and stays where it is.
  const int lastBefore = list->count() - 1;
  bool following = before.isEmpty() || (before.size() == 1 && list->row(before.first()) == lastBefore);
  list->addItem(time.toString("HH:mm:ss") + ' ' + text);
  if (list->count() > maxLines) {
    for (int i = 0; i < kTrimLines && list->count() > 0; ++i) {
      QListWidgetItem* item = list->takeItem(0);
      // Qt would move the selection to a neighbour; a trimmed selection is
      // simply gone, and the log goes back to following the newest line.
      if (before.contains(item)) following = true;
      delete item;
    }
  }
  const int last = list->count() - 1;
  if (following) {
    list->setCurrentRow(last, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(last));
  }
}

QString SelectedLogText(const QListWidget* list) {
  std::vector<int> rows;
  for (QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
  // Selection order is the order of clicking; a copy reads top to bottom.
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (int row : rows) lines << list->item(row)->text();
  return lines.join('\n');
}

namespace {

void CopySelection(const QListWidget* list) {
  const QString text = SelectedLogText(list);
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

// The view copies only its current line on Ctrl+C by itself; the key is
// taken before it, so the selection goes whole.
class CopyKey : public QObject {
 public:
  explicit CopyKey(QListWidget* list) : QObject(list), list_(list) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Copy)) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();  // a key press for us, not a shortcut elsewhere
      return true;
    }
    CopySelection(list_);
    return true;
  }

 private:
  QListWidget* list_;
};

}  // namespace

void MakeLogCopyable(QListWidget* list) {
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* copy = new QAction("&Copy", list);
  copy->setObjectName("copyLogAction");
  // Shown in the menu; the key itself is caught by the filter below.
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(copy, &QAction::triggered, list, [list] { CopySelection(list); });
  list->addAction(copy);
  list->installEventFilter(new CopyKey(list));
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
}
