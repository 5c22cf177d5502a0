/*
 * Shows the About box: the program name and version in a large bold font, a short notice, and a
 * label styled as a link that opens the manual. The dialog watches that label through its own
 * event filter, so a left click on it calls LabelUrlClick. The layout is fixed at its starting
 * size.
 */
#include "fabouts3.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewdoc.h"

namespace {
const char kProgName[] = "Orbisk";
const char kVersion[] = "1.1";
}  // namespace

TFormAboutS3::TFormAboutS3(QWidget* owner) : QDialog(owner) {
  setObjectName("FormAboutS3");
  setWindowTitle("About Orbisk");
  resize(396, 305);
  setSizeGripEnabled(false);

  // The name and version come from kProgName and kVersion.
  LabelProgName = new QLabel(QString("%1 ver %2").arg(kProgName, kVersion), this);
  LabelProgName->setObjectName("LabelProgName");
  LabelProgName->setAlignment(Qt::AlignCenter);
  QFont big = LabelProgName->font();
  // The title font is 1.6 times the label's normal size.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  LabelProgName->setFont(big);

  LabelNotice = new QLabel(
      "A private picture repository in your own S3 bucket, encrypted on this computer if you wish.",
      this);
  LabelNotice->setObjectName("LabelNotice");
  LabelNotice->setAlignment(Qt::AlignCenter);
  LabelNotice->setWordWrap(true);

  // The program has no web site of its own; its manual is the page worth
  // pointing at, and it ships beside the executable.
  LabelUrl = new QLabel("User manual (orbisk.html)", this);
  LabelUrl->setObjectName("LabelUrl");
  LabelUrl->setAlignment(Qt::AlignCenter);
  QFont link = LabelUrl->font();
  link.setUnderline(true);
  LabelUrl->setFont(link);
  // Blue underlined text and a pointing hand make a plain label look like a link.
  QPalette pal = LabelUrl->palette();
  pal.setColor(QPalette::WindowText, Qt::blue);
  LabelUrl->setPalette(pal);
  LabelUrl->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so the click is caught in eventFilter.
  LabelUrl->installEventFilter(this);

  ButtonOk = new QPushButton("Ok", this);
  ButtonOk->setObjectName("ButtonOk");
  ButtonOk->setDefault(true);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(LabelProgName);
  layout->addSpacing(12);
  layout->addWidget(LabelNotice);
  layout->addSpacing(12);
  layout->addWidget(LabelUrl);
  layout->addStretch(1);
  layout->addWidget(ButtonOk, 0, Qt::AlignHCenter);
  // Freezes the size set by resize above, so the box cannot be resized.
  setFixedSize(size());
}

bool TFormAboutS3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LabelUrl && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    LabelUrlClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Opens the "orbisk" document from the start directory.
void TFormAboutS3::LabelUrlClick() { ViewDocumentation("orbisk", StartDirectory(), false); }
