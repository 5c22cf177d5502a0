#include "listingcache.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>

#include "hash.h"
#include "repocrypt.h"
#include "contentuses.h"
#include "filemanager.h"
#include "s3requests.h"
#include "stringpool.h"
#include "strutil.h"
#include "textlimit.h"
#include "xmlscanner.h"

// What the cache keeps of one key, inside the pool entry after its header.
// The names are positions in the pool's copy of the key (keys are at most
// 1023 bytes), so a key's text is held once; only decrypted names have text
// of their own.
struct DecryptedNames {
  std::string folder;
  std::string name;
};

struct CachedKey {
  DecryptedNames* decrypted;  // set while the decrypted names are valid
  uint32_t seq;               // index in the cache's arrival order
  uint16_t length;            // of the key
  uint16_t pathBegin;         // after "name/" or "ename/"
  uint16_t folderEnd;
  uint16_t nameBegin;
  uint16_t colon;             // 0: not a name record; the hash follows it
  uint8_t flags;
};

namespace {

enum : uint8_t {
  kKeyCached = 1,     // the entry has been filled in
  kKeyEncrypted = 2,  // "ename/"
  kKeyHashCounted = 4,
};

constexpr int kCacheBits = 10;
constexpr std::size_t kEntrySize = sizeof(PoolEntry) + sizeof(CachedKey);
static_assert(kEntrySize <= 64, "a cached key fits the pool's 64-byte entry");

CachedKey& Info(PoolEntry* e) { return *e->DataAs<CachedKey>(); }

std::string_view View(PoolEntry* e, uint16_t begin, uint16_t end) {
  return std::string_view(e->key + begin, static_cast<std::size_t>(end - begin));
}

// The same fields ParseKey gives, as positions.
void Locate(PoolEntry* pe, std::string_view key) {
  CachedKey& c = Info(pe);
  c.length = static_cast<uint16_t>(key.size());
  c.colon = 0;
  if (StartsWithIgnoreCase(key, "name/")) {
    c.pathBegin = 5;
  } else if (StartsWithIgnoreCase(key, "ename/")) {
    c.pathBegin = 6;
    c.flags |= kKeyEncrypted;
  } else {
    return;
  }
  std::size_t colon = key.find(':', c.pathBegin);
  if (colon == std::string_view::npos) return;
  std::size_t slash = key.substr(0, colon).rfind('/');
  c.colon = static_cast<uint16_t>(colon);
  if (slash == std::string_view::npos || slash < c.pathBegin) {
    c.folderEnd = c.colon;
    c.nameBegin = c.colon;
  } else {
    c.folderEnd = static_cast<uint16_t>(slash);
    c.nameBegin = static_cast<uint16_t>(slash + 1);
  }
}

std::string_view HashOf(PoolEntry* e) {
  const CachedKey& c = Info(e);
  if (c.colon == 0) return {};
  return View(e, static_cast<uint16_t>(c.colon + 1), c.length);
}
std::string_view RawFolder(PoolEntry* e) {
  const CachedKey& c = Info(e);
  return c.colon == 0 ? std::string_view() : View(e, c.pathBegin, c.folderEnd);
}
std::string_view RawName(PoolEntry* e) {
  const CachedKey& c = Info(e);
  return c.colon == 0 ? std::string_view() : View(e, c.nameBegin, c.colon);
}
bool Encrypted(PoolEntry* e) { return (Info(e).flags & kKeyEncrypted) != 0; }
std::string_view DisplayFolder(PoolEntry* e) {
  const DecryptedNames* d = Info(e).decrypted;
  return d ? std::string_view(d->folder) : RawFolder(e);
}
std::string_view DisplayName(PoolEntry* e) {
  const DecryptedNames* d = Info(e).decrypted;
  return d ? std::string_view(d->name) : RawName(e);
}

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
  // Open elements of the whole document: the page is whole only when its
  // root is a ListBucketResult and that root's end tag arrived.
  long open = 0;
  bool rootIsListing = false;
  bool rootClosed = false;
  std::string currentKey;
  while (scanner.Scan()) {
    switch (scanner.CurrentPartType()) {
      case kXmlStartTag:
        if (open++ == 0) rootIsListing = !rootClosed && NameIs(scanner.CurrentName(), "listbucketresult");
        if (NameIs(scanner.CurrentName(), "contents") && ++depth == 1) currentKey.clear();
        break;
      case kXmlEmptyTag:
        if (open == 0) rootClosed = true;  // an empty root lists nothing, not even IsTruncated
        break;
      case kXmlEndTag: {
        const std::string& name = scanner.CurrentName();
        if (open > 0 && --open == 0) rootClosed = true;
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
  // The scanner takes a last tag without its '>' at the end of the text;
  // a page cut there is cut all the same.
  const std::size_t last = xml.find_last_not_of(" \t\r\n");
  page.complete = scanner.Error() == kXmlOk && rootIsListing && rootClosed && open == 0 &&
                  last != std::string_view::npos && xml[last] == '>';
  return page;
}

// ---- Snapshots ------------------------------------------------------------

void FileList::Clear() {
  entries.clear();
  failed = 0;
  generation = 0;
  seen = 0;
  cipher.reset();
}

bool FileList::Get(int index, FileListEntry& out) const {
  if (index < 0 || index >= Count()) return false;
  out = entries[static_cast<std::size_t>(index)];
  return true;
}

// ---- The cache ------------------------------------------------------------

// The pool's entries may carry decrypted names; they go with the entry.
class KeyTable : public StringPool {
 public:
  KeyTable() : StringPool(kEntrySize, kCacheBits, kStringGrows) {}
  ~KeyTable() override { Clear(); }
  void ReleaseEntry(PoolEntry* entry, bool releaseKey) override {
    if (entry->key) {  // sentinels have no key and no payload
      delete Info(entry).decrypted;
      Info(entry).decrypted = nullptr;
    }
    StringPool::ReleaseEntry(entry, releaseKey);
  }
};

ListingCache::ListingCache(FileManager* owner)
    : owner_(owner), cache_(std::make_unique<KeyTable>()), uses_(std::make_unique<ContentUses>()),
      encryptedUses_(std::make_unique<ContentUses>()) {}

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

void ListingCache::AddKeyLocked(const std::string& key, uint32_t hash) {
  PoolEntry* pe = cache_->Intern(key.c_str(), hash);
  CachedKey& c = Info(pe);
  if (c.flags & kKeyCached) {
    // The same key parses the same; only its decryption is done again.
    delete c.decrypted;
    c.decrypted = nullptr;
    return;
  }
  c.flags = kKeyCached;
  Locate(pe, key);
  c.seq = static_cast<uint32_t>(order_.size());
  order_.push_back(pe);
  if (std::string_view hash = HashOf(pe); !hash.empty()) {
    uses_->Add(hash);
    if (c.flags & kKeyEncrypted) encryptedUses_->Add(hash);
    c.flags |= kKeyHashCounted;
  }
}

void ListingCache::RemoveKeyLocked(std::string_view key) {
  std::string k(key);
  PoolEntry* pe = cache_->Lookup(k.c_str());
  if (pe == nullptr) return;
  CachedKey& c = Info(pe);
  if (c.flags & kKeyHashCounted) {
    uses_->Drop(HashOf(pe));
    if (c.flags & kKeyEncrypted) encryptedUses_->Drop(HashOf(pe));
  }
  order_[c.seq] = nullptr;
  ++holes_;
  ++generation_;
  cache_->Remove(k.c_str(), true);
  // Deletions come one at a time from the user; closing the gaps now and
  // then keeps walks proportional to what is cached.
  if (holes_ > 1024 && holes_ * 2 > order_.size()) {
    std::size_t n = 0;
    for (PoolEntry* e : order_) {
      if (!e) continue;
      Info(e).seq = static_cast<uint32_t>(n);
      order_[n++] = e;
    }
    order_.resize(n);
    order_.shrink_to_fit();
    holes_ = 0;
  }
}

void ListingCache::AddKey(std::string_view key) {
  const std::string k(key);
  const uint32_t hash = StringHash(k.c_str(), 0);
  {
    std::lock_guard guard(lock_);
    AddKeyLocked(k, hash);
  }
  Notify();
}

namespace {

// Where a prefix holding more than a page is cut into ranges listed side
// by side, once its first page ran from first to last. A range starts after
// its cut point, so a key equal to one would be missed: cut points stop
// short of the first ':', and a key without one names nothing.
//
// "ename/" keys are the hex of the encrypted path, written in lower case:
// 16 ranges by the first digit. Keys of other spellings fall into a
// neighbouring range and are listed all the same.
std::vector<std::string> HexCuts(const std::string& prefix, const std::string& last) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::vector<std::string> cuts;
  for (int d = 1; d < 16; ++d) {
    std::string cut = prefix + kHexDigits[d];
    if (cut > last) cuts.push_back(std::move(cut));
  }
  return cuts;
}

// Paths have no known layout, but the keys after a page mostly share its
// beginning and differ a few characters before where the page's own keys
// began to differ (IMG_0999 is followed by IMG_1000): those characters are
// cut between values of the same kind as last's (digits, or every other
// letter), which spreads numbered and named files alike over a few dozen
// ranges.
std::vector<std::string> PathCuts(const std::string& prefix, const std::string& first, const std::string& last) {
  std::size_t stop = std::min(last.find(':'), last.size());
  std::size_t differ = 0;
  while (differ < first.size() && differ < last.size() && first[differ] == last[differ]) ++differ;
  differ = std::min(differ, stop);
  std::vector<std::string> cuts;
  const std::size_t from = std::max(prefix.size(), differ >= 3 ? differ - 3 : 0);
  for (std::size_t k = from; k <= differ && k < stop; ++k) {
    const char c = last[k];
    const char* steps = c >= '0' && c <= '9'   ? "123456789"
                        : c >= 'a' && c <= 'z' ? "bdfhjlnprtvxz"
                        : c >= 'A' && c <= 'Z' ? "BDFHJLNPRTVXZ"
                                               : "";
    for (const char* step = steps; *step; ++step)
      if (*step > c) cuts.push_back(last.substr(0, k) + *step);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

constexpr char kNamePrefix[] = "name/";
constexpr char kEncNamePrefix[] = "ename/";
// Connections listing the ranges of one prefix at the same time.
constexpr int kRangeListers = 4;

}  // namespace

int ListingCache::ReadDir() {
  const S3Account account = owner_->Account();
  return ReadNames([&account](const std::string& prefix, const std::string& marker, std::string* body) {
    return S3ListPrefixPage(account, prefix, marker, body);
  });
}

int ListingCache::ReadNames(const RangeFetch& fetch) {
  keyLimit_ = kListingKeyLimit;
  listed_ = 0;
  // Browsing needs nothing but the name records: the data objects, as many
  // again, are left out. The two prefixes go over two connections at once.
  int encStatus = 200;
  std::thread enc([&] { encStatus = ReadPrefix(fetch, kEncNamePrefix); });
  int status = ReadPrefix(fetch, kNamePrefix);
  enc.join();
  return status != 200 ? status : encStatus;
}

int ListingCache::ReadPrefix(const RangeFetch& fetch, const std::string& prefix) {
  FirstPage firstPage;
  int status = ReadRange(fetch, prefix, "", "", &firstPage);
  if (status != 200 || !firstPage.more) return status;
  const std::vector<std::string> cuts = prefix == kEncNamePrefix
                                            ? HexCuts(prefix, firstPage.last)
                                            : PathCuts(prefix, firstPage.first, firstPage.last);
  // The ranges (last, cut 1), (cut 1, cut 2), ... (last cut, end of prefix).
  struct Range {
    std::string marker, end;
  };
  std::vector<Range> ranges;
  std::string begin = firstPage.last;
  for (const std::string& cut : cuts) {
    if (cut <= begin) continue;
    ranges.push_back({begin, cut});
    begin = cut;
  }
  ranges.push_back({begin, ""});
  std::mutex resultLock;
  std::size_t next = 0;
  int result = 200;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard guard(resultLock);
        if (next == ranges.size()) return;
        i = next++;
      }
      int st = ReadRange(fetch, prefix, ranges[i].marker, ranges[i].end);
      std::lock_guard guard(resultLock);
      if (st != 200 && result == 200) result = st;
    }
  };
  std::vector<std::thread> listers;
  for (int t = 0; t < kRangeListers && t < static_cast<int>(ranges.size()); ++t) listers.emplace_back(work);
  for (std::thread& t : listers) t.join();
  return result;
}

int ListingCache::ReadAll() {
  const S3Account account = owner_->Account();
  return ReadDir([&account](const std::string& marker, std::string* body) {
    return S3ListPage(account, marker, body);
  });
}

int ListingCache::ReadDir(const PageFetch& fetch, std::int64_t keyLimit) {
  keyLimit_ = keyLimit;
  listed_ = 0;
  return ReadRange([&fetch](const std::string&, const std::string& marker,
                            std::string* body) { return fetch(marker, body); },
                   "", "", "");
}

int ListingCache::ReadRange(const RangeFetch& fetch, const std::string& prefix, std::string marker,
                            const std::string& end, FirstPage* firstPage) {
  const std::string bucket = owner_->Account().bucket;
  int status = 200;
  for (;;) {
    std::string body;
    status = fetch(prefix, marker, &body);
    if (status == 200) {
      ListingPage page = ParseListingPage(body);
      body.clear();
      // Every page counts as one key at least, so that a service paging on
      // with empty pages runs into the limit too. The ranges of a listing
      // share the count.
      const std::int64_t counted =
          listed_ += std::max<std::int64_t>(1, static_cast<std::int64_t>(page.keys.size()));
      if (!page.complete) {
        status = kStatusBadListing;
      } else if (counted > keyLimit_) {
        status = kStatusListingTooLong;
      } else {
        owner_->Log("readdir %s marker %s: Success", bucket.c_str(), marker.c_str());
        if (firstPage && !page.keys.empty())
          firstPage->first = *std::min_element(page.keys.begin(), page.keys.end());
        // The next range lists the keys from end on itself.
        bool pastEnd = false;
        if (!end.empty()) {
          auto from = std::remove_if(page.keys.begin(), page.keys.end(), [&](const std::string& k) { return k >= end; });
          pastEnd = from != page.keys.end();
          page.keys.erase(from, page.keys.end());
        }
        // Hashed before the lock is taken; under it, the buckets of keys a few
        // places ahead are asked for early, since at a million keys nearly every
        // bucket is a cache miss.
        std::vector<uint32_t> hashes(page.keys.size());
        for (std::size_t i = 0; i < page.keys.size(); ++i) hashes[i] = StringHash(page.keys[i].c_str(), 0);
        {
          std::lock_guard guard(lock_);
          const std::size_t n = page.keys.size();
          for (std::size_t i = 0; i < n; ++i) {
            if (i + 12 < n) cache_->Prefetch(hashes[i + 12], 0);
            if (i + 8 < n) cache_->Prefetch(hashes[i + 8], 1);
            if (i + 4 < n) cache_->Prefetch(hashes[i + 4], 2);
            AddKeyLocked(page.keys[i], hashes[i]);
          }
        }
        Notify();
        if (pastEnd) break;
        if (page.nextMarker.empty()) page.nextMarker = page.lastKey;
        if (!page.truncated || page.nextMarker.empty()) break;
        // A service that hands back a marker at or before the current one would
        // have us ask for the same page for ever.
        if (!marker.empty() && page.nextMarker <= marker) break;
        marker = std::move(page.nextMarker);
        if (firstPage) {
          firstPage->more = true;
          firstPage->last = marker;
          break;
        }
        continue;
      }
    }
    owner_->Log("readdir %s marker %s: Error %d", bucket.c_str(), marker.c_str(), status);
    break;
  }
  return status;
}

bool ListingCache::DecryptEntry(PoolEntry* pe, const CipherRef& cipher) {
  CachedKey& c = Info(pe);
  if (!(c.flags & kKeyEncrypted) || c.decrypted) return true;
  if (!cipher) return false;
  std::string path;
  if (!DecryptPathHex(*cipher, RawFolder(pe), &path)) return false;
  auto names = std::make_unique<DecryptedNames>();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    names->folder = std::move(path);
  } else {
    names->name = path.substr(slash + 1);
    path.resize(slash);
    names->folder = std::move(path);
  }
  c.decrypted = names.release();
  return true;
}

namespace {

bool Match(PoolEntry* e, const ListingFilter& f) {
  if (f.matchAll) return true;
  if (f.unreadable) return Encrypted(e) && Info(e).decrypted == nullptr && !HashOf(e).empty();
  if (DisplayName(e).empty()) return false;
  if (!f.folder.empty() && !EqualsIgnoreCase(f.folder, DisplayFolder(e))) return false;
  if (!f.folderPrefix.empty() && !StartsWithIgnoreCase(DisplayFolder(e), f.folderPrefix)) return false;
  return true;
}

bool ByName(const FileListEntry& a, const FileListEntry& b) { return a.name < b.name; }

}  // namespace

void ListingCache::AppendMatches(FileList& list, std::size_t from, std::vector<FileListEntry>& out) {
  for (std::size_t i = from; i < order_.size(); ++i) {
    PoolEntry* pe = order_[i];
    if (!pe) continue;
    if (!DecryptEntry(pe, list.cipher)) ++list.failed;
    if (!Match(pe, list.filter)) continue;
    out.push_back(FileListEntry{pe->key, std::string(DisplayName(pe)), std::string(DisplayFolder(pe)),
                                std::string(HashOf(pe)), Encrypted(pe), Info(pe).decrypted != nullptr});
  }
  list.seen = order_.size();
}

int ListingCache::GetDirList(FileList& list, const ListingFilter& filter) {
  list.Clear();
  list.filter = filter;
  list.cipher = owner_->Cipher();
  {
    std::lock_guard guard(lock_);
    list.generation = generation_;
    list.entries.reserve(order_.size() - holes_);
    AppendMatches(list, 0, list.entries);
  }
  if (!filter.keepOrder) std::stable_sort(list.entries.begin(), list.entries.end(), ByName);
  return 200;
}

int ListingCache::UpdateDirList(FileList& list) {
  const CipherRef cipher = owner_->Cipher();
  std::vector<FileListEntry> added;
  bool fresh;
  {
    std::lock_guard guard(lock_);
    // Names that failed before may read with another passphrase, and names
    // read before may read differently: only a new snapshot is right then.
    fresh = list.generation != generation_ || list.cipher != cipher;
    if (!fresh) AppendMatches(list, list.seen, added);
  }
  if (fresh) return GetDirList(list, ListingFilter(list.filter));
  if (added.empty()) return 200;
  if (!list.filter.keepOrder) std::stable_sort(added.begin(), added.end(), ByName);
  const auto middle = static_cast<std::ptrdiff_t>(list.entries.size());
  list.entries.insert(list.entries.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
  if (!list.filter.keepOrder)
    std::inplace_merge(list.entries.begin(), list.entries.begin() + middle, list.entries.end(), ByName);
  return 200;
}

int ListingCache::DeleteFile(std::string_view key) {
  const S3Account account = owner_->Account();
  int status = S3DeleteObject(account, key);
  if (!S3Succeeded(status)) return status;

  ParsedKey parsed = ParseKey(key);
  bool shared = false;
  {
    std::lock_guard guard(lock_);
    RemoveKeyLocked(key);
    // The same picture imported into two folders (or twice into one) has one
    // data object and several name records; it goes only with the last one,
    // and not while an import of the same picture is writing its record.
    if (!parsed.hash.empty()) {
      shared = storing_.count(parsed.hash) != 0 || uses_->Count(parsed.hash) != 0;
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
  const int head = S3HeadObjectTimes(account, dataKey, &modified, &now);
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
    for (PoolEntry* pe : order_)
      if (pe) keys.emplace_back(pe->key);
  }
  for (const std::string& key : keys) {
    int status = S3DeleteObject(account, key);
    if (!S3Succeeded(status)) return status;
  }
  return 200;
}

int ListingCache::DestroyAll() {
  // Everything goes, not only what browsing lists.
  int status = ReadAll();
  if (!S3Succeeded(status)) return status;
  return DeleteAll();
}

void ListingCache::ForgetDecryptions() {
  std::lock_guard guard(lock_);
  for (PoolEntry* pe : order_) {
    if (!pe) continue;
    delete Info(pe).decrypted;
    Info(pe).decrypted = nullptr;
  }
  ++generation_;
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

bool ListingCache::NamesEncrypted(std::string_view hash) {
  std::lock_guard guard(lock_);
  return encryptedUses_->Count(hash) != 0;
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

int ListingCache::HashUses(const std::string& hash) {
  std::lock_guard guard(lock_);
  return uses_->Count(hash);
}
