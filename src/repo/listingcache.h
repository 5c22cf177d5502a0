// The listing cache: the keys of the bucket this program has seen, listed
// (the name records for browsing, every key for a destruction) or written,
// with the names of name records taken apart and decrypted, and sorted
// snapshots of one folder for the file list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "repocrypt.h"
#include "repokeys.h"
#include "s3requests.h"

class ContentUses;
class FileManager;
class KeyTable;
struct PoolEntry;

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

  // Where the snapshot stands in the cache, so that UpdateDirList can add
  // only what came since; set by GetDirList.
  std::uint64_t generation = 0;
  std::size_t seen = 0;
  CipherRef cipher;
};

// What one listing page held. Keys come back byte for byte as the service
// sent them (entities replaced), so a name with two spaces stays deletable.
struct ListingPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string nextMarker;
  std::string lastKey;  // greatest key of the page, unsigned byte order
  // The document was read to its end within the scanner's limits and its
  // root element is a whole ListBucketResult. Anything else is no listing:
  // its keys may be a fraction of the real ones, and an empty page would
  // read as an empty bucket.
  bool complete = false;
};

// Reads a listing page. A page that is not XML, is cut off or misbehaves ends
// with what was read up to there and is not complete. Keys longer than a key
// can be are dropped.
ListingPage ParseListingPage(std::string_view xml);

// A listing page that is not a whole ListBucketResult (see ListingPage::complete).
inline constexpr int kStatusBadListing = -2101;
// A listing of more keys than kListingKeyLimit: no repository holds that
// many, and a service that pages on for ever must not fill the memory.
inline constexpr int kStatusListingTooLong = -2102;
inline constexpr std::int64_t kListingKeyLimit = 50'000'000;

class ListingCache {
 public:
  explicit ListingCache(FileManager* owner);
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // Message posted through the owner's reflector after each listing page and
  // each AddKey; -1 (the default) posts nothing.
  void SetNotifyId(int id);

  // Lists the name records ("name/" and "ename/") page by page into the
  // cache, the two prefixes at the same time; after a first page that is not
  // the last, the rest of a prefix is listed in key ranges side by side (16
  // by the first hex digit for "ename/"). 200 when every page was read, else
  // the failing page's status, kStatusBadListing or kStatusListingTooLong.
  // Earlier keys stay cached; a failing page adds none.
  [[nodiscard]] int ReadDir();
  // One page of the keys that begin with prefix, after marker: returns a
  // status and fills body. Lets tests play the service.
  using RangeFetch =
      std::function<int(const std::string& prefix, const std::string& marker, std::string* body)>;
  [[nodiscard]] int ReadNames(const RangeFetch& fetch);
  // Lists every key of the bucket, data objects and folder tree included.
  [[nodiscard]] int ReadAll();
  // The whole-bucket paging over another source of pages: fetch(marker,
  // body) returns a status and fills body.
  using PageFetch = std::function<int(const std::string& marker, std::string* body)>;
  [[nodiscard]] int ReadDir(const PageFetch& fetch, std::int64_t keyLimit = kListingKeyLimit);
  // Puts one key into the cache, then posts the change notice.
  void AddKey(std::string_view key);
  // Fills list with the entries matching filter; returns 200.
  int GetDirList(FileList& list, const ListingFilter& filter);
  // Brings a snapshot made by GetDirList up to date with its own filter.
  // While keys only arrive (a listing coming in) this costs the new keys and
  // a merge, not a walk of the cache; after a removal, a passphrase change or
  // ForgetDecryptions it is a new GetDirList. Returns 200.
  int UpdateDirList(FileList& list);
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
  // ReadAll, then DeleteAll when the read succeeded.
  [[nodiscard]] int DestroyAll();
  // Makes the next snapshot decrypt every encrypted name again.
  void ForgetDecryptions();

  // Brackets the upload of a data object and its name record. Until the
  // record is in the cache, DeleteFile counts the content as still named and
  // keeps its data object; a store that begins while that data object is
  // being deleted waits for the deletion, so its own upload comes after it.
  void BeginStore(const std::string& hash);
  void EndStore(const std::string& hash);

  // Whether a cached encrypted name record names this content hash (letter
  // case ignored): its data object was stored encrypted.
  bool NamesEncrypted(std::string_view hash);

  // For tests and tools: number of cached keys and whether a key is cached.
  int KeyCount();
  bool HasKey(std::string_view key);
  // Number of cached name records naming this content hash.
  int HashUses(const std::string& hash);

 private:
  void AddKeyLocked(const std::string& key, uint32_t hash);
  void RemoveKeyLocked(std::string_view key);
  bool DecryptEntry(PoolEntry* pe, const CipherRef& cipher);
  void AppendMatches(FileList& list, std::size_t from, std::vector<FileListEntry>& out);
  // What the first page of a prefix showed: whether more follow, and its
  // least and greatest keys.
  struct FirstPage {
    bool more = false;
    std::string first, last;
  };
  // Pages keys beginning with prefix after marker; with end set, keys from
  // end on are left to another range. With firstPage, stops after one page.
  int ReadRange(const RangeFetch& fetch, const std::string& prefix, std::string marker,
                const std::string& end, FirstPage* firstPage = nullptr);
  // One prefix: its first page, then the rest in ranges side by side.
  int ReadPrefix(const RangeFetch& fetch, const std::string& prefix);
  void Notify();

  FileManager* owner_;
  // Keys (and empty pages) read by the listing under way, against its limit.
  std::atomic<std::int64_t> listed_{0};
  std::int64_t keyLimit_ = kListingKeyLimit;
  std::mutex lock_;
  std::condition_variable deleted_;  // a data object deletion ended
  std::unique_ptr<KeyTable> cache_;
  // The cached entries in the order they came; removed ones leave nullptr
  // until a compaction. Snapshots walk this, never the pool's iteration list,
  // which the pool rebuilds over every entry after each change.
  std::vector<PoolEntry*> order_;
  std::size_t holes_ = 0;
  // Bumped when entries go or their names may read differently; snapshots
  // of an older generation are made anew.
  std::uint64_t generation_ = 1;
  // Content hash to the number of cached name records naming it.
  std::unique_ptr<ContentUses> uses_;
  // The same for encrypted name records only: every fetch asks whether its
  // payload must be encrypted.
  std::unique_ptr<ContentUses> encryptedUses_;
  // Content hashes with a store under way, and with their data object being
  // deleted; counts, as two threads may work on the same picture.
  std::map<std::string, int> storing_;
  std::map<std::string, int> deleting_;
  int notifyId_ = -1;
};
