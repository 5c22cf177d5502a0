// Placing a dialog over the window that opened it.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>

class QHBoxLayout;
class QPushButton;
class QWidget;

// Where a dialog of the given size goes over an owner frame: centred, never
// off the top or left of the screen, shifted by 15 pixels when it is about as
// large as the owner (so the owner still shows), kept 50 pixels clear of the
// bottom of the screen and inside its right edge.
QPoint CenteredPosition(const QRect& owner, const QSize& dialog, const QSize& screen);

// Moves dialog to CenteredPosition over owner on owner's screen. Does nothing
// when either is missing.
void CentreOnOwner(QWidget* owner, QWidget* dialog);

// The settings dialogs' button row: "Ok" (the default button), "Cancel" and
// "Help" at the right.
struct DialogButtons {
  QPushButton* ok;
  QPushButton* cancel;
  QPushButton* help;
  QHBoxLayout* row;
};
DialogButtons MakeOkCancelHelp(QWidget* dialog);

// The program's own icon (compiled in). Null when no SVG icon engine is
// installed; the window then shows the desktop's generic one.
QIcon ProgramIcon();
