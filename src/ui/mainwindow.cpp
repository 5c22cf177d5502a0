#include "mainwindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QUtf8StringView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "accountdialog.h"
#include "dialogutil.h"
#include "importsink.h"
#include "decodepool.h"
#include "logutil.h"
#include "selectionutil.h"
#include "backgroundworkers.h"
#include "filemanager.h"
#include "s3connection.h"
#include "repokeys.h"
#include "s3requests.h"
#include "network.h"
#include "previewstate.h"
#include "socket.h"

namespace {

// The preview asks for pictures fitted to the box, never enlarged, centred,
// upright.
constexpr std::uint32_t kPreviewOptions = kImageFit | kImageNoEnlarge | kImageCentre | kImageUpright;
// Built-in password of scrambled pictures.
constexpr const char kScramblePassword[] = "gorse";
// payload of preview requests: the ready message then means "repaint".
constexpr MessagePayload kPreviewRequest = 1;

// Tree nodes sort case-insensitively first, as folder paths compare, so that
// "beach" and "Birthday" stay neighbours; exact ties put lower case first.
class FolderItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const QString a = text(0), b = other.text(0);
    int c = QString::compare(a, b, Qt::CaseInsensitive);
    if (c == 0) c = -QString::compare(a, b, Qt::CaseSensitive);
    return c < 0;
  }
};

// Why a download failed, in words: the service's answer or the transport's.
std::string FetchFailureText(int status) {
  if (status > 0) return "the server answered " + std::to_string(status);
  if (status >= -18) return SocketErrorName(status);
  return "error " + std::to_string(status);
}

QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The picture fetch of the decode threads: the plain bytes of the data object
// named entry.name into localPath, through the file manager's cache.
bool FetchPicture(DecodeSlot& entry, const char* localPath, void* context) {
  auto* fileManager = static_cast<FileManager*>(context);
  FileObject* file = fileManager->GetCached(entry.name);
  if (!file) {
    entry.fetchProblem = "not in the repository";
    return false;
  }
  const int status = file->Retrieve();
  if (!S3Succeeded(status)) {
    file->Release();
    entry.fetchProblem = FetchFailureText(status);
    return false;
  }
  entry.wasEncrypted = file->Decrypted() ? 1 : 0;
  const int written = file->WriteLocal(localPath);
  file->Release();
  if (!S3Succeeded(written)) {
    entry.fetchProblem = "cannot write a temporary file";
    return false;
  }
  // A payload stored encrypted comes back undecrypted when our passphrase is
  // not the one it was made with.
  if (entry.wasEncrypted == 0 && LooksEncrypted(localPath)) entry.wasEncrypted = -1;
  return true;
}

void PoolAlert(const char* text, const char* caption) {
  QMessageBox::critical(QApplication::activeWindow(), QString::fromUtf8(caption), QString::fromUtf8(text));
}

// The decoder's messages are not shown anywhere: a picture that fails to
// decode simply shows nothing.
int JpegMessageText(int, char* buffer, std::size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}
void JpegMessageOut(const char*) {}

void AddNodes(QTreeWidgetItem* parent, const std::vector<FolderNode>& nodes) {
  for (const FolderNode& n : nodes) AddNodes(new FolderItem(parent, QStringList{Utf8(n.name)}), n.children);
}

FolderNode NodeOf(const QTreeWidgetItem* item) {
  FolderNode node{item->text(0).toStdString(), {}};
  for (int i = 0; i < item->childCount(); ++i) node.children.push_back(NodeOf(item->child(i)));
  return node;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool InFolderTree(std::string_view folder, std::string_view path) {
  if (folder.size() < path.size()) return false;
  if (!EqualNoCase(folder.substr(0, path.size()), path)) return false;
  return folder.size() == path.size() || folder[path.size()] == '/';
}

bool IsFolderTreeText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) return false;
  }
  return QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

// ---- Paint box and file list model ----

PreviewBox::PreviewBox(MainWindow* mainWindow, QWidget* parent) : QWidget(parent), mainWindow_(mainWindow) {
  // Opaque: the handler paints every pixel it means to, and a preview that
  // is still decoding keeps showing the previous picture instead of a flash.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void PreviewBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  mainWindow_->PaintPreview(painter);
}

FileListModel::FileListModel(MainWindow* mainWindow, QObject* parent) : QAbstractListModel(parent), mainWindow_(mainWindow) {}

void FileListModel::SetCount(int count) {
  beginResetModel();
  count_ = count;
  endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return mainWindow_->FileRowText(index.row());
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0) return QString("Name");
  return {};
}

// ---- Construction ----

MainWindow::MainWindow(QWidget* parent, WorkRunner* runner) : QMainWindow(parent) {
  BuildControls();
  BuildMenu();

  target_ = std::make_unique<QtMessageTarget>([this](MessageId m, MessageParam w, MessagePayload l) { return HandleMessage(m, w, l); });
  decryptWarned = 0;
  config.Load();

  fileManager_ = std::make_unique<FileManager>();
  fileManager_->SetReflector(&reflector_);
  fileManager_->SetLogId(static_cast<int>(kLogTextMessage));
  fileManager_->SetNotifyId(static_cast<int>(kListingChangedMessage));

  workers_ = runner ? std::make_unique<BackgroundWorkers>(runner) : std::make_unique<BackgroundWorkers>();
  workers_->SetFiles(fileManager_.get());
  importSink_ = std::make_unique<WorkersImportSink<BackgroundWorkers, WorkItem>>(*workers_);

  drawContext.target = previewBox;
  drawContext.colour = previewBox->palette().color(QPalette::Window);
  drawContext.options = kPreviewOptions;

  SetJpegMessageHooks(JpegMessageText, JpegMessageOut);
  SetDecodeAlert(PoolAlert);
  InitDecodePools();
  SetDecodeFetch(FetchPicture, fileManager_.get());
  selectedId.clear();

  exitProcess = [](int status) {
    // At once: queued work is dropped and running threads are not waited for.
    std::fflush(nullptr);
    _exit(status);
  };
  Start();
}

MainWindow::~MainWindow() {
  // Qt deletes the children after this body; none may call back into a
  // window that is half gone.
  fileList->selectionModel()->disconnect(this);
  folderTree->disconnect(this);
  // No more messages from workers, decode threads or the reflector.
  target_.reset();
  void* context = nullptr;
  if (CurrentDecodeFetch(&context) == FetchPicture && context == fileManager_.get())
    SetDecodeFetch(nullptr, nullptr);
  // A decode thread may still be fetching through our file manager.
  if (DecodePool* pool = PreviewDecodePool()) {
    for (int tries = 0; tries < 2000; ++tries) {
      bool busy = false;
      {
        std::lock_guard lock(pool->lock);
        for (int i = 0; i < pool->n; ++i)
          busy = busy || pool->entries[i].state == kSlotQueued || pool->entries[i].state == kSlotAnnouncing;
      }
      if (!busy) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  workers_.reset();
  importSink_.reset();
}

TargetId MainWindow::Handle() const { return target_ ? target_->Handle() : 0; }

void MainWindow::BuildControls() {
  setWindowTitle("Orbisk");
  setWindowIcon(ProgramIcon());
  resize(638, 525);

  folderPanel = new QWidget(this);
  folderPanel->setObjectName("folderPanel");
  folderLabel = new QLabel("Folder:", folderPanel);
  newFolderButton = new QPushButton("New", folderPanel);
  newFolderButton->setObjectName("newFolderButton");
  deleteFolderButton = new QPushButton("Delete", folderPanel);
  deleteFolderButton->setObjectName("deleteFolderButton");
  folderTree = new QTreeWidget(folderPanel);
  folderTree->setObjectName("folderTree");
  folderTree->setHeaderHidden(true);
  folderTree->setColumnCount(1);
  folderTree->setIndentation(19);
  folderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  folderTree->setSelectionMode(QAbstractItemView::SingleSelection);
  folderTree->setSortingEnabled(true);
  folderTree->sortByColumn(0, Qt::AscendingOrder);

  fileLabel = new QLabel("Files:", folderPanel);
  fileModel_ = new FileListModel(this, this);
  fileList = new QTreeView(folderPanel);
  fileList->setObjectName("fileList");
  fileList->setModel(fileModel_);
  fileList->setRootIsDecorated(false);
  fileList->setUniformRowHeights(true);  // rows are asked for only when shown
  fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fileList->header()->setStretchLastSection(true);
  importButton = new QPushButton("Import", folderPanel);
  importButton->setObjectName("importButton");
  deleteFileButton = new QPushButton("Delete", folderPanel);
  deleteFileButton->setObjectName("deleteFileButton");

  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folderLabel);
  folderRow->addStretch(1);
  folderRow->addWidget(newFolderButton);
  folderRow->addWidget(deleteFolderButton);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileLabel);
  fileRow->addStretch(1);
  auto* fileButtons = new QHBoxLayout;
  fileButtons->addStretch(1);
  fileButtons->addWidget(importButton);
  fileButtons->addWidget(deleteFileButton);
  auto* dirLayout = new QVBoxLayout(folderPanel);
  dirLayout->setContentsMargins(4, 4, 4, 4);
  dirLayout->addLayout(folderRow);
  dirLayout->addWidget(folderTree, 1);
  dirLayout->addLayout(fileRow);
  dirLayout->addWidget(fileList, 1);
  dirLayout->addLayout(fileButtons);

  previewPanel = new QWidget(this);
  previewPanel->setObjectName("previewPanel");
  previewBox = new PreviewBox(this, previewPanel);
  previewBox->setObjectName("previewBox");
  auto* previewLayout = new QVBoxLayout(previewPanel);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  previewLayout->addWidget(previewBox);

  topSplitter = new QSplitter(Qt::Horizontal);
  topSplitter->setObjectName("topSplitter");
  topSplitter->addWidget(folderPanel);
  topSplitter->addWidget(previewPanel);
  topSplitter->setStretchFactor(1, 1);
  topSplitter->setSizes({209, 429});

  statusPanel = new QWidget(this);
  statusPanel->setObjectName("statusPanel");
  connectionLog = new QListWidget(statusPanel);
  connectionLog->setObjectName("connectionLog");
  auto* statusLayout = new QVBoxLayout(statusPanel);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->addWidget(connectionLog);

  logSplitter = new QSplitter(Qt::Vertical, this);
  logSplitter->setObjectName("logSplitter");
  logSplitter->addWidget(topSplitter);
  logSplitter->addWidget(statusPanel);
  logSplitter->setStretchFactor(0, 1);
  logSplitter->setSizes({400, 100});
  setCentralWidget(logSplitter);

  connect(newFolderButton, &QPushButton::clicked, this, &MainWindow::NewFolderClicked);
  connect(deleteFolderButton, &QPushButton::clicked, this, &MainWindow::DeleteFolderClicked);
  connect(importButton, &QPushButton::clicked, this, &MainWindow::ImportClicked);
  connect(deleteFileButton, &QPushButton::clicked, this, &MainWindow::DeleteFileClicked);
  connect(folderTree, &QTreeWidget::itemSelectionChanged, this, &MainWindow::FolderSelected);
  connect(fileList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!settingSelection_) FileSelected();
  });
}

void MainWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu("File");
  destroyAction = file->addAction("Self-Destruct Repository", this, &MainWindow::DestroyClicked);
  QMenu* settings = menuBar()->addMenu("Settings");
  accountAction = settings->addAction("S3 Account && Keys", this, &MainWindow::AccountClicked);
  encryptionAction = settings->addAction("Encryption", this, &MainWindow::EncryptionClicked);
  localCacheAction = settings->addAction("Local Cache", this, &MainWindow::LocalCacheClicked);
  QMenu* help = menuBar()->addMenu("Help");
  manualAction = help->addAction("User Manual", this, &MainWindow::ManualClicked);
  help->addSeparator();
  aboutAction = help->addAction("About", this, &MainWindow::AboutClicked);
}

void MainWindow::Start() {
  reflector_.AddTarget(Handle(), kListingChangedMessage);
  reflector_.AddTarget(Handle(), kLogTextMessage);
  auto* root = new FolderItem(folderTree, QStringList{QString(kRootFolder)});
  folderTree->setCurrentItem(root);
  // Connecting waits until the window is on screen.
  PostTo(Handle(), kStartupMessage, 0, 0);
}

// ---- Connecting ----

void MainWindow::ConnectRepository() {
  if (!config.HasAccount() && !EnsureAccountSettings(this, config)) return;

  S3Endpoint endpoint;
  if (int st = ParseS3Endpoint(config.endpoint, &endpoint); st != 0) {
    Log(QString("S3 endpoint \"%1\" is not usable (error %2)").arg(Utf8(config.endpoint)).arg(st));
    return;
  }
  SetDefaultS3Endpoint(endpoint);
  // Keep an authority file set up elsewhere (tests, SSL_CERT_FILE users).
  TlsOptions tls = DefaultTlsOptions();
  tls.verify = config.verifyTls != 0;
  SetDefaultTlsOptions(tls);

  if (int st = fileManager_->SetAccount(config.BucketUsed(), config.accessId, config.secretKey); st != 200) {
    Log(QString("Account settings too long to use (error %1)").arg(st));
    return;
  }
  fileManager_->SetPassphrase(config.encryptionKey);
  bucketCreateTried_ = false;
  folderTreeRead_ = false;
  workers_->QueueGetMeta(Handle(), kFoldersLoadedMessage, kFoldersMetaName);
  workers_->QueueReadDir(Handle(), kListingReadMessage);
  RefreshFileList();
}

void MainWindow::ReadDirDone(int result) {
  if (result != 404) return;
  if (bucketCreateTried_) {
    Log(QString("Bucket %1 is still missing after creating it; not reading it again until the next "
                "connect")
            .arg(Utf8(fileManager_->Account().bucket)));
    return;
  }
  bucketCreateTried_ = true;
  (void)fileManager_->CreateBucket();  // logs its own outcome
  workers_->QueueReadDir(Handle(), kListingReadMessage);
}

void MainWindow::FoldersLoaded(int result, const std::string& data) {
  if (result == 403) {
    QMessageBox::critical(this, "Error",
                          "Authentication error. Please ensure your S3 access keys are set correctly");
    return;
  }
  if (result == 404) {  // no tree saved yet: ours is the one to store
    folderTreeRead_ = true;
    return;
  }
  if (!S3Succeeded(result)) return;  // the connection log has the failure
  if (!IsFolderTreeText(data)) {
    Log("The stored folder tree cannot be read. Is your passphrase correct?");
    return;
  }
  folderTreeRead_ = true;
  std::string bad;
  if (!LoadFolderTree(data, &bad)) {
    QMessageBox::critical(this, "Error",
                          QString("The stored folder tree has a folder nested too deep (\"%1\"); the "
                                  "folders after it are not shown.")
                              .arg(Utf8(bad).trimmed()));
  }
  // A stored tree without a single folder (an empty object) would leave
  // nothing to select: no folder could be made and no picture reached.
  if (folderTree->topLevelItemCount() == 0) new FolderItem(folderTree, QStringList{QString(kRootFolder)});
  folderTree->setCurrentItem(folderTree->topLevelItem(0));
}

// ---- Folder tree ----

std::string MainWindow::NodePath(const QTreeWidgetItem* node) {
  if (!node) return {};
  const std::string text = node->text(0).toStdString();
  if (!node->parent()) return text;
  return NodePath(node->parent()) + "/" + text;
}

QTreeWidgetItem* MainWindow::AddFolderNode(QTreeWidgetItem* parent, const QString& name) {
  return new FolderItem(parent, QStringList{name});
}

std::string MainWindow::GetSelectedFolder(bool quiet) {
  const QList<QTreeWidgetItem*> selected = folderTree->selectedItems();
  if (!selected.isEmpty()) return NodePath(selected.first());
  if (!quiet) QMessageBox::critical(this, "Error", "Please select an item in the folder tree");
  return {};
}

std::string MainWindow::FolderTreeText() const {
  std::vector<FolderNode> roots;
  for (int i = 0; i < folderTree->topLevelItemCount(); ++i) roots.push_back(NodeOf(folderTree->topLevelItem(i)));
  return FormatFolderTree(roots);
}

bool MainWindow::LoadFolderTree(std::string_view text, std::string* badLine) {
  const FolderTreeRead read = ReadFolderTree(text);
  {
    QSignalBlocker block(folderTree);
    folderTree->clear();
    for (const FolderNode& n : read.roots) AddNodes(new FolderItem(folderTree, QStringList{Utf8(n.name)}), n.children);
    folderTree->sortItems(0, Qt::AscendingOrder);
    folderTree->expandAll();
  }
  if (badLine) *badLine = read.badText;
  return read.complete;
}

bool MainWindow::CanChangeFolderTree() {
  if (folderTreeRead_) return true;
  QMessageBox::critical(this, "Error",
                        "The folder tree has not been read from the repository, so it cannot be changed "
                        "now. Check the connection log and your passphrase, then connect again "
                        "(Settings, S3 Account & Keys, Ok).");
  return false;
}

void MainWindow::SaveFolderTree() {
  const std::string text = FolderTreeText();
  workers_->QueuePutMeta(Handle(), kFoldersSavedMessage, kFoldersMetaName, text.c_str(), config.encryptMeta ? 1 : 0);
}

void MainWindow::FolderSelected() {
  RefreshFileList();
  if (fileModel_->rowCount() > 0) SelectFileRow(0);
  FileSelected();
}

// ---- File list ----

void MainWindow::SelectFileRow(int row) {
  settingSelection_ = true;
  fileList->selectionModel()->setCurrentIndex(fileModel_->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  settingSelection_ = false;
}

void MainWindow::RefreshFileList() {
  // The list is rebuilt from a new snapshot; what the user had selected is
  // found again by key, since new files can shift every row.
  std::vector<std::string> keepKeys;
  std::vector<int> rows;
  GetSelectedIndices(fileList, 0, rows);
  for (int row : rows) {
    FileListEntry e;
    if (currentListing.Get(row, e)) keepKeys.push_back(e.key);
  }

  folderFilter.folder = GetSelectedFolder(true);
  if (folderFilter.folder.empty()) {
    currentListing.Clear();
  } else {
    if (!S3Succeeded(fileManager_->GetDirList(currentListing, folderFilter))) currentListing.Clear();
    if (currentListing.failed > 0) {
      Log(QString("Warning: Failed to decrypt %1 dir entries. Is your passphrase correct?").arg(currentListing.failed));
      decryptWarned = 1;
    } else if (decryptWarned == 1) {
      Log("Passphrase accepted");
      decryptWarned = 0;
    }
  }

  const bool wasEmpty = fileModel_->rowCount() == 0;
  settingSelection_ = true;
  fileModel_->SetCount(currentListing.Count());
  QItemSelection selection;
  for (int i = 0; i < currentListing.Count() && !keepKeys.empty(); ++i) {
    if (std::find(keepKeys.begin(), keepKeys.end(), currentListing.entries[static_cast<std::size_t>(i)].key) !=
        keepKeys.end())
      selection.select(fileModel_->index(i, 0), fileModel_->index(i, 0));
  }
  if (!selection.isEmpty())
    fileList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  settingSelection_ = false;
  // The folder tree and the listing arrive in either order; a folder whose
  // files come in after it was selected shows its first file just as if the
  // files had been there first.
  if (wasEmpty && currentListing.Count() > 0 && !fileList->selectionModel()->hasSelection()) SelectFileRow(0);

  // A previewed file that is gone (deleted, another folder) stops being shown.
  std::string nowFirst;
  if (GetSelectedIndices(fileList, 0, rows) > 0) {
    FileListEntry e;
    if (currentListing.Get(rows.front(), e)) nowFirst = e.hash;
  }
  if (nowFirst != selectedId) FileSelected();
}

void MainWindow::FileSelected() {
  std::vector<int> rows;
  if (GetSelectedIndices(fileList, 0, rows) > 0) {
    FileListEntry e;
    if (currentListing.Get(rows.front(), e)) {
      selectedId = e.hash;
      selectedName = e.name.empty() ? selectedId : e.name;
    }
  } else {
    selectedId.clear();
  }
  // The old picture goes at once; until the new one is there the caption
  // names the file being loaded and the box says so.
  setWindowTitle(selectedId.empty() ? QString("Orbisk") : QString("Orbisk: %1").arg(Utf8(selectedName)));
  previewBox->update();
}

QString MainWindow::FileRowText(int index) const {
  FileListEntry e;
  if (!currentListing.Get(index, e)) return {};
  return Utf8(e.name);
}

// ---- Preview ----

// Every pixel of the box is painted on every call: the box is opaque, so a
// pixel left alone would keep whatever was there before (a log line from a
// collapsed splitter, an older picture).
void MainWindow::PaintPreview(QPainter& painter) {
  previewText.clear();
  if (selectedId.empty()) {
    setWindowTitle("Orbisk");
    FillBackground(drawContext, drawContext.colour, painter);
    return;
  }
  const int w = previewBox->width(), h = previewBox->height();
  if (w <= 0 || h <= 0) return;
  DecodeSlot* entry = nullptr;
  const int r = RequestDecode(nullptr, selectedId, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                drawContext.options, kScramblePassword, kPreviewRequest, kImageReadyMessage, Handle(),
                                &entry);
  if (r == kDecodeBusy) {
    // Every slot is at work (neighbours fetched ahead, say) and nothing was
    // queued for us, so no message will come: ask again shortly.
    QTimer::singleShot(30, previewBox, [box = previewBox] { box->update(); });
  }
  if (r != kDecodeReady || !entry) {
    // The ready message brings us back.
    previewText = kLoadingText;
    PaintPreviewText(painter, previewBox->rect(), drawContext.colour, previewText);
    return;
  }
  const QString name = Utf8(selectedName);
  previewText = PreviewProblem(*entry);
  setWindowTitle(QString(entry->wasEncrypted > 0 ? "Orbisk: [ENC] %1" : "Orbisk: %1").arg(name));
  drawContext.clearRequest = 1;
  if (previewText.isEmpty()) {
    DrawImage(drawContext, &entry->image, painter);
  } else {
    PaintPreviewText(painter, previewBox->rect(), drawContext.colour, previewText);
  }
  ReleaseSlot(entry);
  PrefetchNeighbours(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// Once a picture is on screen the files before and after it are fetched and
// decoded for the same box, so stepping through a folder finds them ready.
// They go into idle slots with no one to tell; should the user step to one
// still on its way, that request takes the slot over and hears when it is done.
void MainWindow::PrefetchNeighbours(std::uint32_t w, std::uint32_t h) {
  std::vector<int> rows;
  if (GetSelectedIndices(fileList, 0, rows) != 1) return;
  for (const int row : {rows.front() + 1, rows.front() - 1}) {
    FileListEntry e;
    if (!currentListing.Get(row, e) || e.hash == selectedId) continue;
    DecodeSlot* entry = nullptr;
    if (RequestDecode(nullptr, e.hash, w, h, drawContext.options, kScramblePassword, 0, 0, 0, &entry) == kDecodeReady)
      ReleaseSlot(entry);
  }
}

// ---- Messages ----

void MainWindow::Log(const QString& line) { AddLogLine(connectionLog, line, kLogMaxLines); }

MessageResult MainWindow::HandleMessage(MessageId msg, MessageParam param, MessagePayload payload) {
  switch (msg) {
    case kImageReadyMessage:
      if (payload == kPreviewRequest) previewBox->update();
      return 0;
    case kStartupMessage:
      ConnectRepository();
      return 0;
    case kListingChangedMessage:
      RefreshFileList();
      return 0;
    case kLogTextMessage:
      if (payload) Log(QString::fromUtf8(reinterpret_cast<const char*>(payload)));
      FreeLogText(payload);
      return 0;
    case kListingReadMessage: {
      const int result = WorkResult(param);
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      ReadDirDone(result);
      return 0;
    }
    case kFoldersLoadedMessage: {
      const int result = WorkResult(param);
      std::string data;
      if (WorkItem* work = WorkItemOf(payload)) data = work->data;
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      FoldersLoaded(result, data);
      return 0;
    }
    case kFoldersSavedMessage:
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      return 0;
    case kDeleteDoneMessage:
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      RefreshFileList();
      return 0;
    default:
      return 0;
  }
}
