// The preview end to end against the local S3 server: pictures of every
// kind imported through the window, fetched and decoded by the real decode
// threads, shown upright.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <cstdlib>
#include <fstream>


#include "filemanager.h"
#include "importdialog.h"
#include "jpegwriter.h"
#include "mainwindow_support.h"
#include "modal_helper.h"
#include "network.h"
#include "s3env.h"

namespace {

// Each PumpUntil in this test waits up to a minute, because every wait spans a round trip to the
// local S3 server or a decode on the real decode threads.
constexpr int kSlowMs = 60000;

// Each channel must differ by less than 24, which leaves room for lossy JPEG; e.g. an expected red
// of 220 read as 205 passes, read as 196 fails.
bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
         std::abs(a.blue() - b.blue()) < 24;
}

// A photo as a phone stores it: left half red, right half blue, tagged to be
// turned a quarter clockwise, so upright the red half is on top.
void WriteSidewaysJpeg(const std::string& path) {
  // Stored 96 wide and 64 high at quality 95; the row index is ignored because every row is the
  // same: pixels 0..47 are (220,20,20), pixels 48..95 are (20,20,220).
  const std::vector<std::uint8_t> bytes = WriteRgbJpeg(96, 64, 95, [](int, JSAMPLE* row) {
    for (int x = 0; x < 96; ++x) {
      row[3 * x] = x < 48 ? 220 : 20;
      row[3 * x + 1] = 20;
      row[3 * x + 2] = x < 48 ? 20 : 220;
    }
  }, ExifOrientation(6));
  // Opened in binary mode so the JPEG bytes are written unchanged.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(PreviewEndToEnd, PngBmpAndASidewaysPhotoAreShownUpright) {
  ASSERT_S3_ENV();
  const s3test::LocalS3Config& env = s3test::S3Env();
  TempConfigHome home;
  TempConfigHome pictures;
  // The local server's CA file goes into the default TLS options before the window opens any
  // connection.
  NetworkInit();
  TlsOptions tls;
  tls.caFile = env.caFile;
  SetDefaultTlsOptions(tls);
  // A bucket of its own per run, destroyed again at the end of the test.
  const std::string bucket = s3test::UniqueBucket("preview");
  // Saved into the temporary config home, where the window reads its account from.
  Settings c = EncryptedLocalAccount(bucket);
  ASSERT_TRUE(c.Save());

  // The second temporary home serves only as a folder for the pictures to import.
  const std::string dir = pictures.Root();
  QImage green(80, 60, QImage::Format_RGB32);
  green.fill(QColor(30, 190, 60));
  ASSERT_TRUE(green.save(QString::fromStdString(dir + "/green.png"), "PNG"));
  QImage grey(80, 60, QImage::Format_RGB32);
  grey.fill(QColor(120, 120, 120));
  ASSERT_TRUE(grey.save(QString::fromStdString(dir + "/grey.bmp"), "BMP"));
  WriteSidewaysJpeg(dir + "/phone.jpg");

  auto mainWindow = std::make_unique<MainWindow>();
  mainWindow->resize(900, 700);
  mainWindow->show();
  // Selecting a folder is only possible once the log shows the bucket has been listed.
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*mainWindow, "readdir " + QString::fromStdString(bucket)); }, kSlowMs));
  ASSERT_TRUE(SelectFolder(*mainWindow, "Root"));
  // Armed before ImportClicked, whose dialog blocks; the quoted names in the file name field
  // choose all three files at once.
  OnModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(dir));
    d->findChild<QLineEdit*>("fileNameEdit")->setText("\"green.png\" \"grey.bmp\" \"phone.jpg\"");
    static_cast<QDialog*>(d)->accept();
  });
  mainWindow->ImportClicked();
  // The rows come back in the order the checks below expect, one per imported file.
  ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 3; }, kSlowMs));
  ASSERT_EQ(mainWindow->FileRowText(0), "green.png");
  ASSERT_EQ(mainWindow->FileRowText(1), "grey.bmp");
  ASSERT_EQ(mainWindow->FileRowText(2), "phone.jpg");

  // Selects a row, repaints on every poll, and waits until the caption carries "[ENC]" and
  // previewText is empty, meaning the picture itself is drawn; then grabs the box.
  auto show = [&](int row) {
    mainWindow->fileList->selectionModel()->select(mainWindow->fileList->model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect);
    const QString caption = "Orbisk: [ENC] " + mainWindow->FileRowText(row);
    EXPECT_TRUE(PumpUntil(
        [&] {
          mainWindow->previewBox->repaint();
          return mainWindow->windowTitle() == caption && mainWindow->previewText.isEmpty();
        },
        kSlowMs))
        << mainWindow->windowTitle().toStdString() << " " << mainWindow->previewText.toStdString();
    return mainWindow->previewBox->grab().toImage();
  };
  QImage shown = show(0);
  // The middle of the box lies inside the 80 by 60 green picture.
  EXPECT_TRUE(Near(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(30, 190, 60)));
  shown = show(1);
  EXPECT_TRUE(Near(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(120, 120, 120)));
  // Upright: 64 wide and 96 high, red above blue, centred in the box.
  shown = show(2);
  const int cx = shown.width() / 2, cy = shown.height() / 2;
  EXPECT_TRUE(Near(shown.pixelColor(cx, cy - 20), QColor(220, 20, 20)));
  EXPECT_TRUE(Near(shown.pixelColor(cx, cy + 20), QColor(20, 20, 220)));
  // With the upright picture 64 wide and centred, x = cx - 40 lies 8 pixels left of its edge, on
  // the box's background colour.
  EXPECT_EQ(shown.pixelColor(cx - 40, cy), mainWindow->drawContext.colour);
  // The window is destroyed before the bucket is removed.
  mainWindow.reset();

  FileManager cleanup;
  // A fresh FileManager needs the account set, answered with status 200, before it can destroy the
  // bucket.
  ASSERT_EQ(cleanup.SetAccount(bucket, env.accessKey, env.secretKey), 200);
  cleanup.DestroyBucket();
}

}  // namespace
