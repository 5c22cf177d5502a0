// Names too long for their column are cut off by the view; hovering over
// one shows it whole in a tooltip. Names that fit get none, as in file
// managers.
#pragma once

#include <QString>

class QAbstractItemView;
class QPoint;

// The whole text of the row at pos (viewport coordinates) when the view
// cannot show all of it; empty when it fits or nothing is there.
QString CutNameAt(const QAbstractItemView* view, const QPoint& pos);

// Installs the tooltips on the view.
void ShowCutNamesInToolTips(QAbstractItemView* view);
