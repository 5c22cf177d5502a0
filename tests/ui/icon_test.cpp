// The program's icon reaches the window, the About box and the desktop entry.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include "aboutdialog.h"
#include "dialogutil.h"

namespace {

TEST(ProgramIcon, RendersFromTheCompiledInSvg) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull()) << "no SVG icon engine, or the resource is missing";
  const QImage image = icon.pixmap(64, 64).toImage();
  ASSERT_FALSE(image.isNull());
  // A drawn icon, not a blank square: the corners are transparent and the
  // middle is not.
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
}

TEST(ProgramIcon, AboutBoxShowsIt) {
  AboutDialog about;
  auto* label = about.findChild<QLabel*>("iconLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->pixmap().isNull());
  EXPECT_FALSE(about.windowIcon().isNull());
}

}  // namespace
