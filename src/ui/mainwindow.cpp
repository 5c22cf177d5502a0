#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QKeySequence>
#include <QMenuBar>
#include <QShortcut>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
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
#include "failuretext.h"
#include "fileorder.h"
#include "importdialog.h"
#include "importsink.h"
#include "decodepool.h"
#include "logutil.h"
#include "nametips.h"
#include "windowlayout.h"
#include "selectionutil.h"
#include "backgroundworkers.h"
#include "filemanager.h"
#include "s3connection.h"
#include "repokeys.h"
#include "s3requests.h"
#include "transfer.h"
#include "strutil.h"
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
std::string FetchFailureText(int status, const std::string& bucket) {
  if (status == kStatusDamaged) return "damaged in storage or on the way";
  return ItemFailureText(status, bucket);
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
  // In pieces into the file: a large picture is never in memory whole.
  const int status = file->RetrieveTo(localPath);
  entry.wasEncrypted = S3Succeeded(status) && file->Decrypted() ? 1 : 0;
  file->Release();
  if (status == kStatusNotDecryptable || status == kStatusEncryptedNoKey) {
    // Nothing is written for it; the preview says why instead of a picture.
    entry.wasEncrypted = -1;
    return true;
  }
  if (!S3Succeeded(status)) {
    entry.fetchProblem = FetchFailureText(status, fileManager->Account().bucket);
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

void FileListModel::Append(int count) {
  if (count <= count_) return;
  beginInsertRows(QModelIndex(), count_, count - 1);
  count_ = count;
  endInsertRows();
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

  target_ = std::make_unique<QtMessageTarget>([this](MessageId m, MessageParam w, MessagePayload l) {
    const MessageResult r = HandleMessage(m, w, l);
    UpdateStatusLine();
    return r;
  });
  decryptWarned = 0;
  config.Load();
  {
    const WindowLayout layout = LoadWindowLayout();
    // A geometry from another screen set-up is moved onto this one by Qt.
    if (!layout.geometry.isEmpty()) restoreGeometry(layout.geometry);
    if (!layout.topSplitter.isEmpty()) topSplitter->restoreState(layout.topSplitter);
    if (!layout.logSplitter.isEmpty()) logSplitter->restoreState(layout.logSplitter);
    rememberedFolder_ = layout.folder;
  }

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
  // The base destructor hides the window, and a hiding view may still ask
  // its rows for their texts: by then the listing they come from is gone.
  fileModel_->SetCount(0);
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
  setAcceptDrops(true);  // files and directories from the file manager import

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
  // Both panes grow with the window, the preview twice as fast.
  topSplitter->setStretchFactor(0, 1);
  topSplitter->setStretchFactor(1, 2);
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
  MakeLogCopyable(connectionLog);
  ShowCutNamesInToolTips(folderTree);
  ShowCutNamesInToolTips(fileList);
  statusLabels = BuildStatusBar(this);
  UpdateStatusLine();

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
  // "…" marks the items that open a dialog or ask first, as desktops do.
  QMenu* file = menuBar()->addMenu("&File");
  refreshAction = file->addAction("&Refresh", this, &MainWindow::ConnectRepository);
  refreshAction->setShortcut(QKeySequence::Refresh);
  file->addSeparator();
  exportAction = file->addAction("&Export\u2026", this, &MainWindow::ExportClicked);
  exportFolderAction = file->addAction("Export &Folder\u2026", this, &MainWindow::ExportFolderClicked);
  fileList->setContextMenuPolicy(Qt::ActionsContextMenu);
  fileList->addAction(exportAction);
  folderTree->setContextMenuPolicy(Qt::ActionsContextMenu);
  folderTree->addAction(exportFolderAction);
  file->addSeparator();
  destroyAction = file->addAction("Self-&Destruct Repository\u2026", this, &MainWindow::DestroyClicked);
  file->addSeparator();
  quitAction = file->addAction("&Quit", this, &QWidget::close);
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  QMenu* settings = menuBar()->addMenu("&Settings");
  accountAction = settings->addAction("S3 &Account && Keys\u2026", this, &MainWindow::AccountClicked);
  encryptionAction = settings->addAction("&Encryption\u2026", this, &MainWindow::EncryptionClicked);
  QMenu* help = menuBar()->addMenu("&Help");
  manualAction = help->addAction("&User Manual", this, &MainWindow::ManualClicked);
  manualAction->setShortcut(QKeySequence(Qt::Key_F1));
  help->addSeparator();
  aboutAction = help->addAction("&About Orbisk\u2026", this, &MainWindow::AboutClicked);

  // Delete in the file list deletes the selected files, after one question.
  auto* del = new QShortcut(QKeySequence::Delete, fileList, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(del, &QShortcut::activated, this, &MainWindow::DeleteKeyPressed);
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
  if (!config.HasAccount() &&
      !EnsureAccountSettings(this, config, [this](const QString& line) { Log(line); })) {
    Log("The S3 account is not set up yet: Settings \u2192 S3 Account & Keys sets it up.");
    return NotConnected("no S3 account is set up");
  }

  S3Endpoint endpoint;
  if (int st = config.RequestEndpoint(&endpoint); st != 0) {
    Log(QString("S3 endpoint \"%1\" is not usable: it is not a host name or host:port (error %2)")
            .arg(Utf8(config.endpoint))
            .arg(st));
    return NotConnected(QString("the endpoint \"%1\" is not usable").arg(Utf8(config.endpoint)));
  }
  SetDefaultS3Endpoint(endpoint);
  // Keep an authority file set up elsewhere (tests, SSL_CERT_FILE users).
  TlsOptions tls = DefaultTlsOptions();
  tls.verify = config.verifyTls != 0;
  SetDefaultTlsOptions(tls);

  if (int st = fileManager_->SetAccount(config.BucketUsed(), config.accessId, config.secretKey); st != 200) {
    Log(QString("Account settings too long to use (error %1)").arg(st));
    return NotConnected("the account settings are too long to use");
  }
  statusState.connection = StatusState::kConnecting;
  statusState.where = EndpointAndBucket(config.endpoint, config.BucketUsed());
  // An encrypted repository whose passphrase is not remembered: without it
  // the tree would show only Root and the next import would go up in the
  // clear. Ask before anything is shown; going on without it is a choice
  // made here, never a default.
  goOnWithoutPassphrase_ = false;
  decryptWarnedCount_ = 0;
  if (config.encryptionKey.empty() && config.encrypted) AskPassphrase();
  fileManager_->SetPassphrase(config.encryptionKey);
  bucketCreateTried_ = false;
  folderTreeRead_ = false;
  treeBaseText_.clear();
  treeBaseEtag_.clear();
  workers_->QueueGetMeta(Handle(), kFoldersLoadedMessage, kFoldersMetaName);
  workers_->QueueReadDir(Handle(), kListingReadMessage);
  RefreshFileList();
}

void MainWindow::PassphraseChecked(int verdict, const std::string& evidence) {
  if (verdict == PassphraseCheck::kNoPassphrase) {
    if (goOnWithoutPassphrase_ || !AskPassphrase()) return;
  } else if (verdict == PassphraseCheck::kDoesNotOpen) {
    QMessageBox box(QMessageBox::Warning, "Passphrase",
                    QString("This passphrase does not open the pictures already stored (%1).").arg(Utf8(evidence)),
                    QMessageBox::NoButton, this);
    QPushButton* again = box.addButton("Try another", QMessageBox::AcceptRole);
    box.addButton("Keep this one", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != again) {
      Log("Keeping a passphrase that opens none of the pictures already stored.");
      return;
    }
    config.encryptionKey.clear();
    if (!AskPassphrase()) return;
  } else {
    return;
  }
  // A passphrase to try: read the tree and the names with it, and check it.
  config.encrypted = 1;
  fileManager_->SetPassphrase(config.encryptionKey);
  fileManager_->ForgetDecryptions();
  folderTreeRead_ = false;
  workers_->QueueGetMeta(Handle(), kFoldersLoadedMessage, kFoldersMetaName);
  workers_->QueueCheckPassphrase(Handle(), kPassphraseCheckedMessage);
  RefreshFileList();
}

bool MainWindow::AskPassphrase() {
  QInputDialog ask(this);
  ask.setObjectName("passphrasePrompt");
  ask.setWindowTitle("Passphrase");
  ask.setLabelText("This repository is encrypted. Enter its passphrase:");
  ask.setTextEchoMode(QLineEdit::Password);
  ask.setOkButtonText("Use this passphrase");
  ask.setCancelButtonText("Go on without (new pictures unencrypted)");
  if (ask.exec() == QDialog::Accepted && !ask.textValue().isEmpty()) {
    config.encryptionKey = ask.textValue().toStdString();
    return true;
  }
  Log("Going on without the passphrase: encrypted pictures and names stay hidden, and new pictures are stored "
      "unencrypted.");
  goOnWithoutPassphrase_ = true;  // asked once per connect
  return false;
}

void MainWindow::ReadDirDone(int result, const std::string& serviceCode) {
  // Connected: the data of pictures deleted an hour or more ago, here or in
  // another program, goes now (the sweep makes a listing of its own).
  if (result == 200) {
    // Whether the passphrase (or its absence) fits what is stored: pictures
    // imported under one that opens nothing there would never be seen again.
    workers_->QueueCheckPassphrase(Handle(), kPassphraseCheckedMessage);
    workers_->QueueSweep(Handle(), kSweepDoneMessage);
    return;
  }
  if (result != 404) {
    Log(ConnectionFailureText(result, serviceCode));
    return;
  }
  const std::string bucket = fileManager_->Account().bucket;
  if (bucketCreateTried_) {
    Log(QString("Bucket %1 is still missing after creating it; not reading it again until the next "
                "connect")
            .arg(Utf8(bucket)));
    return;
  }
  bucketCreateTried_ = true;
  const int created = fileManager_->CreateBucket();  // logs its own outcome
  if (S3Succeeded(created)) {
    // The listing's "Error 404" was the bucket not made yet, which is no
    // error on a first start: the log says what happened instead.
    ReplaceLastLogLine(QString("readdir %1 marker : Error 404").arg(Utf8(bucket)),
                       QString("Created the new bucket '%1'.").arg(Utf8(bucket)));
  } else {
    Log(QString("The new bucket '%1' could not be made: %2")
            .arg(Utf8(bucket), ConnectionFailureText(created, LastServiceErrorCode())));
  }
  workers_->QueueReadDir(Handle(), kListingReadMessage);
}

void MainWindow::FoldersLoaded(int result, const std::string& data, const std::string& etag,
                               const std::string& problem, const std::string& serviceCode) {
  if (result == 403) {
    Log(ConnectionFailureText(result, serviceCode));
    QMessageBox::critical(this, "Error", ConnectionFailureText(result, serviceCode, false));
    return;
  }
  if (result == 404) {  // no tree saved yet: ours is the one to store
    folderTreeRead_ = true;
    treeBaseText_.clear();
    treeBaseEtag_.clear();
    return;
  }
  if (result == kStatusTreeUnreadable) {
    Log(QString("The stored folder tree cannot be read: %1. It is left as it is, and folders cannot be "
                "changed until it can be read.")
            .arg(Utf8(problem)));
    return;
  }
  if (!S3Succeeded(result)) return;  // the connection log has the failure
  if (!IsFolderTreeText(data)) {
    Log("The stored folder tree cannot be read. Is your passphrase correct?");
    return;
  }
  std::string bad;
  const bool complete = LoadFolderTree(data, &bad);
  // The folders after a damaged line are still stored; a tree written from
  // the part shown would drop them.
  folderTreeRead_ = complete;
  treeBaseText_ = data.substr(0, data.find('\0'));
  treeBaseEtag_ = etag;
  if (!complete) {
    QMessageBox::critical(this, "Error",
                          QString("The stored folder tree has a folder nested too deep (\"%1\"); the "
                                  "folders after it are not shown.")
                              .arg(Utf8(bad).trimmed()));
  }
  // A stored tree without a single folder (an empty object) would leave
  // nothing to select: no folder could be made and no picture reached.
  if (folderTree->topLevelItemCount() == 0) new FolderItem(folderTree, QStringList{QString(kRootFolder)});
  // The folder of the last run, once; later reads start from the top.
  SelectFolderPath(rememberedFolder_);
  rememberedFolder_.clear();
}

void MainWindow::FolderTreeSaved(int result, const WorkItem& work) {
  if (treeSavesPending_ > 0) --treeSavesPending_;
  if (!S3Succeeded(result)) {
    if (result == kStatusTreeUnreadable) folderTreeRead_ = false;
    const QString why = result == kStatusTreeUnreadable
                            ? "The tree stored meanwhile cannot be read, so it was left as it is."
                        : result == kStatusTreeBusy ? "Other programs kept changing it."
                                                    : ConnectionFailureText(result, work.serviceCode, false);
    Log(QString("The folder tree was not stored. %1").arg(ConnectionFailureText(result, work.serviceCode)));
    QMessageBox::critical(this, "Error",
                          QString("The folder tree was not stored. %1 Connect again (Settings, S3 Account & "
                                  "Keys, Ok) to see the stored tree.")
                              .arg(why));
    return;
  }
  // What is stored now: this window's tree merged with the folders other
  // programs made or removed meanwhile.
  const std::string stored = work.data.empty() ? work.text : work.data;
  treeBaseText_ = stored;
  treeBaseEtag_ = work.etag;
  if (treeSavesPending_ == 0 && stored != FolderTreeText()) {
    const std::string selected = GetSelectedFolder(true);
    LoadFolderTree(stored);
    if (folderTree->topLevelItemCount() == 0) new FolderItem(folderTree, QStringList{QString(kRootFolder)});
    SelectFolderPath(selected);
  }
}

void MainWindow::SelectFolderPath(const std::string& path) {
  QTreeWidgetItem* found = nullptr;
  for (int i = 0; i < folderTree->topLevelItemCount() && !found; ++i) {
    std::vector<QTreeWidgetItem*> stack{folderTree->topLevelItem(i)};
    while (!stack.empty() && !found) {
      QTreeWidgetItem* node = stack.back();
      stack.pop_back();
      if (EqualNoCase(NodePath(node), path)) found = node;
      for (int c = 0; c < node->childCount(); ++c) stack.push_back(node->child(c));
    }
  }
  if (!found) found = folderTree->topLevelItem(0);
  if (found) folderTree->setCurrentItem(found);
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
  for (int i = 0; i < folderTree->topLevelItemCount(); ++i)
    if (folderTree->topLevelItem(i) != unreadableNode_) roots.push_back(NodeOf(folderTree->topLevelItem(i)));
  return FormatFolderTree(roots);
}

bool MainWindow::LoadFolderTree(std::string_view text, std::string* badLine) {
  const FolderTreeRead read = ReadFolderTree(text);
  {
    QSignalBlocker block(folderTree);
    folderTree->clear();
    unreadableNode_ = nullptr;
    for (const FolderNode& n : read.roots) AddNodes(new FolderItem(folderTree, QStringList{Utf8(n.name)}), n.children);
    folderTree->sortItems(0, Qt::AscendingOrder);
    folderTree->expandAll();
  }
  if (badLine) *badLine = read.badText;
  return read.complete;
}

bool MainWindow::CanChangeFolderTree() {
  if (folderTreeRead_) return true;
  if (!AccountSetUp()) return false;
  QMessageBox::critical(this, "Error",
                        "The folder tree has not been read from the repository, so it cannot be changed "
                        "now. Check the connection log and your passphrase, then connect again "
                        "(Settings, S3 Account & Keys, Ok).");
  return false;
}

void MainWindow::SaveFolderTree() {
  const std::string text = FolderTreeText();
  if (workers_->QueuePutTree(Handle(), kFoldersSavedMessage, treeBaseText_, treeBaseEtag_, text,
                             config.encryptMeta ? 1 : 0))
    ++treeSavesPending_;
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
  const std::string folder = GetSelectedFolder(true);
  const bool sameFolder = !folder.empty() && folder == currentListing.filter.folder;
  const int oldCount = currentListing.Count();
  const std::uint64_t oldGeneration = currentListing.generation;
  const std::string oldLastKey = oldCount > 0 ? currentListing.entries.back().key : std::string();
  // What the user had selected, to be found again by name and key should
  // the rows move.
  std::vector<FileListEntry> keep;
  std::vector<int> rows;
  GetSelectedIndices(fileList, 0, rows);
  for (int row : rows) {
    FileListEntry e;
    if (currentListing.Get(row, e)) keep.push_back(std::move(e));
  }

  folderFilter.unreadable = UnreadableSelected(true);
  folderFilter.folder = folderFilter.unreadable ? std::string() : folder;
  // Ordered here, as a file manager orders names, not by the cache's bytes.
  folderFilter.keepOrder = true;
  if (folderFilter.folder.empty() && !folderFilter.unreadable) {
    currentListing.Clear();
  } else {
    // While a listing comes in, each page costs its own new keys: the
    // snapshot takes them in and merges them, without a walk of the cache.
    const CipherRef oldCipher = currentListing.cipher;
    const bool update = sameFolder && !folderFilter.unreadable && !currentListing.filter.unreadable;
    const int status = update ? fileManager_->UpdateDirList(currentListing)
                              : fileManager_->GetDirList(currentListing, folderFilter);
    if (!S3Succeeded(status)) currentListing.Clear();
    // An update that kept generation and passphrase only added entries after
    // the rows on screen; anything else is a new snapshot in cache order.
    const bool added = update && currentListing.generation == oldGeneration && currentListing.cipher == oldCipher;
    OrderFileList(currentListing, added ? oldCount : 0);
    if (currentListing.failed > 0) {
      // Once per count: every refresh (each listing page, each write) would
      // otherwise repeat the same line until the log holds nothing else.
      if (currentListing.failed != decryptWarnedCount_)
        Log(QString("Warning: Failed to decrypt %1 dir entries. Is your passphrase correct?").arg(currentListing.failed));
      decryptWarnedCount_ = currentListing.failed;
      decryptWarned = 1;
    } else if (decryptWarned == 1) {
      Log("Passphrase accepted");
      decryptWarned = 0;
      decryptWarnedCount_ = 0;
    }
    UpdateUnreadableNode(currentListing.failed);
    if (folderFilter.unreadable && !unreadableNode_) {
      // The node went away with the last unreadable name; back to the top.
      folderFilter.unreadable = false;
      currentListing.Clear();
    }
  }

  const int count = currentListing.Count();
  const bool wasEmpty = fileModel_->rowCount() == 0;
  // The old rows keep their order in a merge; when the last of them is still
  // the last old row, every new one came after it and the rows above stay.
  const bool appended = sameFolder && !folder.empty() && currentListing.generation == oldGeneration &&
                        count >= oldCount &&
                        (oldCount == 0 || currentListing.entries[static_cast<std::size_t>(oldCount - 1)].key == oldLastKey);
  settingSelection_ = true;
  if (appended) {
    fileModel_->Append(count);
  } else {
    fileModel_->SetCount(count);
    QItemSelection selection;
    const auto& entries = currentListing.entries;
    for (const FileListEntry& k : keep) {
      // Rows never tie, so the key finds its row or none.
      const auto it = std::lower_bound(entries.begin(), entries.end(), k, FileRowLess);
      if (it != entries.end() && it->key == k.key) {
        const int i = static_cast<int>(it - entries.begin());
        selection.select(fileModel_->index(i, 0), fileModel_->index(i, 0));
      }
    }
    if (!selection.isEmpty())
      fileList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  settingSelection_ = false;
  // The folder tree and the listing arrive in either order; a folder whose
  // files come in after it was selected shows its first file just as if the
  // files had been there first.
  if (wasEmpty && count > 0 && !fileList->selectionModel()->hasSelection()) SelectFileRow(0);

  // A previewed file that is gone (deleted, another folder) stops being shown.
  std::string nowFirst;
  if (GetSelectedIndices(fileList, 0, rows) > 0) {
    FileListEntry e;
    if (currentListing.Get(rows.front(), e)) nowFirst = e.hash;
  }
  if (nowFirst != selectedId) FileSelected();
  // A passphrase set or cleared in a dialog shows here before the next message.
  UpdateStatusLine();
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
  // A name that does not decrypt is shown by the content it names. Stored
  // names may hold control characters; the list shows them as visible
  // escapes, never as line breaks or invisible bytes.
  return Utf8(EscapeControls(e.name.empty() ? e.hash : e.name));
}

bool MainWindow::UnreadableSelected(bool quiet) {
  const QList<QTreeWidgetItem*> selected = folderTree->selectedItems();
  const bool on = unreadableNode_ && !selected.isEmpty() && selected.first() == unreadableNode_;
  if (on && !quiet)
    QMessageBox::critical(this, "Error",
                          "\"Unreadable names\" is no folder: it lists pictures whose names this passphrase does "
                          "not decrypt, so that they can be deleted.");
  return on;
}

void MainWindow::UpdateUnreadableNode(int count) {
  if (count <= 0) {
    if (!unreadableNode_) return;
    const bool wasSelected = UnreadableSelected(true);
    {
      QSignalBlocker block(folderTree);
      delete unreadableNode_;
      unreadableNode_ = nullptr;
    }
    if (wasSelected && folderTree->topLevelItemCount() > 0) {
      QSignalBlocker block(folderTree);
      folderTree->setCurrentItem(folderTree->topLevelItem(0));
    }
    return;
  }
  const QString text = QString("Unreadable names (%1)").arg(count);
  QSignalBlocker block(folderTree);
  if (!unreadableNode_) unreadableNode_ = new QTreeWidgetItem(folderTree, QStringList{text});
  else if (unreadableNode_->text(0) != text) unreadableNode_->setText(0, text);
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
  const QString name = Utf8(EscapeControls(selectedName));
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

// ---- Status bar and layout ----

void MainWindow::NotConnected(const QString& reason) {
  statusState.connection = StatusState::kNotConnected;
  statusState.reason = reason;
  UpdateStatusLine();
}

void MainWindow::ListingAnswered(int result) {
  if (statusState.connection != StatusState::kConnecting) return;
  if (result == 200) {
    statusState.connection = StatusState::kConnected;
  } else if (result != 404 || bucketCreateTried_) {
    // A first 404 is a new bucket about to be made: still connecting.
    NotConnected(ConnectionProblem(result, fileManager_->Account().bucket));
  }
}

void MainWindow::UpdateStatusLine() {
  statusState.encrypted = !config.encryptionKey.empty();
  if (statusState.connection == StatusState::kConnecting && fileManager_)
    statusState.listed = fileManager_->Dir().KeyCount();
  ShowStatus(statusLabels, statusState);
}

void MainWindow::WatchImport(ImportDialog* import) {
  QPointer<MainWindow> self(this);
  import->onProgress = [self, import](int done, int total) {
    if (!self) return;
    if (done >= total) self->statusState.imports.erase(import);
    else self->statusState.imports[import] = {done, total};
    self->UpdateStatusLine();
  };
}

void MainWindow::SaveLayout() {
  WindowLayout layout;
  layout.geometry = saveGeometry();
  layout.topSplitter = topSplitter->saveState();
  layout.logSplitter = logSplitter->saveState();
  if (!UnreadableSelected(true)) layout.folder = GetSelectedFolder(true);
  if (!SaveWindowLayout(layout)) Log("The window layout could not be written to the settings file.");
}

void MainWindow::closeEvent(QCloseEvent* event) {
  SaveLayout();
  QMainWindow::closeEvent(event);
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
      // The file manager's lines name stored keys, which may hold anything.
      if (payload) Log(Utf8(EscapeControls(reinterpret_cast<const char*>(payload))));
      FreeLogText(payload);
      return 0;
    case kListingReadMessage: {
      const int result = WorkResult(param);
      const std::string code = WorkItemOf(payload) ? WorkItemOf(payload)->serviceCode : std::string();
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      ListingAnswered(result);
      ReadDirDone(result, code);
      return 0;
    }
    case kFoldersLoadedMessage: {
      const int result = WorkResult(param);
      std::string data, etag, problem, code;
      if (WorkItem* work = WorkItemOf(payload)) {
        data = work->data;
        etag = work->etag;
        problem = work->text;
        code = work->serviceCode;
      }
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      FoldersLoaded(result, data, etag, problem, code);
      return 0;
    }
    case kFoldersSavedMessage: {
      WorkItem* work = WorkItemOf(payload);
      if (work) FolderTreeSaved(WorkResult(param), *work);
      BackgroundWorkers::FreeWork(work);
      return 0;
    }
    case kPassphraseCheckedMessage: {
      WorkItem* work = WorkItemOf(payload);
      const int verdict = work ? work->flags : PassphraseCheck::kNothingEncrypted;
      const std::string evidence = work ? work->text : std::string();
      BackgroundWorkers::FreeWork(work);
      if (S3Succeeded(WorkResult(param))) PassphraseChecked(verdict, evidence);
      return 0;
    }
    case kSweepDoneMessage:
      BackgroundWorkers::FreeWork(WorkItemOf(payload));
      return 0;
    case kDeleteDoneMessage: {
      WorkItem* work = WorkItemOf(payload);
      const std::string key = work ? work->name : std::string();
      BackgroundWorkers::FreeWork(work);
      RefreshFileList();
      DeleteAnswered(WorkResult(param), key);
      return 0;
    }
    default:
      return 0;
  }
}
