/*
 * Interns C strings in a chained hash table in which each bucket starts with a sentinel entry.
 * Entries come either from the heap or from a free list that carves aligned blocks and that
 * several pools may share. Intern first asks Find, which also takes a reference; on a miss it
 * stores the key (as a copy, the caller's pointer, a hook's copy, or the parent pool's text) in a
 * new entry at the head of the chain. Grow doubles the table while keeping the old sentinels,
 * First threads every entry onto iterNext, and Remove, Clear and the destructor hand entries back
 * through ReleaseEntry.
 */
#include "stringpool.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hash.h"
#include "orbassert.h"

namespace {

// Entries are rounded up so that every entry of a block starts as aligned as
// the block itself; the creator's data after the 40-byte header is then
// aligned for pointers and 64-bit values, which is what entries hold.
constexpr std::size_t kEntryAlign = alignof(std::max_align_t);
constexpr std::size_t kBlockAlign = 64;

// Rounds up to a multiple of kEntryAlign; with an alignment of 16, a size of 40 becomes 48 and 48
// stays 48.
std::size_t RoundedSize(std::size_t size) {
  return (size + kEntryAlign - 1) / kEntryAlign * kEntryAlign;
}

}  // namespace

// Only whole blocks are freed, and live entries sit inside them, so the list must outlive every
// pool that draws entries from it.
PoolFreeList::~PoolFreeList() {
  for (void* block : blocks_) std::free(block);
}

PoolEntry* PoolFreeList::Allocate(std::size_t entrySize, std::size_t perBlock) {
  Lock();
  // The first call fixes the entry size, and any later call with a different size stops the
  // program.
  if (entrySize_ == 0) entrySize_ = entrySize;
  ORB_ASSERT(entrySize_ == entrySize, "EntrySize==entrysize");
  if (head_ == nullptr) {
    std::size_t stride = RoundedSize(entrySize);
    // A perBlock of 0 is taken as 1, and the assert keeps perBlock * stride from overflowing
    // size_t.
    if (perBlock == 0) perBlock = 1;
    ORB_ASSERT(perBlock <= SIZE_MAX / stride, "block != NULL");
    // Cache-line aligned: an entry of 64 bytes then sits in one line, and a
    // chain walk reads one line per entry rather than two.
    void* raw = nullptr;
    if (posix_memalign(&raw, kBlockAlign, perBlock * stride) != 0) raw = nullptr;
    auto* block = static_cast<char*>(raw);
    ORB_ASSERT(block != nullptr, "block != NULL");
    std::memset(block, 0, perBlock * stride);
    blocks_.push_back(block);
    // Pushed last to first so that entries leave in address order.
    for (std::size_t i = perBlock; i-- > 0;) {
      auto* e = reinterpret_cast<PoolEntry*>(block + i * stride);
      e->chainNext = head_;
      head_ = e;
    }
  }
  PoolEntry* entry = head_;
  head_ = entry->chainNext;
  Unlock();
  // Only entrySize_ bytes are zeroed, not the rounded stride. This runs after Unlock because the
  // entry is no longer on the shared list.
  std::memset(static_cast<void*>(entry), 0, entrySize_);
  return entry;
}

// The entry goes back to the head of the list; its block memory is kept for reuse until the list
// is destroyed.
void PoolFreeList::Free(PoolEntry* entry) {
  Lock();
  entry->chainNext = head_;
  head_ = entry;
  Unlock();
}

StringPool::StringPool(std::size_t entrySize, int32_t bits, uint32_t flags,
                               PoolFreeList* freeList)
    : flags_(flags), freeList_(freeList) {
  ORB_ASSERT(entrySize > 0, "entry_size>0");
  ORB_ASSERT(entrySize >= sizeof(PoolEntry), "entry_size>=sizeof(PoolEntry)");
  ORB_ASSERT(bits > 0, "bits>0");
  ORB_ASSERT(bits <= kStringPoolMaxBits, "bits<=24");
  bits_ = bits;
  bucketCount_ = int32_t{1} << bits;
  mask_ = static_cast<uint32_t>(bucketCount_ - 1);
  entrySize_ = entrySize;
  // A block holds a quarter of the bucket count, clamped to 1..32: 2 buckets give 1 per block, 8
  // buckets give 2, and 1024 buckets give 256, clamped to 32.
  perBlock_ = bucketCount_ / 4;
  if (perBlock_ < 1) perBlock_ = 1;
  if (perBlock_ > 32) perBlock_ = 32;
  // Without a shared list the pool makes its own, which is freed with the pool.
  if (freeList_ == nullptr) {
    ownFreeList_ = std::make_unique<PoolFreeList>();
    freeList_ = ownFreeList_.get();
  }
  table_.reset(new (std::nothrow) PoolEntry*[bucketCount_]);
  ORB_ASSERT(table_ != nullptr, "Table != NULL");
  // Each bucket gets an empty sentinel entry whose chainNext heads that bucket's chain.
  for (int32_t i = 0; i < bucketCount_; ++i) table_[i] = AllocateEntry();
}

StringPool::~StringPool() {
  Clear();
  // Clear has already released the stored entries; the sentinels carry no key, so they go back
  // without ReleaseKey.
  for (int32_t i = 0; i < bucketCount_; ++i) StringPool::ReleaseEntry(table_[i], false);
}

PoolEntry* StringPool::AllocateEntry() {
  if (flags_ & kStringHeapEntries) {
    // A heap entry gets the rounded stride, the same size a free-list slot has, and calloc zeroes
    // it.
    auto* result = static_cast<PoolEntry*>(std::calloc(1, RoundedSize(entrySize_)));
    ORB_ASSERT(result != nullptr, "result != NULL");
    return result;
  }
  ORB_ASSERT(freeList_ != nullptr, "FreeList!=NULL");
  return freeList_->Allocate(entrySize_, static_cast<std::size_t>(perBlock_));
}

void StringPool::SetKeyHooks(KeyCopyHook copy, KeyReleaseHook release, void* userData) {
  copyHook_ = copy;
  releaseHook_ = release;
  hookData_ = userData;
}

void StringPool::ReleaseKey(PoolEntry* entry) {
  // A release hook takes precedence; without one, the key is freed unless the pool never copied
  // it.
  if (releaseHook_)
    releaseHook_(entry->key, hookData_);
  else if (!(flags_ & kStringNoKeyCopy))
    std::free(entry->key);
  entry->key = nullptr;
}

void StringPool::ReleaseEntry(PoolEntry* entry, bool releaseKey) {
  if (releaseKey && entry->key) ReleaseKey(entry);
  if (flags_ & kStringHeapEntries) {
    std::free(entry);
    return;
  }
  ORB_ASSERT(freeList_ != nullptr, "FreeList!=NULL");
  freeList_->Free(entry);
}

// The stored hash spares reading the key text of every other entry in the
// chain, which at a million keys is a cache miss each.
PoolEntry* StringPool::FindInChain(PoolEntry* sentinel, const char* key, uint32_t hash) const {
  for (PoolEntry* e = sentinel->chainNext; e; e = e->chainNext)
    if (e->hash == hash && e->key && std::strcmp(e->key, key) == 0) return e;
  return nullptr;
}

PoolEntry* StringPool::Find(const char* key, uint32_t hash, PoolEntry** bucket) {
  // The bucket read and the chain walk happen under the lock. A hit gains one reference, capped at
  // INT32_MAX instead of wrapping. The sentinel goes out through bucket even on a miss, and Intern
  // uses it as the insertion point.
  Lock();
  PoolEntry* sentinel = table_[hash & mask_];
  if (bucket) *bucket = sentinel;
  PoolEntry* found = FindInChain(sentinel, key, hash);
  if (found && found->refCount < INT32_MAX) ++found->refCount;
  Unlock();
  return found;
}

PoolEntry* StringPool::Lookup(const char* key, PoolEntry** bucket) {
  return Find(key, StringHash(key, 0), bucket);
}

PoolEntry* StringPool::Intern(const char* key) {
  if (key == nullptr) return nullptr;
  return Intern(key, StringHash(key, 0));
}

void StringPool::Prefetch(uint32_t hash, int stage) const {
  PoolEntry* const* slot = &table_[hash & mask_];
  // The stages let a caller warm memory ahead of several lookups: 0 fetches the table slot, 1 the
  // sentinel, and 2 the first chain entry. Each later stage reads what an earlier one brought in,
  // and no stage takes the lock.
  if (stage == 0) {
    __builtin_prefetch(slot);
    return;
  }
  const PoolEntry* sentinel = *slot;
  if (stage == 1) {
    __builtin_prefetch(sentinel);
    return;
  }
  if (const PoolEntry* first = sentinel->chainNext) __builtin_prefetch(first);
}

PoolEntry* StringPool::Intern(const char* key, uint32_t hash) {
  if (key == nullptr) return nullptr;
  PoolEntry* sentinel = nullptr;
  // On a hit, Find has already taken the reference.
  if (PoolEntry* found = Find(key, hash, &sentinel)) return found;
  const char* text = key;
  // With a parent, the text comes from the parent's entry, so under kStringNoKeyCopy both pools
  // point at one string. Each new key also takes a reference in the parent.
  if (parent_) text = parent_->Intern(key)->key;
  char* stored;
  if (flags_ & kStringNoKeyCopy) {
    stored = const_cast<char*>(text);
  } else if (copyHook_) {
    stored = copyHook_(text, hookData_);
  } else {
    std::size_t n = std::strlen(text) + 1;
    stored = static_cast<char*>(std::malloc(n));
    ORB_ASSERT(stored != nullptr, "result != NULL");
    std::memcpy(stored, text, n);
  }
  Lock();
  PoolEntry* entry = AllocateEntry();
  entry->key = stored;
  // A new entry goes to the head of its chain, straight after the sentinel.
  entry->chainNext = sentinel->chainNext;
  sentinel->chainNext = entry;
  entry->iterNext = nullptr;
  entry->refCount = 1;
  entry->hash = hash;
  entry->owner = this;
  ++entryCount_;
  // The table grows once there are more than two entries per bucket; with 8 buckets, the 17th
  // entry doubles it to 16.
  if ((flags_ & kStringGrows) && bits_ < kStringPoolMaxBits && entryCount_ > 2 * bucketCount_) Grow();
  Changed();
  Unlock();
  return entry;
}

// Doubling splits every bucket b into b and b + old count, by the one more
// hash bit now used; each half keeps its chain order. The old sentinels stay
// where they are, so a sentinel handed out by Lookup before still heads the
// lower half of its old chain.
void StringPool::Grow() {
  const int32_t oldCount = bucketCount_;
  const int32_t newCount = oldCount * 2;
  std::unique_ptr<PoolEntry*[]> table(new (std::nothrow) PoolEntry*[newCount]);
  ORB_ASSERT(table != nullptr, "Table != NULL");
  const uint32_t newMask = static_cast<uint32_t>(newCount - 1);
  for (int32_t i = 0; i < oldCount; ++i) {
    PoolEntry* low = table_[i];
    // Each upper bucket gets a fresh sentinel.
    PoolEntry* high = AllocateEntry();
    table[i] = low;
    table[i + oldCount] = high;
    PoolEntry* e = low->chainNext;
    PoolEntry** lowLink = &low->chainNext;
    PoolEntry** highLink = &high->chainNext;
    while (e) {
      PoolEntry* next = e->chainNext;
      // An entry moves up when the newly used hash bit is set. With 4 old buckets and newMask 7,
      // in bucket 1 a hash of 5 moves to bucket 5, while a hash of 9 stays in bucket 1.
      const bool up = (e->hash & newMask) != static_cast<uint32_t>(i);
      // link refers to whichever half's tail pointer applies, so each append advances that tail
      // and keeps the chain order.
      PoolEntry**& link = up ? highLink : lowLink;
      *link = e;
      link = &e->chainNext;
      e = next;
    }
    *lowLink = nullptr;
    *highLink = nullptr;
  }
  table_ = std::move(table);
  bits_ += 1;
  bucketCount_ = newCount;
  mask_ = newMask;
}

// Only the first matching entry is unlinked, and Changed runs whether or not a match was found.
// releaseKey decides whether the key text is handed back with the entry.
void StringPool::Remove(const char* key, bool releaseKey) {
  if (key == nullptr) return;
  Lock();
  const uint32_t hash = StringHash(key, 0);
  PoolEntry* prev = table_[hash & mask_];
  for (PoolEntry* e = prev->chainNext; e; prev = e, e = e->chainNext) {
    if (e->hash == hash && e->key && std::strcmp(e->key, key) == 0) {
      prev->chainNext = e->chainNext;
      ReleaseEntry(e, releaseKey);
      --entryCount_;
      break;
    }
  }
  Changed();
  Unlock();
}

void StringPool::Clear() {
  Lock();
  // Keys are released only when the pool copied them; under kStringNoKeyCopy not even a release
  // hook is called.
  bool releaseKeys = !(flags_ & kStringNoKeyCopy);
  for (int32_t i = 0; i < bucketCount_; ++i) {
    PoolEntry* e = table_[i]->chainNext;
    // The sentinels stay, emptied, so the pool can be used again.
    table_[i]->chainNext = nullptr;
    while (e) {
      PoolEntry* next = e->chainNext;
      ReleaseEntry(e, releaseKeys);
      e = next;
    }
  }
  entryCount_ = 0;
  Changed();
  Unlock();
}

PoolEntry* StringPool::First() {
  Lock();
  // The list is rebuilt only while iterationValid_ is false, linking the entries bucket by bucket
  // in chain order; otherwise the cached head comes back. A rebuild also sets entryCount_ to the
  // number of entries linked.
  if (!iterationValid_) {
    PoolEntry* head = nullptr;
    PoolEntry** link = &head;
    int32_t count = 0;
    for (int32_t i = 0; i < bucketCount_; ++i) {
      for (PoolEntry* e = table_[i]->chainNext; e; e = e->chainNext) {
        *link = e;
        link = &e->iterNext;
        ++count;
      }
    }
    *link = nullptr;
    iterationHead_ = head;
    entryCount_ = count;
    iterationValid_ = true;
  }
  PoolEntry* head = iterationHead_;
  Unlock();
  return head;
}
