// Multi-select file-open dialog. The chosen files come back as one directory
// followed by the bare names, or as a single full path, and are parsed into
// full paths in the order the dialog returned them.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QWidget;

inline constexpr unsigned kDialogHideReadOnly = 0x00000004;
inline constexpr unsigned kDialogMultiSelect = 0x00000200;
inline constexpr unsigned kDialogExplorer = 0x00080000;
inline constexpr unsigned kDialogResizable = 0x00800000;

inline constexpr int kFileOpenConfirmed = 1;
inline constexpr int kFileOpenCancelled = 2;

// The result as the dialog hands it over: NUL-separated strings ending in an
// empty string. With multiSelect the first string is the directory, unless it
// stands alone (one file chosen), in which case it is the full path.
std::string EncodeFileOpenResult(const std::vector<std::string>& paths, bool multiSelect);
std::vector<std::string> ParseFileOpenResult(const std::string& result, bool multiSelect);

// "Description|patterns|Description|patterns" into Qt name filters; each
// pattern comes in lower and upper case ("*.jpg" also finds "IMG_0001.JPG").
QString FileOpenFilterToQt(const std::string& filter);

class PictureFileDialog {
 public:
  PictureFileDialog(QWidget* owner, unsigned options);

  void SetFilter(const std::string& filter) { filter_ = filter; }
  // kFileOpenConfirmed with files filled, or kFileOpenCancelled.
  int RunDialog();

  unsigned Flags() const { return flags_; }
  std::vector<std::string> files;  // local paths as the file system spells them

 private:
  QWidget* owner_;
  unsigned flags_;
  std::string filter_;
};
