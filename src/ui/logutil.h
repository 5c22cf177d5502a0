// The connection log: a list box that keeps only the newest lines.
#pragma once

#include <QString>

class QListWidget;

inline constexpr int kLogMaxLines = 250;

// Appends a line; past maxLines the oldest 24 go at once, so trimming is rare
// rather than one deletion per line. The newest line is selected (and so
// scrolled into view) unless the user has selected an older line to read it.
void AddLogLine(QListWidget* list, const QString& text, int maxLines = kLogMaxLines);
