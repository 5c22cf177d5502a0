// Selected items of a multi-select list view.
#pragma once

#include <vector>

class QAbstractItemView;

// flags bit: tell the user to select something when nothing is selected.
inline constexpr int kSelWarnIfNone = 2;

// Number of selected rows. With kSelWarnIfNone and nothing selected, shows
// "Please select an item in the list first".
int CountSelected(QAbstractItemView* view, int flags);
// Rows of the selected items in list order (top to bottom); returns their
// number. indices is emptied first.
int GetSelectedIndices(QAbstractItemView* view, int flags, std::vector<int>& indices);
