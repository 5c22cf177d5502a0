/*
 * Decides what the preview box says in place of a picture, and paints it. PreviewProblem checks a
 * slot in order: download failure, a decoded image, a passphrase mismatch, bytes that are no
 * picture, and finally damage. LooksEncrypted judges an undecrypted file by its size and its
 * leading bytes.
 */
#include "previewstate.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <cstdio>
#include <sys/stat.h>

#include <jerror.h>

#include "imagedecode.h"

namespace {

// Results meaning the bytes are no picture of any kind we read, as opposed
// to a picture of ours that is damaged.
bool NotAPicture(int result) {
  return result == JERR_NO_SOI || result == kMsgGifNotGif || result == kMsgBmpNotBmp || result == kMsgPngNotPng ||
         result == kMsgInputEmpty || result == kMsgBadPassword;
}

}  // namespace

QString PreviewProblem(const DecodeSlot& entry) {
  const QString prefix = QStringLiteral("Cannot show this file: ");
  if (entry.result == kSlotFetchFailed)
    return prefix + "could not be downloaded: " + QString::fromStdString(entry.fetchProblem);
  // A picture that decodes is shown whatever its bytes looked like.
  if (entry.result == kImageOk && !entry.image.Empty()) return {};
  // This is tested before the format results, so a payload that could not be decrypted is not
  // called "not a picture".
  if (entry.wasEncrypted < 0) return prefix + "encrypted with another passphrase";
  if (entry.result == kImageOk || NotAPicture(entry.result)) return prefix + "not a picture";
  const std::string& why = entry.image.problem;
  return prefix + "damaged picture (" +
         QString::fromStdString(why.empty() ? std::string(ImageResultText(entry.result)) : why) + ")";
}

void PaintPreviewText(QPainter& painter, const QRect& box, const QColor& background, const QString& text) {
  painter.fillRect(box, background);
  painter.setPen(QApplication::palette().color(QPalette::WindowText));
  painter.drawText(box.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
}

bool LooksEncrypted(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char head[18];
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  struct stat st{};
  const bool sized = ::fstat(fileno(f), &st) == 0;
  std::fclose(f);
  // Example: a 48-byte file whose head matches no signature counts as encrypted. A 50-byte file,
  // one under 16 bytes, or a failed fstat does not.
  return sized && st.st_size >= 16 && st.st_size % 16 == 0 && SniffPicture(head, n) == PictureFormat::Unknown;
}
