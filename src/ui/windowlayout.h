// The window's size and place, its splitters and the folder last selected,
// kept in the settings file between runs. They sit beside the settings of
// the Settings record under names of their own, which a save of that record
// leaves alone.
#pragma once

#include <QByteArray>
#include <string>

struct WindowLayout {
  QByteArray geometry;     // QWidget::saveGeometry
  QByteArray topSplitter;  // folder panel | preview
  QByteArray logSplitter;  // top | connection log
  std::string folder;      // path of the selected folder; empty: none
};

// What the file holds; empty fields for values not there (or not readable).
WindowLayout LoadWindowLayout();
// False when the file could not be written.
bool SaveWindowLayout(const WindowLayout& layout);
