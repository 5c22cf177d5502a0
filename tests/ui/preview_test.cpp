// The preview box's states: loading, the picture, a reason in its place, the
// caption in step, and every pixel painted whatever happened around it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "decodepool.h"
#include "decodethread.h"
#include "filemanager.h"
#include "jpegwriter.h"
#include "mainwindow_support.h"
#include "previewstate.h"

namespace {

// A solid JPEG of this colour.
std::vector<std::uint8_t> SolidJpeg(int w, int h, QRgb colour) {
  // Quality 95; the row index is ignored since every row holds the same colour.
  return WriteRgbJpeg(w, h, 95, [w, colour](int, JSAMPLE* row) {
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<JSAMPLE>(qRed(colour));
      row[3 * x + 1] = static_cast<JSAMPLE>(qGreen(colour));
      row[3 * x + 2] = static_cast<JSAMPLE>(qBlue(colour));
    }
  });
}

// Stands in for the repository: per content hash the bytes to hand out or
// the reason the download fails; a held name waits until released.
struct FetchScript {
  // Guards every field below except release.
  std::mutex mu;
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::map<std::string, std::string> failures;
  // The hash whose fetch waits until release is set.
  std::string held;
  std::atomic<bool> release{false};
  // Every fetch request in the order it came, duplicates included, so a test can count repeats.
  std::vector<std::string> fetched;
};

// Installed with SetDecodeFetch and called by the decode threads: records the name, waits if it is
// the held one, then either fails with the scripted reason or writes the scripted bytes to
// localPath. A name with neither entry gets an empty vector from bytes[name] and so an empty file.
bool ScriptedFetch(DecodeSlot& entry, const char* localPath, void* context) {
  auto* s = static_cast<FetchScript*>(context);
  std::vector<std::uint8_t> data;
  {
    std::lock_guard lock(s->mu);
    s->fetched.push_back(entry.name);
    if (entry.name == s->held)
      while (!s->release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto f = s->failures.find(entry.name);
    if (f != s->failures.end()) {
      // Returning false with fetchProblem set is what PreviewProblem turns into "could not be
      // downloaded: " plus this text.
      entry.fetchProblem = f->second;
      return false;
    }
    data = s->bytes[entry.name];
  }
  std::FILE* out = std::fopen(localPath, "wb");
  if (!out) return false;
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
  // Marks the slot as encrypted; PreviewProblem reports that only when nothing decodes (see
  // SlotsSayWhy).
  if (LooksEncrypted(localPath)) entry.wasEncrypted = -1;
  return true;
}

// The box rendered over a canvas filled with a colour it never paints, so a
// pixel it leaves alone shows.
QImage RenderOverMagenta(QWidget* box) {
  // Magenta is never painted by the box, so any magenta pixel left afterwards was not touched.
  QImage canvas(box->size(), QImage::Format_RGB32);
  canvas.fill(qRgb(255, 0, 255));
  box->render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
  return canvas;
}

bool AllPainted(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 255)) return false;
  return true;
}

class Preview : public ::testing::Test {
 protected:
  // Test settings are written before the window is made so that it loads them.
  void SetUp() override {
    WriteTestSettings();
    mainWindow = std::make_unique<MainWindow>(nullptr, &runner);
    // The pool outlives windows and keeps pictures by name.
    FlushIdleSlots(nullptr);
    // The hook goes in before show, since the first selection can start fetches at once.
    SetDecodeFetch(ScriptedFetch, &script);
    mainWindow->resize(800, 600);
    mainWindow->show();
  }
  // The files appear, and the first is selected at once: script first.
  void AddFiles() {
    const char* names[] = {"Root/a.jpg", "Root/b.jpg", "Root/c.txt", "Root/d.jpg", "Root/e.jpg"};
    // Row i gets the key built from 'a' + i, so its fetch name is Hash('a' + i), the key the tests
    // script by.
    for (int i = 0; i < 5; ++i) mainWindow->Files().Dir().AddKey(NameKey(names[i], static_cast<char>('a' + i)));
    ASSERT_TRUE(PumpUntil([&] { return mainWindow->fileList->model()->rowCount() == 5; }));
  }
  void TearDown() override {
    if (HasFatalFailure()) script.release = true;
    // Frees a fetch still held so the decode threads can finish before the hook is removed.
    script.release = true;
    PumpFor(50);
    // The hook goes before the window, and the pool is flushed after it, so the next test starts
    // without these pictures.
    SetDecodeFetch(nullptr, nullptr);
    mainWindow.reset();
    FlushIdleSlots(nullptr);
  }
  // 40 copies of c, the same hash a file of that letter is fetched by.
  static std::string Hash(char c) { return std::string(40, c); }
  void Select(int row) {
    mainWindow->fileList->selectionModel()->select(
        mainWindow->fileList->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  QRgb Middle() {
    const QImage shown = RenderOverMagenta(mainWindow->previewBox);
    return shown.pixel(shown.width() / 2, shown.height() / 2);
  }
  // Repaints first so the check reads the state of a paint that has just run.
  bool Settled() {
    mainWindow->previewBox->repaint();
    return mainWindow->previewText != kLoadingText;
  }

  TempConfigHome home;
  RecordingRunner runner;
  FetchScript script;
  std::unique_ptr<MainWindow> mainWindow;
};

TEST_F(Preview, LoadingThenThePictureWithTheCaptionInStep) {
  script.bytes[Hash('a')] = SolidJpeg(64, 48, qRgb(255, 0, 0));
  script.bytes[Hash('b')] = SolidJpeg(64, 48, qRgb(0, 0, 255));
  // b's fetch waits, so selecting it shows the loading state until release.
  script.held = Hash('b');
  AddFiles();
  Select(0);
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  EXPECT_EQ(mainWindow->previewText, "");
  EXPECT_EQ(mainWindow->windowTitle(), "Orbisk: a.jpg");
  EXPECT_GT(qRed(Middle()), 200);

  // The next one is on its way: the red picture goes at once.
  Select(1);
  // The caption follows the selection at once, before b's picture arrives.
  EXPECT_EQ(mainWindow->windowTitle(), "Orbisk: b.jpg");
  mainWindow->previewBox->repaint();
  EXPECT_EQ(mainWindow->previewText, kLoadingText);
  const QImage loading = RenderOverMagenta(mainWindow->previewBox);
  // The loading state covers the whole box with drawContext.colour, leaving no pixel of the red
  // picture.
  EXPECT_TRUE(AllPainted(loading));
  EXPECT_LT(qRed(loading.pixel(5, 5)), 250);  // not the old red
  EXPECT_EQ(QColor(loading.pixel(5, 5)), mainWindow->drawContext.colour);

  // Lets b's held fetch go on; its decode then replaces the loading state.
  script.release = true;
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  EXPECT_EQ(mainWindow->previewText, "");
  EXPECT_GT(qBlue(Middle()), 200);
  EXPECT_EQ(mainWindow->windowTitle(), "Orbisk: b.jpg");
}

TEST_F(Preview, EachReasonTakesThePicturesPlace) {
  script.bytes[Hash('a')] = SolidJpeg(64, 48, qRgb(255, 0, 0));
  script.bytes[Hash('c')] = {'h', 'e', 'l', 'l', 'o', '\n'};
  script.failures[Hash('d')] = "the server answered 404";
  // 64 bytes of 0x5A for the scripted fetch to write out for row 4.
  script.bytes[Hash('e')] = std::vector<std::uint8_t>(64, 0x5A);  // ciphertext-like
  AddFiles();
  const struct {
    int row;
    const char* text;
    const char* caption;
  } cases[] = {
      {2, "Cannot show this file: not a picture", "Orbisk: c.txt"},
      {3, "Cannot show this file: could not be downloaded: the server answered 404", "Orbisk: d.jpg"},
      {4, "Cannot show this file: encrypted with another passphrase", "Orbisk: e.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Going back to red before each case checks that the reason replaces a picture actually on
    // show.
    Select(0);
    ASSERT_TRUE(PumpUntil([&] { return Settled() && mainWindow->windowTitle() == "Orbisk: a.jpg"; }));
    EXPECT_GT(qRed(Middle()), 200);
    Select(c.row);
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
    EXPECT_EQ(mainWindow->previewText, c.text);
    EXPECT_EQ(mainWindow->windowTitle(), c.caption);
    const QImage shown = RenderOverMagenta(mainWindow->previewBox);
    EXPECT_TRUE(AllPainted(shown));
    // No trace of the red picture before it.
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, 3)), mainWindow->drawContext.colour);
  }
}

TEST_F(Preview, EveryPixelIsPaintedAfterTheSplittersMove) {
  // 40 by 300 leaves background on both sides, which must still be painted after each resize.
  script.bytes[Hash('a')] = SolidJpeg(40, 300, qRgb(0, 160, 0));  // narrow: the box shows around it
  AddFiles();
  Select(0);
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  const QList<int> sizes = mainWindow->logSplitter->sizes();
  // Collapses the first pane and gives its width to the second, then restores it, then narrows the
  // top splitter: several resizes in a row.
  mainWindow->logSplitter->setSizes({0, sizes[0] + sizes[1]});
  PumpFor(30);
  mainWindow->logSplitter->setSizes(sizes);
  mainWindow->topSplitter->setSizes({50, 700});
  PumpFor(30);
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  const QImage shown = RenderOverMagenta(mainWindow->previewBox);
  EXPECT_TRUE(AllPainted(shown));
  // The corner lies outside the narrow picture, on the background colour.
  EXPECT_EQ(QColor(shown.pixel(2, 2)), mainWindow->drawContext.colour);
  EXPECT_GT(qGreen(shown.pixel(shown.width() / 2, shown.height() / 2)), 120);
}

TEST_F(Preview, NeighboursAreReadyBeforeTheyAreSelected) {
  // Row 2 is c.txt, but its scripted bytes are a red JPEG, so it decodes as a picture; rows 0 and
  // 1 are black.
  for (char c : {'a', 'b', 'c'}) script.bytes[Hash(c)] = SolidJpeg(64, 48, qRgb(c == 'c' ? 255 : 0, 0, 0));
  AddFiles();
  // Selecting row 1 makes rows 0 and 2 its neighbours.
  Select(1);
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  auto fetchedOf = [&](char c) {
    std::lock_guard lock(script.mu);
    return std::count(script.fetched.begin(), script.fetched.end(), Hash(c));
  };
  // Both neighbours, once each, without being asked.
  ASSERT_TRUE(PumpUntil([&] { return fetchedOf('a') == 1 && fetchedOf('c') == 1; }));
  // Gives the decode of c time to finish after its fetch.
  PumpFor(50);
  Select(2);
  mainWindow->previewBox->repaint();
  EXPECT_EQ(mainWindow->previewText, "");  // drawn in the first paint, no Loading…
  EXPECT_GT(qRed(Middle()), 200);
  // Still one fetch: the selection used the neighbour already decoded.
  EXPECT_EQ(fetchedOf('c'), 1);
}

// PreviewProblem turns a slot's result into the text shown in place of the picture, or "" when the
// slot holds pixels.
TEST(PreviewProblem, SlotsSayWhy) {
  DecodeSlot slot;
  slot.result = kSlotFetchFailed;
  slot.fetchProblem = "connection_refused";
  EXPECT_EQ(PreviewProblem(slot), "Cannot show this file: could not be downloaded: connection_refused");
  slot.result = kMsgGifShort;
  slot.image.problem = "GIF: image data too short";
  EXPECT_EQ(PreviewProblem(slot), "Cannot show this file: damaged picture (GIF: image data too short)");
  slot.result = kMsgPngNotPng;
  EXPECT_EQ(PreviewProblem(slot), "Cannot show this file: not a picture");
  slot.result = kImageOk;  // nothing decoded, nothing wrong: a 1-pixel picture, say
  EXPECT_EQ(PreviewProblem(slot), "Cannot show this file: not a picture");
  slot.wasEncrypted = -1;
  EXPECT_EQ(PreviewProblem(slot), "Cannot show this file: encrypted with another passphrase");
  // Bytes that only looked encrypted (a scrambled picture, say) but decode
  // are shown.
  slot.image.header.width = slot.image.header.height = 4;
  slot.image.header.bitCount = 24;
  // 64 bytes cover the 48 that 4 rows of 4 pixels at 3 bytes each need.
  PixelBlock block(static_cast<std::uint8_t*>(std::calloc(64, 1)));
  slot.image.pixels = block.get();
  slot.image.pixelBlock = std::move(block);
  slot.image.blockSize = 64;
  // With pixels present the encrypted mark no longer matters: no reason is given.
  EXPECT_EQ(PreviewProblem(slot), "");
}

}  // namespace
