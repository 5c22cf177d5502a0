// The connection log: a list box that keeps only the newest lines.
#pragma once

#include <QString>
#include <QTime>

class QListWidget;

inline constexpr int kLogMaxLines = 250;

// Appends a line, stamped "HH:MM:SS " with the time given (the current time
// by default), so a slow server shows in the gaps between lines. Past
// maxLines the oldest 24 go at once, so trimming is rare rather than one
// deletion per line. The newest line is selected (and so scrolled into view)
// unless the user has selected other lines to read or copy them.
void AddLogLine(QListWidget* list, const QString& text, int maxLines = kLogMaxLines,
                const QTime& time = QTime::currentTime());

// Lets several lines be selected and copied: extended selection, Ctrl+C and a
// context menu entry "Copy".
void MakeLogCopyable(QListWidget* list);
// The selected lines in the order they stand, one per line; what Copy puts on
// the clipboard.
QString SelectedLogText(const QListWidget* list);
