/*
 * Builds a fixed-size about box: the program icon, name and version, a notice, a label styled as a
 * link, and an OK button that accepts the dialog. The label is plain text, not a link. The dialog
 * filters its events and opens the user manual on a left-button release over it.
 */
#include "aboutdialog.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogutil.h"
#include "viewdoc.h"

namespace {
const char kProgName[] = "Orbisk";
const char kVersion[] = "1.1";
}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("AboutDialog");
  setWindowTitle("About Orbisk");
  resize(396, 305);
  setSizeGripEnabled(false);

  setWindowIcon(ProgramIcon());
  iconLabel = new QLabel(this);
  iconLabel->setObjectName("iconLabel");
  iconLabel->setAlignment(Qt::AlignCenter);
  iconLabel->setPixmap(ProgramIcon().pixmap(64, 64));

  // The name and version come from the constants above.
  programLabel = new QLabel(QString("%1 ver %2").arg(kProgName, kVersion), this);
  programLabel->setObjectName("programLabel");
  programLabel->setAlignment(Qt::AlignCenter);
  QFont big = programLabel->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  programLabel->setFont(big);

  noticeLabel = new QLabel(
      "A private picture repository in your own S3 bucket, encrypted on this computer if you wish.",
      this);
  noticeLabel->setObjectName("noticeLabel");
  noticeLabel->setAlignment(Qt::AlignCenter);
  noticeLabel->setWordWrap(true);

  // The program has no web site of its own; its manual is the page worth
  // pointing at, and it ships beside the executable.
  urlLabel = new QLabel("User manual (orbisk.html)", this);
  urlLabel->setObjectName("urlLabel");
  urlLabel->setAlignment(Qt::AlignCenter);
  QFont link = urlLabel->font();
  link.setUnderline(true);
  urlLabel->setFont(link);
  QPalette pal = urlLabel->palette();
  pal.setColor(QPalette::WindowText, Qt::blue);
  urlLabel->setPalette(pal);
  urlLabel->setCursor(Qt::PointingHandCursor);
  // Routes the label's events to eventFilter, which opens the manual.
  urlLabel->installEventFilter(this);

  okButton = new QPushButton("Ok", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(iconLabel);
  layout->addWidget(programLabel);
  layout->addSpacing(12);
  layout->addWidget(noticeLabel);
  layout->addSpacing(12);
  layout->addWidget(urlLabel);
  layout->addStretch(1);
  layout->addWidget(okButton, 0, Qt::AlignHCenter);
  // Fixes the dialog at its present size, set by resize above, so it cannot be resized.
  setFixedSize(size());
}

// Consumes only a left-button release on the label; every other event goes on to QDialog.
bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == urlLabel && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    UrlClicked();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Opens the manual from the start directory through ViewDocumentation.
void AboutDialog::UrlClicked() { ViewDocumentation("orbisk", StartDirectory(), false); }
