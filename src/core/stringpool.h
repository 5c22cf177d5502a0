// A string pool: a chained hash table interning text keys, each with an entry
// of a size its creator chooses for data stored next to the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class StringPool;

// Every entry starts with this header; the creator's data follows it, up to
// the pool's entry size, zeroed when the entry is made.
struct PoolEntry {
  char* key;                 // owned by the pool unless kStringNoKeyCopy
  PoolEntry* chainNext;   // next entry of the same bucket
  PoolEntry* iterNext;    // next in iteration order, while that order is valid
  int32_t refCount;          // 1 at creation, +1 per later Lookup or Intern that finds it
  uint32_t hash;             // StringHash of the key (in what was padding)
  StringPool* owner;

  void* Data() { return this + 1; }
  template <typename T>
  T* DataAs() { return static_cast<T*>(Data()); }
};

// Hands out zeroed entries of one size, taken from blocks; released entries
// are kept for reuse, and the blocks live as long as the list.
class PoolFreeList {
 public:
  PoolFreeList() = default;
  virtual ~PoolFreeList();
  PoolFreeList(const PoolFreeList&) = delete;
  PoolFreeList& operator=(const PoolFreeList&) = delete;

  virtual void Lock() {}
  virtual void Unlock() {}

  // The first call fixes the entry size; a later one with another size stops
  // the program ("EntrySize==entrysize"). When the list is empty a block of
  // perBlock entries is added.
  PoolEntry* Allocate(std::size_t entrySize, std::size_t perBlock);
  void Free(PoolEntry* entry);

  std::size_t EntrySize() const { return entrySize_; }
  int32_t BlockCount() const { return static_cast<int32_t>(blocks_.size()); }

 private:
  PoolEntry* head_ = nullptr;
  std::size_t entrySize_ = 0;
  std::vector<void*> blocks_;
};

enum : uint32_t {
  kStringNoKeyCopy = 0x08,      // store the caller's text; never copy or free it
  kStringHeapEntries = 0x10,    // entries one by one from the heap, not the free list
  kStringGrows = 0x20,          // the table doubles as it fills, up to kStringPoolMaxBits
};

// A table of 2^24 sentinels is already far more than any user needs.
inline constexpr int32_t kStringPoolMaxBits = 24;

// Not locked: the hooks do nothing, and a user sharing a pool between threads
// holds its own lock around every call and every walk of the iteration list.
//
// A subclass keeping objects with destructors in its entries overrides
// ReleaseEntry to destroy them, and calls Clear() in its own destructor (the
// base destructor can no longer reach the override).
class StringPool {
 public:
  using KeyCopyHook = char* (*)(const char* key, void* userData);
  using KeyReleaseHook = void (*)(char* key, void* userData);

  // entrySize counts the header. Without a free list the pool makes its own.
  // With kStringGrows, bits is only the starting size: once the pool holds
  // more than two entries per bucket the table doubles, so that chains stay
  // short at any size. Entries keep their addresses; only their buckets and
  // the iteration order change.
  StringPool(std::size_t entrySize, int32_t bits, uint32_t flags,
                 PoolFreeList* freeList = nullptr);
  virtual ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  virtual void Lock() {}
  virtual void Unlock() {}
  // Marks the iteration list stale.
  virtual void Changed() { iterationValid_ = false; }
  // Releases the key (when asked and the entry has one) and the entry.
  virtual void ReleaseEntry(PoolEntry* entry, bool releaseKey);

  // The entry of the key, made when missing; nullptr for a null key.
  PoolEntry* Intern(const char* key);
  // The same with the key's StringHash already computed.
  PoolEntry* Intern(const char* key, uint32_t hash);
  // A hint for a caller about to intern many keys whose hashes it knows:
  // stage 0 asks for the bucket's table slot, stage 1 (a few keys later) for
  // its sentinel, stage 2 for the first entry of its chain. Changes nothing.
  void Prefetch(uint32_t hash, int stage) const;
  // The entry of the key or nullptr; bucket, when given, receives the
  // sentinel of the key's bucket.
  PoolEntry* Lookup(const char* key, PoolEntry** bucket = nullptr);
  // Removes the key's entry, if any; the iteration list goes stale either way.
  // The key is released when releaseKey is set, except that a caller's text
  // (kStringNoKeyCopy) is freed only through a release hook.
  void Remove(const char* key, bool releaseKey = true);
  void Clear();
  // The head of the iteration list (buckets in order, each chain from its
  // front), rebuilt after any change; nullptr for an empty pool.
  PoolEntry* First();

  void SetKeyHooks(KeyCopyHook copy, KeyReleaseHook release, void* userData);
  // New keys are first interned in the parent, whose text is then used.
  void SetParent(StringPool* parent) { parent_ = parent; }

  int32_t EntryCount() const { return entryCount_; }
  int32_t Bits() const { return bits_; }
  uint32_t Mask() const { return mask_; }
  int32_t BucketCount() const { return bucketCount_; }
  std::size_t EntrySize() const { return entrySize_; }
  int32_t EntriesPerBlock() const { return perBlock_; }
  uint32_t Flags() const { return flags_; }
  PoolFreeList* FreeList() const { return freeList_; }

 private:
  PoolEntry* AllocateEntry();
  void ReleaseKey(PoolEntry* entry);
  PoolEntry* FindInChain(PoolEntry* sentinel, const char* key, uint32_t hash) const;
  PoolEntry* Find(const char* key, uint32_t hash, PoolEntry** bucket);
  void Grow();

  int32_t bits_;
  uint32_t mask_;
  int32_t bucketCount_;
  std::size_t entrySize_;
  int32_t perBlock_;
  uint32_t flags_;
  int32_t entryCount_ = 0;
  bool iterationValid_ = false;
  KeyCopyHook copyHook_ = nullptr;
  KeyReleaseHook releaseHook_ = nullptr;
  void* hookData_ = nullptr;
  StringPool* parent_ = nullptr;
  std::unique_ptr<PoolFreeList> ownFreeList_;
  PoolFreeList* freeList_;
  std::unique_ptr<PoolEntry*[]> table_;
  PoolEntry* iterationHead_ = nullptr;
};
