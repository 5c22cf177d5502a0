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

inline constexpr int kFileCacheSize = 20;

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
};

// Frees the text of a log line message.
void FreeLogText(MessagePayload payload);
