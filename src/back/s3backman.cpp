#include "s3backman.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>

#include "orbassert.h"
#include "s3file.h"
#include "s3fileman.h"
#include "s3req.h"
#include "textlimit.h"

namespace {

void LinkAtTail(TS3BackLink& head, TS3BackLink* item) {
  item->prev = head.prev;
  item->next = &head;
  head.prev->next = item;
  head.prev = item;
}

void Unlink(TS3BackLink* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->next = item->prev = item;
}

int CountLinks(const TS3BackLink& head) {
  int n = 0;
  for (const TS3BackLink* p = head.next; p != &head; p = p->next) ++n;
  return n;
}

// Holds the import's file object until the attempt is over, whatever happens.
struct FileRef {
  TS3File* file = nullptr;
  ~FileRef() {
    if (file) file->Release();
  }
};

}  // namespace

// ---- TS3BackThread ----------------------------------------------------------

TS3BackThread::TS3BackThread(TS3BackMan* owner) : owner_(owner) {}

TS3BackThread::~TS3BackThread() { Join(); }

void TS3BackThread::Start() {
  // A thread the system refuses leaves the other workers serving the queue;
  // nothing may throw out of the manager's construction.
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
  }
}

void TS3BackThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TS3BackThread::Execute() {
  while (!terminated_.load()) {
    // A worker that dies takes a quarter of the program's network work with
    // it; out of memory it keeps serving and the item reports the failure.
    try {
      owner_->DoWork();
    } catch (const std::bad_alloc&) {
    }
  }
}

// ---- TS3BackMan -------------------------------------------------------------

TS3BackMan::TS3BackMan() : TS3BackMan(nullptr) {}

TS3BackMan::TS3BackMan(TS3BackRunner* runner) : runner_(runner) {
  for (auto& t : threads_) t = std::make_unique<TS3BackThread>(this);
  for (auto& t : threads_) t->Start();
}

TS3BackMan::~TS3BackMan() {
  stopping_.store(true);
  for (auto& t : threads_) t->Terminate();
  wakeup_.Release(threadCount_);
  for (auto& t : threads_) t->Join();
  std::lock_guard guard(lock_);
  while (workQueue_.next != &workQueue_) {
    TS3BackLink* item = workQueue_.next;
    Unlink(item);
    FreeWork(static_cast<TS3BackWork*>(item));
  }
}

void TS3BackMan::Trace(const char* format, ...) {
  TS3FileMan* fileMan = fileMan_.load();
  if (!fileMan) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fileMan->Trace(line);
}

bool TS3BackMan::Submit(std::unique_ptr<TS3BackWork> work) {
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
bool TS3BackMan::Queue(int op, TargetId window, MessageId message, Fill fill) {
  try {
    auto work = std::make_unique<TS3BackWork>();
    work->op = op;
    work->window = window;
    work->message = message;
    fill(*work);
    return Submit(std::move(work));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TS3BackMan::QueueReadDir(TargetId window, MessageId message) {
  return Queue(BACKOP_READDIR, window, message, [](TS3BackWork&) {});
}

bool TS3BackMan::QueueImport(TargetId window, MessageId message, std::string_view localPath, std::string_view folder,
                             int flags) {
  return Queue(BACKOP_IMPORT, window, message, [&](TS3BackWork& w) {
    w.localPath = localPath;
    w.folder = folder;
    w.flags = flags;
  });
}

bool TS3BackMan::QueuePutMeta(TargetId window, MessageId message, std::string_view name, const char* text, int flags) {
  return Queue(BACKOP_PUTMETA, window, message, [&](TS3BackWork& w) {
    w.name = name;
    w.text = text ? text : "";
    w.flags = flags;
  });
}

bool TS3BackMan::QueueGetMeta(TargetId window, MessageId message, std::string_view name) {
  return Queue(BACKOP_GETMETA, window, message, [&](TS3BackWork& w) { w.name = name; });
}

bool TS3BackMan::QueueDelete(TargetId window, MessageId message, std::string_view key) {
  return Queue(BACKOP_DELETE, window, message, [&](TS3BackWork& w) { w.name = key; });
}

int TS3BackMan::CancelForWindow(TargetId window) {
  int dropped = 0;
  std::lock_guard guard(lock_);
  for (TS3BackLink* p = workQueue_.next; p != &workQueue_;) {
    TS3BackLink* next = p->next;
    if (static_cast<TS3BackWork*>(p)->window == window) {
      // Each dropped item takes its wake-up with it, so that no worker wakes
      // to an empty queue. No wake-up left means every queued item is
      // already claimed by a worker on its way to the lock: those run.
      if (!wakeup_.TryWait()) break;
      Unlink(p);
      FreeWork(static_cast<TS3BackWork*>(p));
      ++dropped;
    }
    p = next;
  }
  return dropped;
}

void TS3BackMan::FreeWork(TS3BackWork* work) { delete work; }

void TS3BackMan::DoWork() {
  wakeup_.Wait();
  if (stopping_.load()) return;
  Trace("S3BackMan: DoWork work up");
  TS3BackWork* work;
  {
    std::lock_guard guard(lock_);
    ORB_ASSERT(workQueue_.next != &workQueue_, "!DLIST_IS_EMPTY(&workQueue)");
    TS3BackLink* head = workQueue_.next;
    Unlink(head);
    LinkAtTail(busyQueue_, head);
    work = static_cast<TS3BackWork*>(head);
  }
  RunItem(*work);
  {
    std::lock_guard guard(lock_);
    Unlink(work);
  }
  Deliver(work);
}

void TS3BackMan::RunItem(TS3BackWork& work) {
  if (work.refused) return;
  for (int attempt = 1; attempt <= kBackAttempts; ++attempt) {
    work.result = -1;
    work.attempts = attempt;
    Trace("S3BackMan: Executing op = %d", work.op);
    try {
      work.result = runner_ ? runner_->Attempt(work) : AttemptOnFileMan(work);
    } catch (const std::bad_alloc&) {
      work.result = kStatusNoMemory;
    }
    Trace("S3BackMan: result = %d", work.result);
    // Negative: the request never got an answer or the local file failed,
    // which may pass. An HTTP status is the service's verdict.
    if (work.result >= 0) break;
  }
}

int TS3BackMan::AttemptOnFileMan(TS3BackWork& work) {
  TS3FileMan* fileMan = fileMan_.load();
  ORB_ASSERT(fileMan != nullptr, "fileMan!=NULL");
  switch (work.op) {
    case BACKOP_READDIR:
      return fileMan->Dir().ReadDir();
    case BACKOP_IMPORT: {
      FileRef ref;
      int status = fileMan->Import(work.folder, work.localPath, work.flags, &ref.file);
      if (S3Succeeded(status) && ref.file) status = ref.file->Commit();
      return status;
    }
    case BACKOP_PUTMETA:
      return fileMan->StoreMeta(work.name, work.text, work.flags);
    case BACKOP_GETMETA: {
      work.data.clear();
      work.dataLength = 0;
      std::string text;
      const int status = fileMan->RetrieveMeta(work.name, &text);
      if (S3Succeeded(status)) {
        work.data = std::move(text);
        work.dataLength = static_cast<int>(work.data.size());
      }
      return status;
    }
    case BACKOP_DELETE:
      return fileMan->DeleteFile(work.name);
  }
  AssertionFailed("op<=BACKOP_DELETE", __FILE__, __LINE__);
}

void TS3BackMan::Deliver(TS3BackWork* work) {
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

int TS3BackMan::QueuedCount() {
  std::lock_guard guard(lock_);
  return CountLinks(workQueue_);
}

int TS3BackMan::RunningCount() {
  std::lock_guard guard(lock_);
  return CountLinks(busyQueue_);
}
