// Repository work off the window thread: four workers take work items from
// one first-in-first-out queue, run them against the file manager, retry
// transport and local failures, and post each result to the window that
// asked for it.
//
//   background.SetFiles(&fileManager);
//   background.QueueDelete(window, kDeleteDoneMessage, key);
//   ... on the window's thread, for message kDeleteDoneMessage:
//   int result = WorkResult(param);
//   BackgroundWorkers::FreeWork(WorkItemOf(payload));
//
// The receiver of a result message owns the work item and frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "exportplan.h"
#include "sync.h"
#include "messages.h"

class FileManager;

// Operation codes of a work item.
enum : int {
  kWorkReadDir = 0,
  kWorkImport = 1,
  kWorkPutMeta = 2,
  kWorkGetMeta = 3,
  kWorkDelete = 4,
  kWorkSweep = 5,  // the file manager's SweepData over the listing cache
  kWorkCheckPassphrase = 6,  // CheckPassphrase: verdict in flags, evidence in text
  kWorkExport = 7,  // ExportOne of exportItem into the directory localPath; outcome in exported
};

// Window messages that cross threads. 1125 carries two meanings: each has
// exactly one receiver (the main window, the import dialog).
inline constexpr MessageId kImageReadyMessage = 1125;
inline constexpr MessageId kImportDoneMessage = 1125;
inline constexpr MessageId kStartupMessage = 1126;
inline constexpr MessageId kListingChangedMessage = 1127;
inline constexpr MessageId kLogTextMessage = 1128;
inline constexpr MessageId kListingReadMessage = 1129;
inline constexpr MessageId kFoldersLoadedMessage = 1130;
inline constexpr MessageId kFoldersSavedMessage = 1131;
inline constexpr MessageId kDeleteDoneMessage = 1132;
inline constexpr MessageId kSweepDoneMessage = 1133;
inline constexpr MessageId kPassphraseCheckedMessage = 1134;
inline constexpr MessageId kExportDoneMessage = 1135;

// The window of an item whose result nobody wants: the worker frees it.
inline constexpr TargetId kNoTarget = -1;

// Attempts per item while the result is negative.
inline constexpr int kWorkAttempts = 4;
// No attempt starts this long after an item's first one began, so that the
// retries of a server that stalls every request end within a known time.
inline constexpr int kWorkRetrySeconds = 120;

// An attempt that ran out of memory. Negative, so it is retried: memory may
// be back a moment later.
inline constexpr int kStatusNoMemory = -1030;

// Links of the circular queues; an item is never copied while linked.
struct WorkLink {
  WorkLink() = default;
  WorkLink(const WorkLink&) = delete;
  WorkLink& operator=(const WorkLink&) = delete;
  WorkLink* next = this;
  WorkLink* prev = this;
};

// One work item. Allocated by the manager, owned by it while queued or
// running, owned by the receiver of the result message afterwards.
struct WorkItem : WorkLink {
  int op = kWorkReadDir;
  std::string localPath;  // kWorkImport: the local file
  std::string folder;     // kWorkImport: the repository folder
  std::string name;       // PUTMETA/GETMETA: metadata name; DELETE: the name record key
  std::string text;       // kWorkPutMeta: the text to store
  std::string data;       // kWorkGetMeta: bytes retrieved, the last one NUL; empty on failure
                          // kWorkPutMeta of the folder tree: the tree text as stored (merged), on success
  // The folder tree ("folders"): GETMETA puts the ETag it was read with here
  // (empty: none stored) and, when the stored tree cannot be read, why into
  // text. PUTMETA takes the ETag and the text (baseText) of the tree that
  // text was made from, and gives back the ETag of what it stored.
  std::string etag;
  std::string baseText;
  bool hasBase = false;   // PUTMETA of the tree: etag and baseText are set
  int dataLength = 0;     // kWorkGetMeta: data.size()
  TargetId window = 0;
  MessageId message = 0;
  int result = -1;        // the last attempt's result; also the message's param
  int flags = 0;          // IMPORT/PUTMETA: the option word for the file manager
  int attempts = 0;       // attempts made
  // The service's error code of the last attempt's refusal ("SlowDown"),
  // read from that response's error body; empty otherwise.
  std::string serviceCode;
  // A path, name or key over the text limit: the item is answered with
  // kStatusTextTooLong and never attempted, as a cut name would be another.
  bool refused = false;
  // kWorkExport: what to write, and what was written.
  ExportItem exportItem;
  ExportOutcome exported;
  // kWorkExport: set by whoever queued the item to stop it before its file
  // is put in place; shared, as the item may outlive the asker's interest.
  std::shared_ptr<const std::atomic<bool>> stop;
};

// The result and the item carried by a result message.
inline int WorkResult(MessageParam param) { return static_cast<int>(static_cast<std::intptr_t>(param)); }
inline WorkItem* WorkItemOf(MessagePayload payload) { return reinterpret_cast<WorkItem*>(payload); }

// One attempt at one item. The program runs items against the file manager;
// tests put in a runner that can hold an attempt or fail on demand.
class WorkRunner {
 public:
  virtual ~WorkRunner() = default;
  // Sets the item's outputs (data) and returns its status. May run on four
  // threads at once.
  [[nodiscard]] virtual int Attempt(WorkItem& work) = 0;
};

class BackgroundWorkers;

// A worker: runs its manager's DoWork until it is terminated.
class WorkerThread {
 public:
  explicit WorkerThread(BackgroundWorkers* owner);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Start();
  void Terminate() { terminated_.store(true); }
  void Join();

 private:
  void Execute();

  BackgroundWorkers* owner_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

class BackgroundWorkers {
 public:
  static constexpr int kThreadCount = 4;

  // Starts the four workers at once; they wait for the first item. The
  // creator sets the file manager before queueing anything.
  BackgroundWorkers();
  // Items run through runner (not owned; must outlive the manager).
  explicit BackgroundWorkers(WorkRunner* runner);
  // The program never destroys its manager. Tools and tests do: items still
  // queued are dropped without a message, running ones finish and post.
  ~BackgroundWorkers();
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

  void SetFiles(FileManager* fileManager) { fileManager_.store(fileManager); }
  FileManager* Files() const { return fileManager_.load(); }

  // Each submission answers with exactly one message (window, message,
  // result, item), unless its window is kNoTarget or the window has gone.
  // False only when the item could not be allocated: then nothing will come.
  bool QueueReadDir(TargetId window, MessageId message);
  bool QueueImport(TargetId window, MessageId message, std::string_view localPath, std::string_view folder,
                   int flags);
  // text null stores the empty text.
  bool QueuePutMeta(TargetId window, MessageId message, std::string_view name, const char* text, int flags);
  bool QueueGetMeta(TargetId window, MessageId message, std::string_view name);
  // Stores the folder tree text, made from the tree read as baseText with
  // baseEtag (empty: none was stored), by a conditional write that merges
  // with what other writers stored meanwhile.
  bool QueuePutTree(TargetId window, MessageId message, std::string_view baseText, std::string_view baseEtag,
                    std::string_view text, int flags);
  bool QueueDelete(TargetId window, MessageId message, std::string_view key);
  // Removes unused old data objects; flags receives how many were removed.
  // Queue it only after a listing of the whole bucket succeeded.
  bool QueueSweep(TargetId window, MessageId message);
  // Checks the passphrase against what is stored (after a listing).
  bool QueueCheckPassphrase(TargetId window, MessageId message);
  // Writes one picture below the local directory root (ExportOne); stop,
  // when set, ends it without a file and without further attempts.
  bool QueueExport(TargetId window, MessageId message, std::string_view root, const ExportItem& item,
                   std::shared_ptr<const std::atomic<bool>> stop);

  // Drops the items of window still waiting in the queue (they post
  // nothing); items already running finish and post. Returns how many were
  // dropped.
  int CancelForWindow(TargetId window);

  // Frees an item handed over by a result message.
  static void FreeWork(WorkItem* work);

  // One worker cycle: wait for an item, run it, post its result.
  void DoWork();

  // After this many seconds from an item's first attempt no further one
  // starts (kWorkRetrySeconds unless changed).
  void SetRetrySeconds(int seconds) { retrySeconds_.store(seconds); }

  // For tests and tools.
  int QueuedCount();
  int RunningCount();
  std::int64_t PendingWakeups() { return wakeup_.Count(); }

 private:
  template <class Fill>
  bool Queue(int op, TargetId window, MessageId message, Fill fill);
  bool Submit(std::unique_ptr<WorkItem> work);
  void RunItem(WorkItem& work);
  [[nodiscard]] int AttemptOnFileMan(WorkItem& work);
  void Deliver(WorkItem* work);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::atomic<FileManager*> fileManager_{nullptr};
  WorkRunner* runner_ = nullptr;
  std::mutex lock_;  // the two queues only
  // One count per queued item not yet claimed by a worker. No cap: a capped
  // count would strand items beyond it until later submissions woke them.
  Semaphore wakeup_;
  std::unique_ptr<WorkerThread> threads_[kThreadCount];
  int threadCount_ = kThreadCount;
  WorkLink workQueue_;  // waiting, oldest first
  WorkLink busyQueue_;  // running
  std::atomic<bool> stopping_{false};
  std::atomic<int> retrySeconds_{kWorkRetrySeconds};
};
