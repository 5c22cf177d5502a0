// The main window: the folder tree, the file list of the selected folder, the
// preview of the selected picture and the connection log. It owns the
// process-wide objects (reflector, settings, file manager, background manager)
// and is the only place where their results meet the screen: workers and
// decode threads reach it only through window messages, which arrive as
// events on the GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QMainWindow>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "drawimage.h"
#include "messagereflector.h"
#include "qtmessagetarget.h"
#include "settings.h"
#include "listingcache.h"
#include "exportplan.h"
#include "statusline.h"

class QAction;
class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class MainWindow;
class ImportDialog;
class ImportSink;
class BackgroundWorkers;
class WorkRunner;
class FileManager;
struct WorkItem;

// Folder names end up in object keys ("name/PATH:HASH") and in the folder
// tree text (one line per folder, indented by TABs or spaces). Returns why a
// typed name cannot be a folder, or null when it can.
const char* FolderNameProblem(std::string_view name);

// Whether a file whose folder is `folder` lies in the folder `path` or below
// it: equal, or beginning with path + "/", letter case ignored. A bare prefix
// test would take a sibling "Holiday2" into the deletion of "Holiday".
bool InFolderTree(std::string_view folder, std::string_view path);

// Whether retrieved bytes (up to the first zero byte) can be a folder tree
// text: UTF-8 without control characters other than TAB, CR and LF. A tree
// stored encrypted and read without its passphrase, or with a wrong one,
// comes back as bytes that fail this.
bool IsFolderTreeText(std::string_view text);

// The paint box of the preview: paints through the window, never erases first.
class PreviewBox : public QWidget {
 public:
  PreviewBox(MainWindow* mainWindow, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MainWindow* mainWindow_;
};

// The file list is virtual: rows are the entries of the window's current
// snapshot, read on demand.
class FileListModel : public QAbstractListModel {
 public:
  FileListModel(MainWindow* mainWindow, QObject* parent);

  // Sets the number of rows; the view asks for the texts again.
  void SetCount(int count);
  // Rows added after the last ones, the rest unchanged: the view keeps its
  // selection and scroll position.
  void Append(int count);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  MainWindow* mainWindow_;
  int count_ = 0;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // runner: null for the program; tests put in one that answers the
  // background work themselves (it must outlive the window).
  explicit MainWindow(QWidget* parent = nullptr, WorkRunner* runner = nullptr);
  // The program never destroys its window (the process ends instead); tests
  // do, so the destructor leaves no thread pointing at it.
  ~MainWindow() override;

  // ---- Controls ----
  QWidget* folderPanel;
  QSplitter* topSplitter;
  QLabel* folderLabel;
  QPushButton* newFolderButton;
  QPushButton* deleteFolderButton;
  QTreeWidget* folderTree;
  QLabel* fileLabel;
  QTreeView* fileList;
  QPushButton* importButton;
  QPushButton* deleteFileButton;
  QWidget* previewPanel;
  PreviewBox* previewBox;
  QSplitter* logSplitter;
  QWidget* statusPanel;
  QListWidget* connectionLog;
  QAction* exportAction;
  QAction* exportFolderAction;
  QAction* destroyAction;
  QAction* accountAction;
  QAction* encryptionAction;
  QAction* refreshAction;
  QAction* quitAction;
  QAction* manualAction;
  QAction* aboutAction;
  // The status bar's labels: connection, pending work, [ENC].
  StatusLabels statusLabels;

  // ---- Fields ----
  DrawContext drawContext;
  FileList currentListing;
  ListingFilter folderFilter;
  int decryptWarned = 0;
  std::string selectedId;    // content hash of the previewed file; empty: none
  std::string selectedName;  // its display name, for the caption
  QString previewText;       // what the preview box last said instead of a picture; empty: none
  Settings config;
  // What the status bar shows; UpdateStatusLine puts it on screen.
  StatusState statusState;

  // The target id workers and decode threads post and send to.
  TargetId Handle() const;
  FileManager& Files() { return *fileManager_; }
  BackgroundWorkers& Workers() { return *workers_; }
  MessageReflector& Reflector() { return reflector_; }

  // Ends the process after the repository was destroyed. Tests replace it.
  std::function<void(int status)> exitProcess;

  // ---- Handlers ----
  void Start();
  void FolderSelected();
  void FileSelected();
  QString FileRowText(int index) const;
  void PaintPreview(QPainter& painter);
  void PrefetchNeighbours(std::uint32_t boxWidth, std::uint32_t boxHeight);
  // Commands.
  void NewFolderClicked();
  void DeleteFolderClicked();
  void DeleteFileClicked();
  void ImportClicked();
  void DestroyClicked();
  void AccountClicked();
  void EncryptionClicked();
  // The Delete key: asks once, naming the files and their number, then deletes.
  void DeleteKeyPressed();
  void ManualClicked();
  void AboutClicked();
  // Export: the selected files, or the selected folder with its subfolders,
  // decrypted into a local directory the user picks.
  void ExportClicked();
  void ExportFolderClicked();
  // Imports dropped local files into the selected folder, and dropped
  // directories into subfolders of it named after them.
  void DropImport(const std::vector<std::string>& paths);
  QString exportDirectory;  // the directory last exported to
  // Shows an import batch's progress in the status bar until it ends.
  void WatchImport(ImportDialog* import);
  // Brings the status bar up to date; runs after every window message.
  void UpdateStatusLine();
  // Writes the window's size, place, splitters and folder to the settings file.
  void SaveLayout();

  // ---- Internal operations ----
  void ConnectRepository();
  // Asks for the passphrase of an encrypted repository; false when the user
  // chose to go on without one.
  bool AskPassphrase();
  // The answer to the check of the passphrase against what is stored: asks
  // for one when none is set for an encrypted repository, and warns, with
  // the choice to try another or keep it, when it opens nothing stored.
  void PassphraseChecked(int verdict, const std::string& evidence);
  void RefreshFileList();
  // Path of the selected folder; empty, with a message unless quiet, when no
  // folder is selected.
  std::string GetSelectedFolder(bool quiet);
  static std::string NodePath(const QTreeWidgetItem* node);
  // A new folder node under parent, ordered like the rest of the tree.
  static QTreeWidgetItem* AddFolderNode(QTreeWidgetItem* parent, const QString& name);
  void SaveFolderTree();
  // False, after telling the user why, while the folder tree shown is not
  // known to be the stored one: saving it would replace the stored tree and
  // leave the pictures of the missing folders out of reach.
  bool CanChangeFolderTree();
  // True when the S3 account is set up; otherwise says so and offers the
  // setup, connecting when it is done.
  bool AccountSetUp();
  std::string FolderTreeText() const;
  // Replaces the tree by the folders of a folder tree text; false when a line
  // stopped the reading (the folders before it stay).
  bool LoadFolderTree(std::string_view text, std::string* badLine = nullptr);

  // The message handler of the window.
  MessageResult HandleMessage(MessageId msg, MessageParam param, MessagePayload payload);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The directory to export into, from a dialog; empty when cancelled.
  QString AskExportDirectory(const QString& title);
  void RunExport(std::vector<ExportItem> items, const QString& directory);
  void BuildControls();
  void BuildMenu();
  void SelectFileRow(int row);
  void ReadDirDone(int result, const std::string& serviceCode = {});
  // A failure of this connection's requests in words, with the status code
  // after it for the log.
  QString ConnectionFailureText(int result, const std::string& serviceCode, bool withCode = true) const;
  void FoldersLoaded(int result, const std::string& data, const std::string& etag, const std::string& problem,
                     const std::string& serviceCode = {});
  // Gives the newest log line that ends in old the text text instead, and
  // drops the older ones that do.
  void ReplaceLastLogLine(const QString& old, const QString& text);
  void FolderTreeSaved(int result, const WorkItem& work);
  // Selects the folder at path, or the first top-level one when it is gone.
  void SelectFolderPath(const std::string& path);
  void Log(const QString& line);
  // The status bar's connection state: "Connecting…" while the first listing
  // of a connect runs, and its outcome.
  void NotConnected(const QString& reason);
  void ListingAnswered(int result);
  // One queued deletion answered: the status bar's count, and the folder
  // deletion it belongs to, if any.
  void DeleteAnswered(int result, const std::string& key);
  // Queues the deletion of a name record, counted in the status bar.
  void QueueDeletion(const std::string& key);
  void FinishFolderDeletion();

  MessageReflector reflector_;
  std::unique_ptr<FileManager> fileManager_;
  std::unique_ptr<BackgroundWorkers> workers_;
  std::unique_ptr<ImportSink> importSink_;
  std::unique_ptr<QtMessageTarget> target_;
  FileListModel* fileModel_ = nullptr;
  // A listing that answers 404 creates the bucket once per connect; a second
  // 404 means creating it did not help and reading again would loop forever.
  bool bucketCreateTried_ = false;
  // The stored tree of this connection was read (or is known not to exist).
  bool folderTreeRead_ = false;
  // The stored tree the next change is made from: its text and ETag (empty
  // when none is stored), as last read or written by this window.
  std::string treeBaseText_;
  std::string treeBaseEtag_;
  // Tree writes sent and not answered: only the answer to the last one may
  // replace the tree on screen, or it would undo the changes still on their way.
  int treeSavesPending_ = 0;
  // The user chose, in the passphrase prompt of this connect, to go on without one.
  bool goOnWithoutPassphrase_ = false;
  // The count of undecryptable names last logged in this connect.
  int decryptWarnedCount_ = 0;
  // The folder selected in the last run, selected once the tree is read.
  std::string rememberedFolder_;
  // A folder being deleted: its files go first, the node once they are gone.
  struct FolderDeletion {
    std::string path;
    std::map<std::string, std::string> pending;  // key -> "folder/name", not answered yet
    std::set<std::string> keys;                  // every key queued for it
    QStringList failed;                          // names that could not be deleted
  };
  std::unique_ptr<FolderDeletion> folderDeletion_;
  // "Unreadable names (N)": a node of the tree that is no folder. It lists
  // the records whose names the passphrase does not decrypt, by content
  // hash, so that they can be deleted; it is never stored with the tree.
  QTreeWidgetItem* unreadableNode_ = nullptr;
  void UpdateUnreadableNode(int count);
 public:
  // Whether the selected tree node is the unreadable names node; with quiet
  // false the user is told that it is no folder.
  bool UnreadableSelected(bool quiet);
  // Set while the window itself changes the file list's selection, so the
  // change is not taken for the user's.
  bool settingSelection_ = false;
};
