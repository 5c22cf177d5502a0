// The main window's commands: folders, files, import, destruction, and the
// settings, manual and About entries of the menu.
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <memory>
#include <vector>

#include "aboutdialog.h"
#include "importdialog.h"
#include "dialogutil.h"
#include "mainwindow.h"
#include "accountdialog.h"
#include "encryptiondialog.h"
#include "decodepool.h"
#include "selectionutil.h"
#include "backgroundworkers.h"
#include "listingcache.h"
#include "filemanager.h"
#include "s3requests.h"
#include "picturefiledialog.h"
#include "statusline.h"
#include "strutil.h"
#include "textlimit.h"
#include "viewdoc.h"

namespace {

constexpr const char kImportFilter[] = "Image Files|*.jpg;*.jpeg;*.gif;*.bmp;*.png";

bool AskYesNo(QWidget* owner, const QString& text, const QString& title) {
  return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

const char* FolderNameProblem(std::string_view name) {
  // "/" would split the name into two folders of a path, ":" ends the path
  // part of a name record key, and TAB, CR and LF are the folder tree text's
  // own indent and line breaks: each would leave the folder's pictures where
  // the tree cannot reach them.
  for (char c : name) {
    if (c == '/' || c == ':' || c == '\t' || c == '\r' || c == '\n')
      return "A folder name cannot contain \"/\", \":\", a tab or a line break.";
  }
  // An empty line of the folder tree text is skipped and leading blanks count
  // as indent, so such a folder would vanish or move when the tree is read.
  if (name.empty()) return "Please enter a name for the folder.";
  if (name.front() == ' ') return "A folder name cannot begin with a space.";
  return nullptr;
}

void MainWindow::NewFolderClicked() {
  const QList<QTreeWidgetItem*> selected = folderTree->selectedItems();
  if (selected.isEmpty()) {
    QMessageBox::critical(this, "Error", "Please select an item in the folder list");
    return;
  }
  if (UnreadableSelected(false) || !CanChangeFolderTree()) return;
  QTreeWidgetItem* parent = selected.first();
  bool ok = false;
  const QString typed = QInputDialog::getText(this, "Folder Name", "Enter a name for your new folder",
                                              QLineEdit::Normal, "New Folder", &ok);
  if (!ok) return;
  const std::string name = typed.toStdString();
  if (const char* problem = FolderNameProblem(name)) {
    QMessageBox::critical(this, "Error", problem);
    return;
  }
  // Every picture's key holds its folder path; one that cannot fit a key
  // would be a folder nothing can be imported into.
  if (!FitsTextField(NodePath(parent).size() + 1 + name.size())) {
    QMessageBox::critical(this, "Error", "The folder path would be too long.");
    return;
  }
  QTreeWidgetItem* child = AddFolderNode(parent, typed);
  // Same ordering as the rest of the tree: re-sorting puts the new node in
  // its place among its siblings.
  folderTree->sortItems(0, Qt::AscendingOrder);
  parent->setExpanded(true);
  folderTree->scrollToItem(child);
  SaveFolderTree();
}

void MainWindow::DeleteFolderClicked() {
  if (UnreadableSelected(false)) return;
  const std::string path = GetSelectedFolder(false);
  if (path.empty()) return;
  QTreeWidgetItem* node = folderTree->selectedItems().first();
  // Every other folder lives in Root; deleting it would leave the pictures
  // imported elsewhere without a place in the tree.
  if (!node->parent() && EqualsIgnoreCase(path, kRootFolder)) {
    QMessageBox::information(this, "Delete Folder",
                             "The folder Root cannot be deleted: every other folder is kept in it. Delete its "
                             "subfolders or files instead.");
    return;
  }
  if (folderDeletion_) {
    QMessageBox::information(this, "Delete Folder",
                             QString("The folder \"%1\" is still being deleted. Please wait until it is gone.")
                                 .arg(QString::fromStdString(folderDeletion_->path)));
    return;
  }
  // Checked first: files deleted from a folder that cannot then leave the
  // tree would be a half-done deletion.
  if (!CanChangeFolderTree()) return;

  ListingFilter filter;
  filter.folderPrefix = path;
  filter.keepOrder = true;
  FileList list;
  if (!S3Succeeded(fileManager_->GetDirList(list, filter))) {
    QMessageBox::critical(this, "Delete Folder", "The files of the folder could not be listed.");
    return;
  }
  // The prefix also matches siblings that merely begin alike ("Holiday2"
  // for "Holiday"); only the folder itself and its subfolders count.
  auto deletion = std::make_unique<FolderDeletion>();
  deletion->path = path;
  for (const FileListEntry& e : list.entries) {
    if (!InFolderTree(e.folder, path)) continue;
    deletion->pending[e.key] = EscapeControls(e.folder + "/" + (e.name.empty() ? e.hash : e.name));
    deletion->keys.insert(e.key);
  }

  if (deletion->pending.empty()) {
    folderDeletion_ = std::move(deletion);
    FinishFolderDeletion();
    return;
  }
  const QString name = node->text(0);
  const auto count = static_cast<long long>(deletion->pending.size());
  const QString files = count == 1 ? QString("1 file") : QString("%1 files").arg(CountText(count));
  const QString question =
      node->childCount() > 0
          ? QString("Delete the folder \"%1\", its subfolders and the %2 they hold?").arg(name, files)
          : QString("Delete the folder \"%1\" and the %2 in it?").arg(name, files);
  if (!AskYesNo(this, question, "Delete Folder")) return;
  folderDeletion_ = std::move(deletion);
  for (const auto& [key, shown] : folderDeletion_->pending) QueueDeletion(key);
}

void MainWindow::QueueDeletion(const std::string& key) {
  ++statusState.deletesTotal;
  if (!workers_->QueueDelete(Handle(), kDeleteDoneMessage, key)) {
    Log(QString("The deletion of %1 could not be queued (out of memory).")
            .arg(QString::fromStdString(EscapeControls(key))));
    DeleteAnswered(kStatusNoMemory, key);  // a folder waiting for it must not wait for ever
  }
  UpdateStatusLine();
}

void MainWindow::DeleteAnswered(int result, const std::string& key) {
  if (statusState.deletesTotal > 0 && ++statusState.deletesDone >= statusState.deletesTotal)
    statusState.deletesDone = statusState.deletesTotal = 0;
  if (!folderDeletion_) return;
  const auto it = folderDeletion_->pending.find(key);
  if (it == folderDeletion_->pending.end()) return;
  if (!S3Succeeded(result)) folderDeletion_->failed << QString::fromStdString(it->second);
  folderDeletion_->pending.erase(it);
  if (folderDeletion_->pending.empty()) FinishFolderDeletion();
}

// The files are gone (or some could not go): the folder leaves the tree only
// when nothing of it is left, so no picture ends up outside the tree.
void MainWindow::FinishFolderDeletion() {
  const std::unique_ptr<FolderDeletion> deletion = std::move(folderDeletion_);
  const QString path = QString::fromStdString(deletion->path);
  const auto listShown = [](const QStringList& names) {
    const int shown = std::min<int>(static_cast<int>(names.size()), 10);
    QString text = QStringList(names.mid(0, shown)).join("\n");
    if (names.size() > shown) text += QString("\n\u2026 and %1 more").arg(names.size() - shown);
    return text;
  };
  if (!deletion->failed.isEmpty()) {
    QStringList failed = deletion->failed;
    failed.sort();
    QMessageBox::warning(this, "Delete Folder",
                         QString("The folder \"%1\" was kept: %2 of its files could not be deleted (the "
                                 "connection log says why):\n\n%3")
                             .arg(path)
                             .arg(failed.size())
                             .arg(listShown(failed)));
    return;
  }
  // Pictures imported into it while its files were being deleted stay, and
  // so does the folder.
  ListingFilter filter;
  filter.folderPrefix = deletion->path;
  filter.keepOrder = true;
  FileList list;
  QStringList added;
  if (S3Succeeded(fileManager_->GetDirList(list, filter)))
    for (const FileListEntry& e : list.entries)
      if (InFolderTree(e.folder, deletion->path) && deletion->keys.count(e.key) == 0)
        added << QString::fromStdString(EscapeControls(e.folder + "/" + (e.name.empty() ? e.hash : e.name)));
  if (!added.isEmpty()) {
    added.sort();
    QMessageBox::warning(this, "Delete Folder",
                         QString("The folder \"%1\" was kept: %2 added to it while it was being deleted:\n\n%3")
                             .arg(path,
                                  added.size() == 1 ? QString("1 file was")
                                                    : QString("%1 files were").arg(added.size()),
                                  listShown(added)));
    return;
  }
  if (!CanChangeFolderTree()) return;
  // Found again by path: the tree may have been read anew meanwhile.
  QTreeWidgetItem* node = nullptr;
  for (QTreeWidgetItemIterator it(folderTree); *it && !node; ++it)
    if (*it != unreadableNode_ && EqualsIgnoreCase(NodePath(*it), deletion->path)) node = *it;
  if (!node) return;
  if (node->parent()) {
    delete node;
  } else {
    // A top-level folder stays: a tree needs one to hold the others.
    qDeleteAll(node->takeChildren());
  }
  SaveFolderTree();
}

void MainWindow::DeleteFileClicked() {
  std::vector<int> rows;
  if (GetSelectedIndices(fileList, 0, rows) == 0) {
    QMessageBox::critical(this, "Error", "Please select an item in the file list");
    return;
  }
  for (int row : rows) {
    FileListEntry e;
    if (currentListing.Get(row, e)) QueueDeletion(e.key);
  }
}

void MainWindow::ImportClicked() {
  if (!AccountSetUp() || UnreadableSelected(false)) return;
  const std::string folder = GetSelectedFolder(false);
  if (folder.empty()) return;
  PictureFileDialog open(this, kDialogMultiSelect | kDialogHideReadOnly);
  open.SetFilter(kImportFilter);
  if (open.RunDialog() != kFileOpenConfirmed) return;
  // Owned by the window and never deleted: results of a batch sent to the
  // background keep arriving at it after it is hidden.
  auto* import = new ImportDialog(this, importSink_.get(), &config);
  import->files = open.files;
  import->folder = folder;
  WatchImport(import);
  import->StartImport();
  CentreOnOwner(this, import);
  import->exec();
}

void MainWindow::DestroyClicked() {
  if (!AccountSetUp()) return;
  if (!AskYesNo(this, "This will delete all files, folders, etc.", "Confirm")) return;
  if (!AskYesNo(this, "Are you absolutely sure you want to do this?", "Confirm")) return;
  if (QMessageBox::warning(this, "Note",
                           "When you press OK, the program starts deleting the remote files. It will not "
                           "respond while it does this, which may take a while.",
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  fileManager_->DestroyBucket();
  // The destruction reports only to the log. A bucket that still answers a
  // listing was not destroyed, and saying it was would leave the user
  // believing pictures are gone that are still stored.
  int remains;
  {
    ListingCache probe(fileManager_.get());
    remains = probe.ReadDir();
  }
  if (remains != 404) {
    QMessageBox::critical(this, "Error",
                          QString("The repository was not deleted completely: its bucket still answers "
                                  "(status %1). The connection log says what failed; you can try again.")
                              .arg(remains));
    return;
  }
  QMessageBox::information(this, "Note", "Delete complete. Exiting program");
  exitProcess(0);
}

void MainWindow::AccountClicked() {
  const AccountDialogMode mode = config.HasAccount() ? AccountDialogMode::kSettings : AccountDialogMode::kFirstStart;
  if (RunAccountDialog(this, config, mode, [this](const QString& line) { Log(line); })) ConnectRepository();
}

void MainWindow::EncryptionClicked() {
  if (!RunEncryptionDialog(this, config)) return;
  fileManager_->SetPassphrase(config.encryptionKey);
  fileManager_->ForgetDecryptions();
  FlushIdleSlots(PreviewDecodePool());
  RefreshFileList();
  // A new passphrase is checked against what is stored like the one of a connect.
  if (!config.encryptionKey.empty()) workers_->QueueCheckPassphrase(Handle(), kPassphraseCheckedMessage);
}

void MainWindow::DeleteKeyPressed() {
  std::vector<int> rows;
  if (GetSelectedIndices(fileList, 0, rows) == 0) return;
  QStringList names;
  for (int row : rows) {
    FileListEntry e;
    if (currentListing.Get(row, e)) names << QString::fromStdString(EscapeControls(e.name.empty() ? e.hash : e.name));
  }
  if (names.isEmpty()) return;
  const int shown = std::min<int>(names.size(), 10);
  QString list = QStringList(names.mid(0, shown)).join("\n");
  if (names.size() > shown) list += QString("\n\u2026 and %1 more").arg(names.size() - shown);
  const QString question = names.size() == 1 ? QString("Delete this file?\n\n%1").arg(list)
                                             : QString("Delete these %1 files?\n\n%2").arg(names.size()).arg(list);
  if (!AskYesNo(this, question, "Delete Files")) return;
  DeleteFileClicked();
}

void MainWindow::ManualClicked() { ViewDocumentation("orbisk", StartDirectory(), false, this); }

void MainWindow::AboutClicked() {
  AboutDialog about(this);
  CentreOnOwner(this, &about);
  about.exec();
}
