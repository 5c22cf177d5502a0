/*
 * Turns a view's selected cells into sorted, distinct top-level row numbers, which both the
 * counting call and the listing call use.
 */
#include "selectionutil.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <algorithm>

namespace {

std::vector<int> SelectedRows(QAbstractItemView* view) {
  std::vector<int> rows;
  // A null view, or one without a selection model, counts as nothing selected.
  if (!view || !view->selectionModel()) return rows;
  // Rows, not cells: a report-style view selects every column of a row.
  for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
    if (!index.parent().isValid()) rows.push_back(index.row());
  // Sorting and then removing duplicates turns three selected cells of row 4 into a single 4.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

int CountSelected(QAbstractItemView* view, int flags) {
  const int n = static_cast<int>(SelectedRows(view).size());
  if (n == 0 && (flags & kSelWarnIfNone))
    QMessageBox::critical(nullptr, "Error", "Please select an item in the list first");
  return n;
}

int GetSelectedIndices(QAbstractItemView* view, int flags, std::vector<int>& indices) {
  indices.clear();
  // Counts first so kSelWarnIfNone can warn, then reads the rows a second time.
  if (CountSelected(view, flags) == 0) return 0;
  indices = SelectedRows(view);
  return static_cast<int>(indices.size());
}
