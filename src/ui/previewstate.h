// What the preview box says when it has no picture to show: that one is on
// its way, or why the selected file cannot be shown.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include "decodepool.h"

class QPainter;

inline const QString kLoadingText = QStringLiteral("Loading…");

// Empty when the slot holds a picture to draw; otherwise the sentence shown
// in its place.
QString PreviewProblem(const DecodeSlot& entry);

// Fills box with background and writes text in its middle, wrapped.
void PaintPreviewText(QPainter& painter, const QRect& box, const QColor& background, const QString& text);

// Whether a fetched payload that was not decrypted looks like the stored
// form of an encrypted one: no picture signature, and a whole number of
// cipher blocks. The payload cipher leaves no other mark on it.
bool LooksEncrypted(const char* path);
