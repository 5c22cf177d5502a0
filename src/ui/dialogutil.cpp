#include "dialogutil.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

QPoint CenteredPosition(const QRect& owner, const QSize& dialog, const QSize& screen) {
  // Integer division truncates toward zero, as placement always has.
  int top = owner.top() + (owner.height() - dialog.height()) / 2;
  int left = owner.left() + (owner.width() - dialog.width()) / 2;
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (std::abs(owner.width() - dialog.width()) < 10) left += 15;
  if (std::abs(owner.height() - dialog.height()) < 10) top += 15;
  if (top + dialog.height() >= screen.height() - 50) top = screen.height() - dialog.height() - 50;
  if (left + dialog.width() >= screen.width()) left = screen.width() - dialog.width();
  return QPoint(left, top);
}

void CentreOnOwner(QWidget* owner, QWidget* dialog) {
  if (!owner || !dialog) return;
  QScreen* screen = owner->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QSize screenSize = screen ? screen->geometry().size() : QSize(1024, 768);
  // Frame sizes: a dialog not yet shown has no frame, so its own size is the
  // best estimate.
  QSize size = dialog->frameGeometry().size();
  if (!dialog->isVisible()) size = dialog->size();
  dialog->move(CenteredPosition(owner->frameGeometry(), size, screenSize));
}

DialogButtons MakeOkCancelHelp(QWidget* dialog) {
  DialogButtons b;
  b.ok = new QPushButton("Ok", dialog);
  b.ok->setObjectName("okButton");
  b.ok->setDefault(true);
  b.cancel = new QPushButton("Cancel", dialog);
  b.cancel->setObjectName("cancelButton");
  b.help = new QPushButton("Help", dialog);
  b.help->setObjectName("helpButton");
  // Enter anywhere confirms; only a click reaches Cancel or Help.
  b.cancel->setAutoDefault(false);
  b.help->setAutoDefault(false);
  b.row = new QHBoxLayout;
  b.row->addStretch(1);
  b.row->addWidget(b.ok);
  b.row->addWidget(b.cancel);
  b.row->addWidget(b.help);
  return b;
}

QIcon ProgramIcon() { return QIcon(":/orbisk.svg"); }
