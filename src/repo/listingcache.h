// The listing cache: every key of the bucket this program has seen, listed or
// written, with the names of name records taken apart and decrypted, and
// sorted snapshots of one folder for the file list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "repokeys.h"
#include "s3requests.h"

class FileManager;
class KeyTable;
struct CachedKey;  // parsed names of one cached key

// Which cache entries a snapshot takes. Folder names compare without regard to
// letter case (ASCII), as the folder tree's paths do.
struct ListingFilter {
  std::string folder;        // when set: the entry's folder equals it
  std::string folderPrefix;  // when set: the entry's folder begins with it
  bool matchAll = false;     // every cache entry, data objects and all
  bool keepOrder = false;    // cache order instead of sorting by file name
  // Only the name records whose names do not decrypt with the current
  // passphrase (their name is empty: show them by content hash).
  bool unreadable = false;
};

// One entry of a snapshot: a copy, so readers need no lock.
struct FileListEntry {
  std::string key;     // the object key, to delete the file by
  std::string name;    // display file name (decrypted when the record is encrypted)
  std::string folder;  // display folder
  std::string hash;    // content hash: the data object is "obj/" + hash
  bool encrypted = false;
  bool decrypted = false;
};

class FileList {
 public:
  void Clear();
  // False when index is outside 0 .. Count() - 1.
  bool Get(int index, FileListEntry& out) const;
  int Count() const { return static_cast<int>(entries.size()); }

  std::vector<FileListEntry> entries;
  // Encrypted name records of the whole cache (not only the matching ones)
  // that could not be decrypted with the current passphrase.
  int failed = 0;
  ListingFilter filter;
};

// What one listing page held. Keys come back byte for byte as the service
// sent them (entities replaced), so a name with two spaces stays deletable.
struct ListingPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string nextMarker;
  std::string lastKey;  // greatest key of the page, unsigned byte order
};

// Reads a listing page. A page that is not XML, is cut off or misbehaves ends
// with what was read up to there. Keys longer than a key can be are dropped.
ListingPage ParseListingPage(std::string_view xml);

class ListingCache {
 public:
  explicit ListingCache(FileManager* owner);
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // Message posted through the owner's reflector after each listing page and
  // each AddKey; -1 (the default) posts nothing.
  void SetNotifyId(int id);

  // Lists the whole bucket page by page into the cache; 200 when every page
  // was read, else the failing page's status. Earlier keys stay cached.
  [[nodiscard]] int ReadDir();
  // The same paging over another source of pages: fetch(marker, body) returns
  // a status and fills body. Lets tests play a service that misbehaves.
  using PageFetch = std::function<int(const std::string& marker, std::string* body)>;
  [[nodiscard]] int ReadDir(const PageFetch& fetch);
  // Puts one key into the cache, then posts the change notice.
  void AddKey(std::string_view key);
  // Fills list with the entries matching filter; returns 200.
  int GetDirList(FileList& list, const ListingFilter& filter);
  // Deletes a name record, then its data object unless another name record in
  // the cache still names the same content or the data object was written
  // within the owner's DataGraceSeconds (see DeleteDataIfOld).
  [[nodiscard]] int DeleteFile(std::string_view key);
  // Deletes the data object dataKey unless it was written within the grace
  // period, by the service's clock, or is written again between the look and
  // the deletion. 200 also when it was kept or already gone; removed tells
  // whether this call deleted it.
  [[nodiscard]] int DeleteDataIfOld(const S3Account& account, const std::string& dataKey, bool* removed = nullptr);
  // Deletes every cached key, stopping at the first failure.
  [[nodiscard]] int DeleteAll();
  // ReadDir, then DeleteAll when the read succeeded.
  [[nodiscard]] int DestroyAll();
  // Makes the next snapshot decrypt every encrypted name again.
  void ForgetDecryptions();

  // Brackets the upload of a data object and its name record. Until the
  // record is in the cache, DeleteFile counts the content as still named and
  // keeps its data object; a store that begins while that data object is
  // being deleted waits for the deletion, so its own upload comes after it.
  void BeginStore(const std::string& hash);
  void EndStore(const std::string& hash);

  // For tests and tools: number of cached keys and whether a key is cached.
  int KeyCount();
  bool HasKey(std::string_view key);

 private:
  CachedKey* AddKeyLocked(std::string_view key);
  bool DecryptEntry(CachedKey& e);
  void Notify();

  FileManager* owner_;
  std::mutex lock_;
  std::condition_variable deleted_;  // a data object deletion ended
  std::unique_ptr<KeyTable> cache_;
  // Content hashes with a store under way, and with their data object being
  // deleted; counts, as two threads may work on the same picture.
  std::map<std::string, int> storing_;
  std::map<std::string, int> deleting_;
  int notifyId_ = -1;
};
