#include "listingcache.h"

#include <algorithm>

#include "repocrypt.h"
#include "filemanager.h"
#include "s3requests.h"
#include "stringpool.h"
#include "strutil.h"
#include "textlimit.h"
#include "xmlscanner.h"

// The parsed names of one cached key. The pool entry holds a pointer to it;
// the pool's fixed-size entries leave no room for text of their own.
struct CachedKey {
  std::string key;
  std::string rawFolder;  // hex text for an encrypted record
  std::string rawName;
  std::string hash;
  bool encrypted = false;
  bool decrypted = false;
  std::string decryptedFolder;
  std::string decryptedName;

  const std::string& DisplayFolder() const { return decrypted ? decryptedFolder : rawFolder; }
  const std::string& DisplayName() const { return decrypted ? decryptedName : rawName; }
};

namespace {

constexpr std::size_t kEntrySize = 64;
constexpr int kCacheBits = 10;

CachedKey*& Payload(PoolEntry* e) { return *e->DataAs<CachedKey*>(); }

static_assert(sizeof(PoolEntry) + sizeof(CachedKey*) <= kEntrySize);

// Element names of listings compare without regard to letter case.
bool NameIs(const std::string& name, std::string_view want) { return EqualsIgnoreCase(name, want); }

}  // namespace

// ---- Listing pages --------------------------------------------------------

ListingPage ParseListingPage(std::string_view xml) {
  ListingPage page;
  XmlScanner scanner;
  scanner.normalize = true;
  scanner.LoadFromBuffer(xml);
  scanner.StartScan();
  // Contents elements nest only in broken documents; depth keeps such keys
  // out instead of letting an inner Key overwrite the outer one.
  long depth = 0;
  std::string currentKey;
  while (scanner.Scan()) {
    switch (scanner.CurrentPartType()) {
      case kXmlStartTag:
        if (NameIs(scanner.CurrentName(), "contents") && ++depth == 1) currentKey.clear();
        break;
      case kXmlEndTag: {
        const std::string& name = scanner.CurrentName();
        if (NameIs(name, "contents")) {
          if (depth == 1 && !currentKey.empty()) page.keys.push_back(currentKey);
          --depth;
        }
        if (depth == 1 && NameIs(name, "key")) {
          currentKey = scanner.CurrentRawContent();
          // A key longer than any key can be is foreign; it could never be
          // requested or deleted, so it is not cached at all.
          if (!FitsTextField(currentKey.size()) || currentKey.find('\0') != std::string::npos)
            currentKey.clear();
          else if (currentKey > page.lastKey)
            page.lastKey = currentKey;
        }
        if (depth == 0) {
          if (NameIs(name, "istruncated"))
            page.truncated = EqualsIgnoreCase(scanner.CurrentContent(), "true");
          else if (NameIs(name, "nextmarker"))
            page.nextMarker = scanner.CurrentRawContent();
        }
        break;
      }
      default:
        break;
    }
  }
  if (!FitsTextField(page.nextMarker.size())) page.nextMarker.clear();
  return page;
}

// ---- Snapshots ------------------------------------------------------------

void FileList::Clear() {
  entries.clear();
  failed = 0;
}

bool FileList::Get(int index, FileListEntry& out) const {
  if (index < 0 || index >= Count()) return false;
  out = entries[static_cast<std::size_t>(index)];
  return true;
}

// ---- The cache ------------------------------------------------------------

// The pool's entries carry a pointer to the parsed names; they go with the entry.
class KeyTable : public StringPool {
 public:
  KeyTable() : StringPool(kEntrySize, kCacheBits, 0) {}
  ~KeyTable() override { Clear(); }
  void ReleaseEntry(PoolEntry* entry, bool releaseKey) override {
    if (entry->key) {  // sentinels have no key and no payload
      delete Payload(entry);
      Payload(entry) = nullptr;
    }
    StringPool::ReleaseEntry(entry, releaseKey);
  }
};

ListingCache::ListingCache(FileManager* owner) : owner_(owner), cache_(std::make_unique<KeyTable>()) {}

ListingCache::~ListingCache() = default;

void ListingCache::SetNotifyId(int id) {
  std::lock_guard guard(lock_);
  notifyId_ = id;
}

void ListingCache::Notify() {
  int id;
  {
    std::lock_guard guard(lock_);
    id = notifyId_;
  }
  if (id > 0) owner_->ReflectMessage(static_cast<MessageId>(id), 0, 0);
}

CachedKey* ListingCache::AddKeyLocked(std::string_view key) {
  std::string k(key);
  PoolEntry* pe = cache_->Intern(k.c_str());
  CachedKey*& e = Payload(pe);
  if (!e) e = new CachedKey;
  ParsedKey parsed = ParseKey(k);
  e->key = std::move(k);
  e->rawFolder = std::move(parsed.folder);
  e->rawName = std::move(parsed.name);
  e->hash = std::move(parsed.hash);
  e->encrypted = parsed.encrypted;
  e->decrypted = false;
  e->decryptedFolder.clear();
  e->decryptedName.clear();
  return e;
}

void ListingCache::AddKey(std::string_view key) {
  {
    std::lock_guard guard(lock_);
    AddKeyLocked(key);
  }
  Notify();
}

int ListingCache::ReadDir() {
  const S3Account account = owner_->Account();
  return ReadDir([&account](const std::string& marker, std::string* body) {
    return S3ListPage(account, marker, body);
  });
}

int ListingCache::ReadDir(const PageFetch& fetch) {
  const std::string bucket = owner_->Account().bucket;
  std::string marker;
  int status = 200;
  for (;;) {
    std::string body;
    status = fetch(marker, &body);
    if (status != 200) {
      owner_->Log("readdir %s marker %s: Error %d", bucket.c_str(), marker.c_str(), status);
      break;
    }
    owner_->Log("readdir %s marker %s: Success", bucket.c_str(), marker.c_str());
    ListingPage page = ParseListingPage(body);
    body.clear();
    {
      std::lock_guard guard(lock_);
      for (const std::string& key : page.keys) AddKeyLocked(key);
    }
    Notify();
    if (page.nextMarker.empty()) page.nextMarker = page.lastKey;
    if (!page.truncated || page.nextMarker.empty()) break;
    // A service that hands back a marker at or before the current one would
    // have us ask for the same page for ever.
    if (!marker.empty() && page.nextMarker <= marker) break;
    marker = std::move(page.nextMarker);
  }
  return status;
}

bool ListingCache::DecryptEntry(CachedKey& e) {
  if (!e.encrypted || e.decrypted) return true;
  e.decryptedFolder.clear();
  e.decryptedName.clear();
  CipherRef cipher = owner_->Cipher();
  if (!cipher) return false;
  std::string path;
  if (!DecryptPathHex(*cipher, e.rawFolder, &path)) return false;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    e.decryptedFolder = std::move(path);
  } else {
    e.decryptedName = path.substr(slash + 1);
    path.resize(slash);
    e.decryptedFolder = std::move(path);
  }
  e.decrypted = true;
  return true;
}

namespace {

bool Match(const CachedKey& e, const ListingFilter& f);

}  // namespace

int ListingCache::GetDirList(FileList& list, const ListingFilter& filter) {
  list.Clear();
  list.filter = filter;
  {
    std::lock_guard guard(lock_);
    list.entries.reserve(static_cast<std::size_t>(cache_->EntryCount()));
    for (PoolEntry* pe = cache_->First(); pe; pe = pe->iterNext) {
      CachedKey& e = *Payload(pe);
      if (!DecryptEntry(e)) ++list.failed;
      if (!Match(e, filter)) continue;
      list.entries.push_back(FileListEntry{e.key, e.DisplayName(), e.DisplayFolder(), e.hash,
                                             e.encrypted, e.decrypted});
    }
  }
  if (!filter.keepOrder)
    std::stable_sort(list.entries.begin(), list.entries.end(),
                     [](const FileListEntry& a, const FileListEntry& b) { return a.name < b.name; });
  return 200;
}

namespace {

bool Match(const CachedKey& e, const ListingFilter& f) {
  if (f.matchAll) return true;
  if (f.unreadable) return e.encrypted && !e.decrypted && !e.hash.empty();
  if (e.DisplayName().empty()) return false;
  if (!f.folder.empty() && !EqualsIgnoreCase(f.folder, e.DisplayFolder())) return false;
  if (!f.folderPrefix.empty() && !StartsWithIgnoreCase(e.DisplayFolder(), f.folderPrefix)) return false;
  return true;
}

}  // namespace

int ListingCache::DeleteFile(std::string_view key) {
  const S3Account account = owner_->Account();
  int status = S3DeleteObject(account, key);
  if (!S3Succeeded(status)) return status;

  ParsedKey parsed = ParseKey(key);
  bool shared = false;
  {
    std::lock_guard guard(lock_);
    std::string k(key);
    cache_->Remove(k.c_str(), true);
    // The same picture imported into two folders (or twice into one) has one
    // data object and several name records; it goes only with the last one,
    // and not while an import of the same picture is writing its record.
    if (!parsed.hash.empty()) {
      shared = storing_.count(parsed.hash) != 0;
      for (PoolEntry* pe = cache_->First(); pe && !shared; pe = pe->iterNext) {
        // Data objects and the folder tree parse to an empty hash.
        shared = Payload(pe)->hash == parsed.hash;
      }
      if (!shared) ++deleting_[parsed.hash];
    }
  }
  if (!parsed.hash.empty() && !shared) {
    std::string dataKey;
    if (!MakeObjectKey(kDataPrefix, parsed.hash, dataKey)) {
      status = kStatusTextTooLong;
    } else {
      status = DeleteDataIfOld(account, dataKey);
    }
    {
      std::lock_guard guard(lock_);
      if (--deleting_[parsed.hash] == 0) deleting_.erase(parsed.hash);
    }
    deleted_.notify_all();
  }
  if (S3Succeeded(status))
    owner_->Log("delete %s %s: Success", parsed.folder.c_str(), parsed.name.c_str());
  else
    owner_->Log("delete %s %s: Failed with error %d", parsed.folder.c_str(), parsed.name.c_str(), status);
  return status;
}

int ListingCache::DeleteDataIfOld(const S3Account& account, const std::string& dataKey, bool* removed) {
  if (removed) *removed = false;
  // Another program may be storing the same picture under a name record of
  // its own right now; this cache cannot know. Every import writes its data
  // object anew, so a data object written within the grace period may be in
  // use and stays; the sweep takes it later once nothing names it.
  long long modified = 0, now = 0;
  const int head = S3HeadObject(account, dataKey, &modified, &now);
  if (head == 404) return 200;  // gone already
  if (head != 200) return head;
  const long long grace = owner_->DataGraceSeconds();
  if (modified == 0 || now == 0 || now - modified < grace) {
    owner_->Log("keep %s: written within the last %lld seconds", dataKey.c_str(), grace);
    return 200;
  }
  // Only the object as it was when looked at: one written again since then
  // (an import of the same picture) is refused with 412 and stays.
  const int status = S3DeleteObjectIfUnmodifiedSince(account, dataKey, modified);
  if (status == 412) {
    owner_->Log("keep %s: written again meanwhile", dataKey.c_str());
    return 200;
  }
  if (removed && S3Succeeded(status)) *removed = true;
  return status;
}

int ListingCache::DeleteAll() {
  const S3Account account = owner_->Account();
  std::vector<std::string> keys;
  {
    std::lock_guard guard(lock_);
    for (PoolEntry* pe = cache_->First(); pe; pe = pe->iterNext) keys.push_back(Payload(pe)->key);
  }
  for (const std::string& key : keys) {
    int status = S3DeleteObject(account, key);
    if (!S3Succeeded(status)) return status;
  }
  return 200;
}

int ListingCache::DestroyAll() {
  int status = ReadDir();
  if (!S3Succeeded(status)) return status;
  return DeleteAll();
}

void ListingCache::ForgetDecryptions() {
  std::lock_guard guard(lock_);
  for (PoolEntry* pe = cache_->First(); pe; pe = pe->iterNext) {
    CachedKey& e = *Payload(pe);
    e.decrypted = false;
    e.decryptedFolder.clear();
    e.decryptedName.clear();
  }
}

void ListingCache::BeginStore(const std::string& hash) {
  std::unique_lock guard(lock_);
  deleted_.wait(guard, [&] { return deleting_.count(hash) == 0; });
  ++storing_[hash];
}

void ListingCache::EndStore(const std::string& hash) {
  std::lock_guard guard(lock_);
  auto it = storing_.find(hash);
  if (it != storing_.end() && --it->second == 0) storing_.erase(it);
}

int ListingCache::KeyCount() {
  std::lock_guard guard(lock_);
  return cache_->EntryCount();
}

bool ListingCache::HasKey(std::string_view key) {
  std::lock_guard guard(lock_);
  std::string k(key);
  return cache_->Lookup(k.c_str()) != nullptr;
}
