#include "backgroundworkers.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>

#include "orbassert.h"
#include "fileobject.h"
#include "filemanager.h"
#include "repokeys.h"
#include "s3requests.h"
#include "textlimit.h"

namespace {

void LinkAtTail(WorkLink& head, WorkLink* item) {
  item->prev = head.prev;
  item->next = &head;
  head.prev->next = item;
  head.prev = item;
}

void Unlink(WorkLink* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->next = item->prev = item;
}

int CountLinks(const WorkLink& head) {
  int n = 0;
  for (const WorkLink* p = head.next; p != &head; p = p->next) ++n;
  return n;
}

// Holds the import's file object until the attempt is over, whatever happens.
struct FileRef {
  FileObject* file = nullptr;
  ~FileRef() {
    if (file) file->Release();
  }
};

}  // namespace

// ---- WorkerThread ----------------------------------------------------------

WorkerThread::WorkerThread(BackgroundWorkers* owner) : owner_(owner) {}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Start() {
  // A thread the system refuses leaves the other workers serving the queue;
  // nothing may throw out of the manager's construction.
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
  }
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::Execute() {
  while (!terminated_.load()) {
    // A worker that dies takes a quarter of the program's network work with
    // it; out of memory it keeps serving and the item reports the failure.
    try {
      owner_->DoWork();
    } catch (const std::bad_alloc&) {
    }
  }
}

// ---- BackgroundWorkers -------------------------------------------------------------

BackgroundWorkers::BackgroundWorkers() : BackgroundWorkers(nullptr) {}

BackgroundWorkers::BackgroundWorkers(WorkRunner* runner) : runner_(runner) {
  for (auto& t : threads_) t = std::make_unique<WorkerThread>(this);
  for (auto& t : threads_) t->Start();
}

BackgroundWorkers::~BackgroundWorkers() {
  stopping_.store(true);
  for (auto& t : threads_) t->Terminate();
  wakeup_.Release(threadCount_);
  for (auto& t : threads_) t->Join();
  std::lock_guard guard(lock_);
  while (workQueue_.next != &workQueue_) {
    WorkLink* item = workQueue_.next;
    Unlink(item);
    FreeWork(static_cast<WorkItem*>(item));
  }
}

void BackgroundWorkers::Trace(const char* format, ...) {
  FileManager* fileManager = fileManager_.load();
  if (!fileManager) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fileManager->Trace(line);
}

bool BackgroundWorkers::Submit(std::unique_ptr<WorkItem> work) {
  if (!FitsTextField(work->localPath.size()) || !FitsTextField(work->folder.size()) ||
      !FitsTextField(work->name.size())) {
    work->refused = true;
    work->result = kStatusTextTooLong;
  }
  {
    std::lock_guard guard(lock_);
    LinkAtTail(workQueue_, work.release());
    // Released under the lock so that CancelForWindow never sees an item
    // whose wake-up is still on its way: it could take another item's.
    wakeup_.Release();
  }
  return true;
}

// Submission must not throw into the window thread's event handling: an item
// that cannot be allocated is refused instead.
template <class Fill>
bool BackgroundWorkers::Queue(int op, TargetId window, MessageId message, Fill fill) {
  try {
    auto work = std::make_unique<WorkItem>();
    work->op = op;
    work->window = window;
    work->message = message;
    fill(*work);
    return Submit(std::move(work));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool BackgroundWorkers::QueueReadDir(TargetId window, MessageId message) {
  return Queue(kWorkReadDir, window, message, [](WorkItem&) {});
}

bool BackgroundWorkers::QueueImport(TargetId window, MessageId message, std::string_view localPath, std::string_view folder,
                             int flags) {
  return Queue(kWorkImport, window, message, [&](WorkItem& w) {
    w.localPath = localPath;
    w.folder = folder;
    w.flags = flags;
  });
}

bool BackgroundWorkers::QueuePutMeta(TargetId window, MessageId message, std::string_view name, const char* text, int flags) {
  return Queue(kWorkPutMeta, window, message, [&](WorkItem& w) {
    w.name = name;
    w.text = text ? text : "";
    w.flags = flags;
  });
}

bool BackgroundWorkers::QueuePutTree(TargetId window, MessageId message, std::string_view baseText,
                                     std::string_view baseEtag, std::string_view text, int flags) {
  return Queue(kWorkPutMeta, window, message, [&](WorkItem& w) {
    w.name = kFoldersMetaName;
    w.text = text;
    w.baseText = baseText;
    w.etag = baseEtag;
    w.hasBase = true;
    w.flags = flags;
  });
}

bool BackgroundWorkers::QueueGetMeta(TargetId window, MessageId message, std::string_view name) {
  return Queue(kWorkGetMeta, window, message, [&](WorkItem& w) { w.name = name; });
}

bool BackgroundWorkers::QueueDelete(TargetId window, MessageId message, std::string_view key) {
  return Queue(kWorkDelete, window, message, [&](WorkItem& w) { w.name = key; });
}

bool BackgroundWorkers::QueueSweep(TargetId window, MessageId message) {
  return Queue(kWorkSweep, window, message, [](WorkItem&) {});
}

bool BackgroundWorkers::QueueCheckPassphrase(TargetId window, MessageId message) {
  return Queue(kWorkCheckPassphrase, window, message, [](WorkItem&) {});
}

bool BackgroundWorkers::QueueExport(TargetId window, MessageId message, std::string_view root, const ExportItem& item,
                                    std::shared_ptr<const std::atomic<bool>> stop) {
  return Queue(kWorkExport, window, message, [&](WorkItem& w) {
    w.localPath = root;
    w.folder = item.dir;
    w.name = item.name;
    w.exportItem = item;
    w.stop = std::move(stop);
  });
}

int BackgroundWorkers::CancelForWindow(TargetId window) {
  int dropped = 0;
  std::lock_guard guard(lock_);
  for (WorkLink* p = workQueue_.next; p != &workQueue_;) {
    WorkLink* next = p->next;
    if (static_cast<WorkItem*>(p)->window == window) {
      // Each dropped item takes its wake-up with it, so that no worker wakes
      // to an empty queue. No wake-up left means every queued item is
      // already claimed by a worker on its way to the lock: those run.
      if (!wakeup_.TryWait()) break;
      Unlink(p);
      FreeWork(static_cast<WorkItem*>(p));
      ++dropped;
    }
    p = next;
  }
  return dropped;
}

void BackgroundWorkers::FreeWork(WorkItem* work) { delete work; }

void BackgroundWorkers::DoWork() {
  wakeup_.Wait();
  if (stopping_.load()) return;
  Trace("S3BackMan: DoWork work up");
  WorkItem* work;
  {
    std::lock_guard guard(lock_);
    ORB_ASSERT(workQueue_.next != &workQueue_, "!DLIST_IS_EMPTY(&workQueue)");
    WorkLink* head = workQueue_.next;
    Unlink(head);
    LinkAtTail(busyQueue_, head);
    work = static_cast<WorkItem*>(head);
  }
  RunItem(*work);
  {
    std::lock_guard guard(lock_);
    Unlink(work);
  }
  Deliver(work);
}

void BackgroundWorkers::RunItem(WorkItem& work) {
  if (work.refused) return;
  const auto first = std::chrono::steady_clock::now();
  const auto retryEnd = first + std::chrono::seconds(retrySeconds_.load());
  for (int attempt = 1; attempt <= kWorkAttempts; ++attempt) {
    work.result = -1;
    work.attempts = attempt;
    Trace("S3BackMan: Executing op = %d", work.op);
    try {
      work.result = runner_ ? runner_->Attempt(work) : AttemptOnFileMan(work);
    } catch (const std::bad_alloc&) {
      work.result = kStatusNoMemory;
    }
    work.serviceCode = LastServiceErrorCode();
    Trace("S3BackMan: result = %d", work.result);
    // Negative: the request never got an answer or the local file failed,
    // which may pass. An HTTP status is the service's verdict.
    if (work.result >= 0) break;
    // A stopped export is not tried again, nor one its directory keeps out.
    if (work.result == kStatusExportCancelled || work.result == kStatusExportBlocked) break;
    if (std::chrono::steady_clock::now() >= retryEnd) break;
  }
}

int BackgroundWorkers::AttemptOnFileMan(WorkItem& work) {
  FileManager* fileManager = fileManager_.load();
  ORB_ASSERT(fileManager != nullptr, "fileMan!=NULL");
  switch (work.op) {
    case kWorkReadDir:
      return fileManager->Dir().ReadDir();
    case kWorkImport: {
      FileRef ref;
      int status = fileManager->Import(work.folder, work.localPath, work.flags, &ref.file);
      if (S3Succeeded(status) && ref.file) status = ref.file->Commit();
      return status;
    }
    case kWorkPutMeta: {
      if (work.name != kFoldersMetaName) return fileManager->StoreMeta(work.name, work.text, work.flags);
      // The folder tree is only ever stored conditionally. Without a base the
      // text counts as made from no tree: it adds its folders and removes none.
      StoredTree base;
      base.status = work.hasBase && (!work.etag.empty() || !work.baseText.empty()) ? 200 : 404;
      base.text = work.hasBase ? work.baseText : "";
      base.etag = work.hasBase ? work.etag : "";
      StoredTree stored;
      const int status = fileManager->StoreFolderTree(base, work.text, work.flags, &stored);
      if (S3Succeeded(status)) {
        work.data = std::move(stored.text);
        work.etag = std::move(stored.etag);
      }
      return status;
    }
    case kWorkGetMeta: {
      if (work.name == kFoldersMetaName) {
        StoredTree tree = fileManager->ReadStoredTree();
        work.data.clear();
        work.etag = tree.etag;
        work.text = tree.problem;
        if (tree.status == 200) {
          work.data = std::move(tree.text);
          work.data.push_back('\0');
        }
        work.dataLength = static_cast<int>(work.data.size());
        return tree.status;
      }
      work.data.clear();
      work.dataLength = 0;
      std::string text;
      const int status = fileManager->RetrieveMeta(work.name, &text);
      if (S3Succeeded(status)) {
        work.data = std::move(text);
        work.dataLength = static_cast<int>(work.data.size());
      }
      return status;
    }
    case kWorkDelete:
      return fileManager->DeleteFile(work.name);
    case kWorkCheckPassphrase: {
      const PassphraseCheck check = fileManager->CheckPassphrase();
      work.flags = check.verdict;
      work.text = check.evidence;
      return check.status;
    }
    case kWorkExport:
      return ExportOne(fileManager->Account(), fileManager->Cipher(), work.localPath, work.exportItem,
                       work.stop.get(), &work.exported);
    case kWorkSweep: {
      int removed = 0, kept = 0;
      const int status = fileManager->SweepData(&removed, &kept);
      work.flags = removed;
      return status;
    }
  }
  AssertionFailed("op<=BACKOP_DELETE", __FILE__, __LINE__);
}

void BackgroundWorkers::Deliver(WorkItem* work) {
  if (work->window == kNoTarget) {
    FreeWork(work);
    return;
  }
  bool posted = false;
  try {
    posted = PostTo(work->window, work->message, static_cast<MessageParam>(static_cast<std::intptr_t>(work->result)),
                          reinterpret_cast<MessagePayload>(work));
  } catch (const std::bad_alloc&) {
  }
  // Nobody received the item, so nobody else will ever free it.
  if (!posted) FreeWork(work);
}

int BackgroundWorkers::QueuedCount() {
  std::lock_guard guard(lock_);
  return CountLinks(workQueue_);
}

int BackgroundWorkers::RunningCount() {
  std::lock_guard guard(lock_);
  return CountLinks(busyQueue_);
}
