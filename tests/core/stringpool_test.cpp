/*
 * Tests the string pool: its table-driven string hash, interning with reference counts, an
 * iteration list rebuilt after removals, table sizing and doubling, and entries drawn from a free
 * list that pools may share. It also covers the options that keep heap entries or the caller's key
 * text, key hooks, a parent pool, and a subclass that releases its own entry data. Fixtures use
 * kEntrySize, a PoolEntry header followed by a Payload, so DataAs<Payload>() has room. Walk
 * follows iterNext from First() and returns keys in the pool's iteration order.
 */
#include "stringpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hash.h"

namespace {

struct Payload {
  int32_t value;
  char tag[12];
};
constexpr std::size_t kEntrySize = sizeof(PoolEntry) + sizeof(Payload);

std::vector<std::string> Walk(StringPool& pool) {
  std::vector<std::string> keys;
  for (PoolEntry* e = pool.First(); e; e = e->iterNext) keys.emplace_back(e->key);
  return keys;
}

TEST(StringHash, Table) {
  // The 256 entries must be distinct and fit in 16 signed bits, so each byte value changes the
  // hash differently.
  std::set<int32_t> distinct(std::begin(kStringHashTable), std::end(kStringHashTable));
  EXPECT_EQ(distinct.size(), 256u);
  for (int32_t v : kStringHashTable) {
    EXPECT_GE(v, -32768);
    EXPECT_LE(v, 32767);
  }
}

TEST(StringHash, Formula) {
  // Recomputed here from the table, so that a change of the loop (arithmetic
  // shift, signed bytes) shows.
  auto reference = [](const std::string& s, uint32_t seed) {
    uint32_t h = seed;
    // The unsigned char loop variable indexes the table by 0..255, and the cast sign-extends
    // negative table entries into the 32-bit value.
    for (unsigned char c : s) h = ((h >> 15) + (h << 1)) ^ static_cast<uint32_t>(kStringHashTable[c]);
    return h;
  };
  // The cases cover the empty string, plain ASCII, high bytes, and a 100-byte run long enough for
  // many shifts to wrap.
  const std::string cases[] = {"", "a", "obj/0123456789abcdef", "\xff\x80\x7f", std::string(100, '\xe9')};
  for (const std::string& s : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(StringHash(s.c_str(), 0), reference(s, 0));
    EXPECT_EQ(StringHash(s.c_str(), 0x80000001u), reference(s, 0x80000001u));
    // StringHashBytes must agree with StringHash for the same bytes, given an explicit length.
    EXPECT_EQ(StringHashBytes(s.data(), s.size(), 7), reference(s, 7));
  }
  // With no bytes the loop never runs, so the seed comes back unchanged.
  EXPECT_EQ(StringHash("", 1234), 1234u);
  // Pinned: stored containers depend on these values, so an edit of the table
  // must fail here.
  EXPECT_EQ(StringHash("a", 0), 0xfffffc9fu);  // a negative entry, sign-extended
  EXPECT_EQ(StringHash("Root/Holidays", 0), 0x002ed431u);
  EXPECT_EQ(StringHash("obj/0123456789abcdef0123456789abcdef01234567", 0), 0x86736042u);
}

TEST(StringHashDeathTest, NullName) { EXPECT_DEATH(StringHash(nullptr, 0), "name"); }

TEST(StringManager, InternTwiceGivesOneEntry) {
  // A pool of 2^4 = 16 buckets, no flags, with entries taken from the pool's own free list.
  StringPool pool(kEntrySize, 4, 0);
  PoolEntry* a = pool.Intern("key");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(a->owner, &pool);
  a->DataAs<Payload>()->value = 42;
  PoolEntry* b = pool.Intern("key");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->refCount, 2);
  EXPECT_EQ(b->DataAs<Payload>()->value, 42);
  EXPECT_EQ(pool.EntryCount(), 1);
  EXPECT_EQ(pool.Lookup("key"), a);
  EXPECT_EQ(a->refCount, 3);
  EXPECT_EQ(pool.Intern(nullptr), nullptr);
}

TEST(StringManager, KeysAreCopiedAndCaseSensitive) {
  StringPool pool(kEntrySize, 4, 0);
  char text[] = "Root/A.jpg";
  PoolEntry* e = pool.Intern(text);
  // The pool keeps its own copy of the key, so changing the caller's buffer later leaves the key
  // alone.
  EXPECT_NE(e->key, text);
  text[0] = 'X';
  EXPECT_STREQ(e->key, "Root/A.jpg");
  EXPECT_NE(pool.Intern("root/a.jpg"), e);
  EXPECT_EQ(pool.EntryCount(), 2);
  EXPECT_EQ(pool.Lookup("ROOT/A.JPG"), nullptr);
}

TEST(StringManager, NewEntriesAreZeroedEvenWhenRecycled) {
  // One bucket bit gives two buckets; Remove returns the entry to the free list, and the next
  // Intern takes that same memory.
  StringPool pool(kEntrySize, 1, 0);
  PoolEntry* e = pool.Intern("x");
  std::memset(e->Data(), 0xab, sizeof(Payload));
  pool.Remove("x");
  PoolEntry* again = pool.Intern("y");
  EXPECT_EQ(again, e);  // the free list hands the same memory back
  const auto* bytes = static_cast<const unsigned char*>(again->Data());
  // Intern clears the data area of the entry it hands out, so the 0xab bytes left by the first use
  // must not show.
  for (size_t i = 0; i < sizeof(Payload); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(StringManager, RemoveAndIteration) {
  StringPool pool(kEntrySize, 2, 0);
  EXPECT_EQ(pool.First(), nullptr);
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    keys.insert("k" + std::to_string(i));
    pool.Intern(("k" + std::to_string(i)).c_str());
  }
  std::vector<std::string> walked = Walk(pool);
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), keys);
  EXPECT_EQ(walked.size(), 50u);

  // Buckets in index order, each chain newest first.
  std::vector<std::string> expected;
  // Four buckets, since the pool has 2 bits and mask 3. Intern puts each new key at the front of
  // its chain, so inserting at chain.begin() in key order rebuilds newest-first.
  for (uint32_t b = 0; b < 4; ++b) {
    std::vector<std::string> chain;
    for (int i = 0; i < 50; ++i) {
      std::string k = "k" + std::to_string(i);
      if ((StringHash(k.c_str(), 0) & 3) == b) chain.insert(chain.begin(), k);
    }
    expected.insert(expected.end(), chain.begin(), chain.end());
  }
  EXPECT_EQ(walked, expected);

  pool.Remove("k7");
  EXPECT_EQ(pool.EntryCount(), 49);
  EXPECT_EQ(pool.Lookup("k7"), nullptr);
  walked = Walk(pool);
  EXPECT_EQ(walked.size(), 49u);

  // A missing key changes nothing, but the list is rebuilt all the same.
  PoolEntry* head = pool.First();
  head->iterNext = nullptr;  // damage the cached list
  pool.Remove("missing");
  EXPECT_EQ(pool.EntryCount(), 49);
  EXPECT_EQ(Walk(pool).size(), 49u);

  // Clear empties every bucket and the iteration list, and the pool accepts new keys afterwards.
  pool.Clear();
  EXPECT_EQ(pool.EntryCount(), 0);
  EXPECT_EQ(pool.First(), nullptr);
  EXPECT_EQ(pool.Lookup("k1"), nullptr);
  pool.Intern("after");
  EXPECT_EQ(Walk(pool), std::vector<std::string>{"after"});
}

TEST(StringManager, SizingFromBits) {
  struct Case { int32_t bits; int32_t perBlock; int32_t blocks; };
  // Every case has BucketCount / EntriesPerBlock == blocks. For example, 1024 / 32 = 32 and 16 / 4
  // = 4, since each bucket's sentinel is an entry from the list.
  const Case cases[] = {{1, 1, 2}, {2, 1, 4}, {4, 4, 4}, {7, 32, 4}, {10, 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    PoolFreeList list;
    StringPool pool(kEntrySize, c.bits, 0, &list);
    EXPECT_EQ(pool.BucketCount(), 1 << c.bits);
    EXPECT_EQ(pool.Mask(), static_cast<uint32_t>((1 << c.bits) - 1));
    EXPECT_EQ(pool.EntriesPerBlock(), c.perBlock);
    EXPECT_EQ(list.BlockCount(), c.blocks);  // the sentinels came from the list
    EXPECT_EQ(list.EntrySize(), kEntrySize);
  }
}

// Longest chain of the table, walked through the sentinels Lookup reports.
std::size_t LongestChain(StringPool& pool, const std::vector<std::string>& keys) {
  // Lookup stores the key's bucket sentinel through its second argument, and the chain starts at
  // sentinel->chainNext. Only buckets that hold a key are measured.
  std::size_t longest = 0;
  for (const std::string& k : keys) {
    PoolEntry* sentinel = nullptr;
    pool.Lookup(k.c_str(), &sentinel);
    std::size_t n = 0;
    for (PoolEntry* e = sentinel->chainNext; e; e = e->chainNext) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

TEST(StringManager, GrowingTableDoublesAndKeepsEveryEntry) {
  // kStringGrows lets the table double as entries arrive; a table of 2^1 buckets starts it.
  StringPool pool(kEntrySize, 1, kStringGrows);
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) {
    keys.push_back("name/Root/IMG_" + std::to_string(i) + ".jpg");
    PoolEntry* e = pool.Intern(keys.back().c_str());
    e->DataAs<Payload>()->value = i;
  }
  // 2 buckets at first; more than two entries per bucket doubles the table.
  EXPECT_EQ(pool.BucketCount(), 16384);
  EXPECT_EQ(pool.Bits(), 14);
  EXPECT_EQ(pool.Mask(), 16383u);
  EXPECT_EQ(pool.EntryCount(), 20000);
  for (int i = 0; i < 20000; ++i) {
    PoolEntry* e = pool.Lookup(keys[static_cast<std::size_t>(i)].c_str());
    ASSERT_NE(e, nullptr) << i;
    ASSERT_EQ(e->DataAs<Payload>()->value, i);  // the same entry, moved, not copied
  }
  // After the doublings, a bound of 16 on any chain shows that entries are spread over the new
  // buckets.
  EXPECT_LE(LongestChain(pool, keys), 16u);
  std::vector<std::string> walked = Walk(pool);
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), std::set<std::string>(keys.begin(), keys.end()));
  EXPECT_EQ(walked.size(), keys.size());
}

TEST(StringManager, RemovalWhileTheTableGrows) {
  StringPool pool(kEntrySize, 2, kStringGrows);
  std::set<std::string> present;
  for (int i = 0; i < 6000; ++i) {
    std::string k = "k" + std::to_string(i);
    pool.Intern(k.c_str());
    present.insert(k);
    // At i = 2, 5, 8 this removes k1, k2, k4. i/2 is always below i, so the key was interned
    // earlier and is removed only once.
    if (i % 3 == 2) {  // drop an older key between doublings
      std::string old = "k" + std::to_string(i / 2);
      pool.Remove(old.c_str());
      present.erase(old);
    }
  }
  EXPECT_EQ(pool.EntryCount(), static_cast<int32_t>(present.size()));
  for (int i = 0; i < 6000; ++i) {
    std::string k = "k" + std::to_string(i);
    EXPECT_EQ(pool.Lookup(k.c_str()) != nullptr, present.count(k) == 1) << k;
  }
  std::vector<std::string> walked = Walk(pool);
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), present);
  pool.Clear();
  EXPECT_EQ(pool.First(), nullptr);
  pool.Intern("again");
  EXPECT_EQ(Walk(pool), std::vector<std::string>{"again"});
}

TEST(StringManager, FixedTableWithoutTheGrowFlag) {
  StringPool pool(kEntrySize, 2, 0);
  for (int i = 0; i < 100; ++i) pool.Intern(std::to_string(i).c_str());
  EXPECT_EQ(pool.BucketCount(), 4);
  EXPECT_NE(pool.Lookup("57"), nullptr);
}

TEST(StringManager, SharedFreeListRecyclesAcrossPools) {
  PoolFreeList list;
  {
    StringPool a(kEntrySize, 3, 0, &list);
    for (int i = 0; i < 100; ++i) a.Intern(("a" + std::to_string(i)).c_str());
  }
  // Pool a returned its entries and sentinels to the list when destroyed, so pool b of the same
  // shape needs no new block.
  int32_t blocks = list.BlockCount();
  StringPool b(kEntrySize, 3, 0, &list);
  for (int i = 0; i < 100; ++i) b.Intern(("b" + std::to_string(i)).c_str());
  EXPECT_EQ(list.BlockCount(), blocks);  // everything came back from the first pool
}

TEST(StringManager, HeapEntries) {
  PoolFreeList list;
  // With kStringHeapEntries, neither entries nor sentinels take blocks from the list, so its block
  // count stays 0.
  StringPool pool(kEntrySize, 3, kStringHeapEntries, &list);
  pool.Intern("x");
  pool.Remove("x");
  EXPECT_EQ(list.BlockCount(), 0);
}

TEST(StringManager, NoKeyCopyStoresCallersText) {
  static const char kKey[] = "caller's text";
  StringPool pool(kEntrySize, 2, kStringNoKeyCopy);
  PoolEntry* e = pool.Intern(kKey);
  // kStringNoKeyCopy stores the caller's pointer itself, so the text must outlive the entry.
  EXPECT_EQ(e->key, kKey);
  pool.Remove(kKey);  // must not free static text
  EXPECT_EQ(pool.EntryCount(), 0);
  pool.Intern(kKey);
  pool.Clear();
}

struct HookLog {
  std::vector<std::string> copied, released;
};

TEST(StringManager, KeyHooksAndParent) {
  HookLog log;
  StringPool parent(kEntrySize, 2, 0);
  StringPool child(kEntrySize, 2, kStringNoKeyCopy);
  // With a parent set, interning in the child also interns the key in the parent, and the child's
  // entry points at the parent's key text.
  child.SetParent(&parent);
  PoolEntry* e = child.Intern("shared");
  PoolEntry* p = parent.Lookup("shared");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(e->key, p->key);  // the parent's text itself

  StringPool hooked(kEntrySize, 2, 0);
  hooked.SetKeyHooks(
      [](const char* key, void* data) {
        static_cast<HookLog*>(data)->copied.emplace_back(key);
        return strdup(key);
      },
      [](char* key, void* data) {
        static_cast<HookLog*>(data)->released.emplace_back(key);
        free(key);
      },
      &log);
  hooked.Intern("one");
  hooked.Intern("one");
  hooked.Intern("two");
  hooked.Remove("one");
  hooked.Clear();
  // The copy hook runs only for new keys, so the second Intern("one") adds nothing. The release
  // hook runs once per key, on Remove and on Clear.
  EXPECT_EQ(log.copied, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(log.released, (std::vector<std::string>{"one", "two"}));
}

// An entry that owns heap data: the subclass destroys it on release.
class OwningPool : public StringPool {
 public:
  // Each entry's data area holds exactly one std::string.
  OwningPool() : StringPool(sizeof(PoolEntry) + sizeof(std::string), 3, 0) {}
  // Clear runs here so that entries reach this class's ReleaseEntry, since a virtual call from the
  // base destructor would not reach the override.
  ~OwningPool() override { Clear(); }
  void ReleaseEntry(PoolEntry* entry, bool releaseKey) override {
    // Entries without a key are passed on without destroying a string.
    if (entry->key) {
      ++released;
      std::destroy_at(entry->DataAs<std::string>());
    }
    StringPool::ReleaseEntry(entry, releaseKey);
  }
  std::string* Value(const char* key) {
    PoolEntry* e = Lookup(key);
    if (e == nullptr) {
      e = Intern(key);
      // The data area was zeroed by Intern, which is not a constructed std::string, so one is
      // built in place before first use.
      new (e->Data()) std::string();
    }
    return e->DataAs<std::string>();
  }
  int released = 0;
};

TEST(StringManager, SubclassReleasesItsData) {
  OwningPool pool;
  *pool.Value("a") = std::string(1000, 'a');  // heap-held: a leak would show under ASan
  *pool.Value("b") = std::string(1000, 'b');
  EXPECT_EQ(*pool.Value("a"), std::string(1000, 'a'));
  pool.Remove("a");
  // Only "a" has been released so far; "b" is released by Clear in the destructor.
  EXPECT_EQ(pool.released, 1);
}

TEST(StringManagerDeathTest, Assertions) {
  // Each death test matches the assertion text of one precondition: a positive entry size, at
  // least one bucket bit, one entry size per free list, and a non-null Lookup name.
  EXPECT_DEATH(StringPool(0, 4, 0), "entry_size>0");
  EXPECT_DEATH(StringPool(kEntrySize, 0, 0), "bits>0");
  EXPECT_DEATH(
      {
        PoolFreeList list;
        list.Allocate(64, 4);
        list.Allocate(32, 4);
      },
      "EntrySize==entrysize");
  EXPECT_DEATH(
      {
        StringPool pool(kEntrySize, 2, 0);
        pool.Lookup(nullptr);
      },
      "name");
}

}  // namespace
