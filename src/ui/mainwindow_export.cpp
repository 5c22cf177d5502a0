// The main window's ways in and out for whole pictures: Export and Export
// Folder write them decrypted into a local directory, and files or
// directories dropped from the file manager import through the import
// dialog.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "backgroundworkers.h"
#include "dialogutil.h"
#include "exportdialog.h"
#include "filemanager.h"
#include "repokeys.h"
#include "importdialog.h"
#include "mainwindow.h"
#include "selectionutil.h"
#include "textlimit.h"

namespace {

// What a dropped directory contributes: the pictures the import dialog
// offers, by their extension in any letter case.
bool IsPictureName(const QString& name) {
  static const char* const kExtensions[] = {".jpg", ".jpeg", ".gif", ".bmp", ".png"};
  for (const char* ext : kExtensions)
    if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
  return false;
}

// Nested deeper than this, a dropped directory tree is more likely a link
// loop than an album.
constexpr int kDropDepthLimit = 32;

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool HasLocalFiles(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& name) {
  // Folder paths compare without regard to case: "holiday" dropped on Root
  // goes into an existing "Holiday".
  for (int i = 0; i < parent->childCount(); ++i)
    if (QString::compare(parent->child(i)->text(0), name, Qt::CaseInsensitive) == 0) return parent->child(i);
  return nullptr;
}

}  // namespace

// ---- Export ----

QString MainWindow::AskExportDirectory(const QString& title) {
  QString start = exportDirectory;
  if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QFileDialog dialog(this, title, start);
  dialog.setObjectName("exportDirectoryDialog");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, "Export Here");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  exportDirectory = dialog.selectedFiles().first();
  return exportDirectory;
}

void MainWindow::RunExport(std::vector<ExportItem> items, const QString& directory) {
  ExportDialog dialog(this, workers_.get());
  dialog.root = LocalPath(directory);
  dialog.bucket = fileManager_->Account().bucket;
  dialog.items = std::move(items);
  dialog.StartExport();
  CentreOnOwner(this, &dialog);
  // Returns once every file has reported back and the summary was closed.
  dialog.exec();
}

void MainWindow::ExportClicked() {
  std::vector<int> rows;
  if (GetSelectedIndices(fileList, 0, rows) == 0) {
    QMessageBox::critical(this, "Error", "Please select the files to export in the file list.");
    return;
  }
  std::vector<FileListEntry> entries;
  for (int row : rows) {
    FileListEntry e;
    if (currentListing.Get(row, e)) entries.push_back(std::move(e));
  }
  const QString directory =
      AskExportDirectory(entries.size() == 1 ? QString("Export File To") : QString("Export %1 Files To").arg(entries.size()));
  if (directory.isEmpty()) return;
  RunExport(PlanFileExport(entries), directory);
}

void MainWindow::ExportFolderClicked() {
  if (UnreadableSelected(false)) return;
  const std::string folder = GetSelectedFolder(false);
  if (folder.empty()) return;
  ListingFilter filter;
  filter.folderPrefix = folder;
  FileList list;
  (void)fileManager_->GetDirList(list, filter);
  // The folder becomes a directory of its own name in the one chosen, as a
  // file manager copies a folder.
  const std::string top = folder.substr(folder.rfind('/') + 1);
  std::vector<ExportItem> items = PlanFolderExport(list.entries, folder, top, ReadFolderTree(FolderTreeText()).roots);
  const QString shown = QString::fromStdString(folder);
  if (items.empty()) {
    QMessageBox::information(this, "Export Folder",
                             QString("The folder \"%1\" and its subfolders hold no pictures to export.").arg(shown));
    return;
  }
  const QString directory = AskExportDirectory(QString("Export Folder \"%1\" To").arg(shown));
  if (directory.isEmpty()) return;
  RunExport(std::move(items), directory);
}

// ---- Drag and drop ----

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (HasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (HasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!HasLocalFiles(event->mimeData())) return;
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(LocalPath(url.toLocalFile()));
  event->acceptProposedAction();
  // After the drop returns: the file manager waits for its answer while a
  // modal dialog would run here.
  QTimer::singleShot(0, this, [this, paths] { DropImport(paths); });
}

void MainWindow::DropImport(const std::vector<std::string>& paths) {
  if (UnreadableSelected(false)) return;
  const std::string folder = GetSelectedFolder(false);
  if (folder.empty()) return;
  QTreeWidgetItem* base = folderTree->selectedItems().first();

  struct Pending {
    QString dir;
    QTreeWidgetItem* parent;
    int depth;
  };
  std::vector<std::string> files, folders;
  std::vector<Pending> dirs;
  for (const std::string& path : paths) {
    const QString local = QFile::decodeName(QByteArray::fromStdString(path));
    if (QFileInfo(local).isDir()) {
      dirs.push_back({local, base, 0});
    } else {
      files.push_back(path);
      folders.push_back(folder);
    }
  }
  // A directory needs a folder, and folders go into the stored tree.
  if (!dirs.empty() && !CanChangeFolderTree()) return;

  std::vector<std::pair<std::string, QString>> refused;
  bool treeChanged = false;
  while (!dirs.empty()) {
    const Pending p = dirs.front();
    dirs.erase(dirs.begin());
    const QString name = QFileInfo(p.dir).fileName();
    const std::string nameText = name.toStdString();
    const std::string parentPath = NodePath(p.parent);
    if (const char* problem = FolderNameProblem(nameText)) {
      refused.emplace_back(LocalPath(p.dir), QString(problem));
      continue;
    }
    if (!FitsTextField(parentPath.size() + 1 + nameText.size())) {
      refused.emplace_back(LocalPath(p.dir), QString("The folder path would be too long."));
      continue;
    }
    QTreeWidgetItem* node = ChildNamed(p.parent, name);
    if (!node) {
      node = AddFolderNode(p.parent, name);
      treeChanged = true;
    }
    const std::string nodePath = NodePath(node);
    const QDir dir(p.dir);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::Name)) {
      if (!IsPictureName(f.fileName())) continue;
      files.push_back(LocalPath(f.filePath()));
      folders.push_back(nodePath);
    }
    if (p.depth + 1 >= kDropDepthLimit) continue;
    for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      // A link to a directory may lead back up the tree it is in.
      if (d.isSymLink()) continue;
      dirs.push_back({d.filePath(), node, p.depth + 1});
    }
  }
  if (treeChanged) {
    folderTree->sortItems(0, Qt::AscendingOrder);
    base->setExpanded(true);
    folderTree->expandAll();
    SaveFolderTree();
  }
  if (files.empty()) {
    QStringList why;
    for (const auto& [path, reason] : refused)
      why << QString("%1 \u2014 %2").arg(QFile::decodeName(QByteArray::fromStdString(path)), reason);
    QMessageBox::information(this, "Import",
                             why.isEmpty() ? QString("There are no pictures to import in what was dropped.")
                                           : QString("Nothing was imported:\n%1").arg(why.join("\n")));
    return;
  }
  // Owned by the window and never deleted, as Import's: results of a batch
  // sent to the background keep arriving at it after it is hidden.
  auto* import = new ImportDialog(this, importSink_.get(), &config);
  import->files = std::move(files);
  import->folders = std::move(folders);
  import->folder = folder;
  import->notImported = std::move(refused);
  WatchImport(import);
  import->StartImport();
  CentreOnOwner(this, import);
  import->exec();
}
