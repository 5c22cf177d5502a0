/*
 * Turns the paths chosen in a Qt file dialog into the NUL-separated result of a multi-select open
 * dialog, and parses that result back into full paths. RunDialog does both in turn, so files
 * follows the parsing rules. FileOpenFilterToQt turns a pipe-separated filter into Qt name filters
 * before the dialog opens.
 */
#include "picturefiledialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace {

std::string Parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // The root keeps its slash, so "/a.jpg" has the parent "/" and not an empty string, which would
  // mean no directory at all.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& name) {
  // A directory such as "/" already ends in the separator; a doubled one
  // would make paths that compare unequal to the same file.
  if (dir.empty() || dir.back() == '/' || (!name.empty() && name.front() == '/')) return dir + name;
  return dir + '/' + name;
}

}  // namespace

std::string EncodeFileOpenResult(const std::vector<std::string>& paths, bool multiSelect) {
  std::string out;
  // Nothing chosen still yields the closing pair of NULs, which the parser reads as no files.
  if (paths.empty()) return std::string(2, '\0');
  if (!multiSelect || paths.size() == 1) {
    out = paths.front();
    out.append(2, '\0');
    return out;
  }
  std::string dir = Parent(paths.front());
  bool sameDir = !dir.empty();
  // Example: "/p/a.jpg" and "/p/b.jpg" encode as "/p\0a.jpg\0b.jpg\0\0". A file in "/q" instead
  // keeps every path whole.
  for (const auto& p : paths) sameDir = sameDir && Parent(p) == dir;
  // files from several directories (typed paths) keep their full paths
  // behind an empty directory, which the join leaves untouched.
  out = sameDir ? dir : std::string();
  out += '\0';
  for (const auto& p : paths) {
    if (sameDir) {
      std::string name = p.substr(dir.size());
      // Cutting off the directory leaves a leading slash, except under "/", where the slash was
      // part of the directory.
      if (!name.empty() && name.front() == '/') name.erase(0, 1);
      out += name;
    } else {
      out += p;
    }
    out += '\0';
  }
  out += '\0';
  return out;
}

std::vector<std::string> ParseFileOpenResult(const std::string& result, bool multiSelect) {
  std::vector<std::string> files;
  auto next = [&](std::size_t& pos) {
    std::size_t end = result.find('\0', pos);
    if (end == std::string::npos) end = result.size();
    std::string s = result.substr(pos, end - pos);
    pos = end + 1;
    return s;
  };
  std::size_t pos = 0;
  std::string dir;
  if (multiSelect) {
    dir = next(pos);
    // A first string followed at once by the closing NUL, or by the end, was a lone full path.
    if (pos >= result.size() || result[pos] == '\0') {
      if (!dir.empty()) files.push_back(dir);  // one file: the "directory" is its path
      return files;
    }
  }
  while (pos < result.size()) {
    std::string name = next(pos);
    // An empty string ends the list; anything after it is ignored.
    if (name.empty()) break;
    files.push_back(multiSelect ? Join(dir, name) : name);
  }
  return files;
}

QString FileOpenFilterToQt(const std::string& filter) {
  const QStringList parts = QString::fromUtf8(filter).split('|');
  QStringList filters;
  // Parts pair up as description and patterns, and a final description without patterns is
  // dropped. Example: "Pictures|*.jpg;*.png" gives "Pictures (*.jpg *.JPG *.png *.PNG)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      // File names here are case-sensitive and cameras write ".JPG"; the
      // desktop's own dialog may match patterns exactly, so offer both.
      const QString lower = p.trimmed().toLower(), upper = p.trimmed().toUpper();
      if (!patterns.contains(lower)) patterns << lower;
      if (!patterns.contains(upper)) patterns << upper;
    }
    filters << QString("%1 (%2)").arg(parts[i], patterns.join(' '));
  }
  return filters.join(";;");
}

PictureFileDialog::PictureFileDialog(QWidget* owner, unsigned options)
    : owner_(owner), flags_(options | kDialogExplorer | kDialogResizable) {}

int PictureFileDialog::RunDialog() {
  const bool multi = (flags_ & kDialogMultiSelect) != 0;
  QFileDialog dialog(owner_, "Open");
  dialog.setObjectName("OpenDialog");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!filter_.empty()) dialog.setNameFilter(FileOpenFilterToQt(filter_));
  if (dialog.exec() != QDialog::Accepted) return kFileOpenCancelled;
  std::vector<std::string> paths;
  for (const QString& f : dialog.selectedFiles()) paths.push_back(QFile::encodeName(f).toStdString());
  // An accepted dialog with no selection counts as cancelled and leaves files as it was.
  if (paths.empty()) return kFileOpenCancelled;
  files = ParseFileOpenResult(EncodeFileOpenResult(paths, multi), multi);
  return kFileOpenConfirmed;
}
