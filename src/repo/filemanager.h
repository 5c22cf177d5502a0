// The repository as one object: the bucket and the keys to it, the cipher made
// from the passphrase, the listing cache, a cache of the 20 file objects
// fetched last, and the log.
//
// Threads: the background workers (ReadDir via Dir(), Import + Commit,
// StoreMeta, RetrieveMeta, DeleteFile), the window thread (GetDirList,
// CreateBucket, DestroyBucket, SetPassphrase, ForgetDecryptions) and the
// picture decode threads (GetCached + FileObject::RetrieveTo/Release)
// call in at the same time. The file cache and the listing have a lock each,
// never held together nor across a request.
//
// Statuses are HTTP statuses (200/204 success), negative transport codes, or
// the local codes kStatusNoLocalFile (-2001), kStatusLocalFileIo (-2002),
// kStatusNameNotStorable (-2003, a ':' in the path of a plain name record) and
// kStatusTextTooLong (a path, name or key over 1023 bytes, refused unsent).
#pragma once

#include <atomic>
#include <cstdarg>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "repocrypt.h"
#include "listingcache.h"
#include "fileobject.h"
#include "s3requests.h"
#include "messages.h"

class MessageReflector;
class PayloadCipher;

inline constexpr int kFileCacheSize = 20;
inline constexpr long long kDataGraceSeconds = 3600;

// The stored folder tree was read but is nothing to build on: cut short (no
// closing NUL), not decryptable with the passphrase, not text, or damaged.
// Writing a tree over it would lose the folders it holds.
inline constexpr int kStatusTreeUnreadable = -2004;
// Every conditional write of the folder tree found another writer's tree in
// its place, kTreeWriteAttempts times in a row.
inline constexpr int kStatusTreeBusy = -2005;
inline constexpr int kTreeWriteAttempts = 16;
// A listing page that does not end its document: cut short on the way.
inline constexpr int kStatusListingCut = -2006;

// The folder tree as read from the bucket, with what a later conditional
// write needs to know about it.
struct StoredTree {
  // 200 read cleanly, 404 none stored, kStatusTreeUnreadable, or the status
  // of the failed read.
  int status = 0;
  std::string text;     // 200: the tree text, without its closing NUL
  std::string etag;     // 200: the ETag it was read with; empty when none is stored
  // kStatusTreeUnreadable: why, in words; a failed read or 404: the service's
  // error code ("NoSuchBucket") when it sent one.
  std::string problem;
  // Known to be what is stored (or that nothing is): safe to build on.
  bool Clean() const { return status == 200 || status == 404; }
};

// The check ReadStoredTree makes of the bytes it got (marked: they carried
// the "encryption" pair): 200 with the tree text, or kStatusTreeUnreadable
// with the reason in words.
[[nodiscard]] int CheckStoredTree(std::string_view body, bool marked, const PayloadCipher* cipher,
                                  std::string* text, std::string* problem);

// What the stored repository says about the passphrase in use.
struct PassphraseCheck {
  enum Verdict {
    kNothingEncrypted,  // nothing stored is encrypted: any passphrase will do
    kOpens,             // the passphrase opens what is stored
    kDoesNotOpen,       // it opens nothing that is there
    kNoPassphrase,      // encrypted things are stored and no passphrase is set
    kUnknown,           // the evidence could not be read (status says why)
  };
  Verdict verdict = kNothingEncrypted;
  // What was checked: "the folder tree", "the encrypted names", "a stored picture".
  std::string evidence;
  int status = 200;
};

class FileManager {
 public:
  FileManager();
  ~FileManager();
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

  // ---- Configuration (the window thread, while connecting) ----
  // Bucket name (see RepoBucketName) and the keys that sign every request.
  // kStatusTextTooLong, changing nothing, when one exceeds 1023 bytes.
  [[nodiscard]] int SetAccount(std::string_view bucket, std::string_view accessKey,
                               std::string_view secretKey);
  S3Account Account() const;
  // Empty: no cipher; new writes go plain and encrypted objects and names stay
  // unreadable. Operations already running keep the cipher they started with.
  void SetPassphrase(std::string_view passphrase);
  CipherRef Cipher() const;
  // Where log lines and change notices go. Log lines are posted as message
  // logId (1128) with payload = a char* from malloc that the receiver frees
  // (FreeLogText); change notices as the listing's notify id (1127).
  void SetReflector(MessageReflector* reflector);
  void SetLogId(int logId);
  void SetNotifyId(int notifyId) { dir_->SetNotifyId(notifyId); }

  // How long a data object stays after it was last written, even when no
  // name record names it (3600 s): an import in another program may be about
  // to write its record.
  void SetDataGraceSeconds(long long seconds) { graceSeconds_.store(seconds); }
  long long DataGraceSeconds() const { return graceSeconds_.load(); }

  // ---- Operations ----
  // The listing's ForgetDecryptions: call after the passphrase changed.
  void ForgetDecryptions() { dir_->ForgetDecryptions(); }
  // One printf-style line (at most 2047 bytes), posted when a log id is set.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Trace lines of the background layer; discarded.
  void Trace(const char*) {}

  // Makes a new data object for folder from a local file with the option word
  // (kOptEncryptData, kOptEncryptName): the file is read once for its content
  // hash and kept open for the upload, never held in memory; nothing is
  // uploaded yet. A file of 2 GiB or more is kStatusFileTooLarge. On 200 *out
  // holds the file object (the caller Commits and Releases it); with out null
  // it is released. Local failures return -2001/-2002 without a log line, as
  // does a path its record could not hold (-2003, kStatusTextTooLong).
  [[nodiscard]] int Import(std::string_view folder, const std::string& localPath, int options,
                           FileObject** out);
  // Stores text plus its terminating NUL as "meta/" + name (the folder tree).
  [[nodiscard]] int StoreMeta(std::string_view name, std::string_view text, int options);
  // Reads "meta/" + name. On 200 text holds the payload with its last byte
  // forced to NUL, so it is terminated whatever was stored.
  [[nodiscard]] int RetrieveMeta(std::string_view name, std::string* text);
  // Reads "meta/folders" and checks it whole: it must end in its NUL, decrypt
  // with every padding byte in place when it is marked encrypted, and be a
  // complete tree text.
  StoredTree ReadStoredTree();
  // Stores mine, the tree this writer wants, made from base (a clean read).
  // The write holds only while the stored tree is still base (If-Match its
  // ETag, or If-None-Match "*" when base found none); when another writer
  // came first, the stored tree is read again and merged (MergeFolderTrees)
  // and the write tried again, at most kTreeWriteAttempts times. A tree that
  // does not read cleanly is never written over: its status is returned. On
  // 200 *stored (when given) is the tree now stored, merged or not.
  [[nodiscard]] int StoreFolderTree(const StoredTree& base, std::string_view mine, int options,
                                    StoredTree* stored);
  // Lists the whole bucket anew and deletes the data objects that no name
  // record names and that were last written before the grace period. Nothing
  // is deleted unless every listing page arrived whole. Counts what was
  // removed and what was kept for later; returns 200 or the first failure
  // (the sweep goes on after a failed deletion).
  [[nodiscard]] int SweepData(int* removed, int* kept);
  // Checks the passphrase against what is stored, in this order: the folder
  // tree when it is stored encrypted, else the encrypted name records of the
  // listing cache (ReadDir first), else an encrypted data object.
  PassphraseCheck CheckPassphrase();
  // A snapshot of the listing cache; 200.
  int GetDirList(FileList& list, const ListingFilter& filter) { return dir_->GetDirList(list, filter); }
  int UpdateDirList(FileList& list) { return dir_->UpdateDirList(list); }
  // Deletes a file by its name record key (from a snapshot). Its data object
  // goes too unless another cached name record names the same content.
  [[nodiscard]] int DeleteFile(std::string_view key) { return dir_->DeleteFile(key); }
  // The listing cache; the background workers call Dir().ReadDir().
  ListingCache& Dir() { return *dir_; }

  [[nodiscard]] int CreateBucket();
  [[nodiscard]] int DeleteBucket();
  // Deletes every object of the bucket and then the bucket; the outcome is in
  // the log. The listing cache of this file manager is not touched.
  void DestroyBucket();

  // The file object of a data object by content hash, from the cache of the 20
  // used last or new (not yet downloaded). Holds a reference for the caller,
  // who Releases it.
  FileObject* GetCached(std::string_view name);

  // For the reflector's senders in this folder.
  void ReflectMessage(MessageId message, MessageParam param, MessagePayload payload);

 private:
  mutable std::mutex configLock_;  // account, cipher, reflector and ids
  S3Account account_;
  CipherRef cipher_;
  MessageReflector* reflector_ = nullptr;
  int logId_ = -1;

  // The name is kept beside each object so that a lookup never waits for the
  // lock of an object that is downloading.
  struct CacheNode {
    std::string name;
    FileObject* file;
  };
  std::mutex cacheLock_;
  std::list<CacheNode> cache_;  // most recently used first, one reference each

  std::unique_ptr<ListingCache> dir_;
  std::atomic<long long> graceSeconds_{kDataGraceSeconds};
};

// Frees the text of a log line message.
void FreeLogText(MessagePayload payload);
