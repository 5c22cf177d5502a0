// Content hashes with the number of name records naming each: the answer
// to "does another record still use this data object?" without a scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Content hash to the number of name records naming it. The program's
// hashes are 40 lower-case hex digits; they are kept as their 20 bytes in one
// open-addressed table (a probe reads one or two cache lines, where a node
// map would chase three pointers). Hashes in any other spelling, which only
// another program could have written, go to a plain map.
class ContentUses {
 public:
  // Adds one use of hash; Drop takes one away; Count is 0 for an unknown hash.
  void Add(std::string_view hash) {
    Digest d;
    if (!ToDigest(hash, d)) {
      ++other_[std::string(hash)];
      return;
    }
    if ((used_ + 1) * 4 > slots_.size() * 3) Resize(slots_.empty() ? 1024 : slots_.size() * 2);
    std::size_t i = Home(d);
    while (slots_[i].count != 0 && slots_[i].digest != d) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].count == 0) {
      slots_[i].digest = d;
      ++used_;
    }
    ++slots_[i].count;
  }

  void Drop(std::string_view hash) {
    Digest d;
    if (!ToDigest(hash, d)) {
      auto it = other_.find(std::string(hash));
      if (it != other_.end() && --it->second <= 0) other_.erase(it);
      return;
    }
    std::size_t i = Slot(d);
    if (i == kNone || --slots_[i].count > 0) return;
    // Backward-shift deletion: later members of the run move up so that no
    // lookup stops at the hole short of them.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].count != 0; j = (j + 1) & mask) {
      const std::size_t home = Home(slots_[j].digest);
      // j may move to i when its home is not in the cyclic range (i, j].
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j].count = 0;
      i = j;
    }
    slots_[i].count = 0;
    --used_;
  }

  int Count(std::string_view hash) const {
    Digest d;
    if (!ToDigest(hash, d)) {
      auto it = other_.find(std::string(hash));
      return it == other_.end() ? 0 : it->second;
    }
    std::size_t i = Slot(d);
    return i == kNone ? 0 : slots_[i].count;
  }

 private:
  using Digest = std::array<uint8_t, 20>;
  struct Entry {
    Digest digest;
    int32_t count = 0;  // 0: free
  };
  static constexpr std::size_t kNone = SIZE_MAX;

  static bool ToDigest(std::string_view hash, Digest& d) {
    if (hash.size() != 40) return false;
    for (std::size_t i = 0; i < 20; ++i) {
      const int hi = LowerHex(hash[2 * i]), lo = LowerHex(hash[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      d[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
  }
  static int LowerHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Stored names are SHA-1 digests, but anyone with the keys can write a
  // name record; mixing all the bytes keeps made-up ones from piling up.
  std::size_t Home(const Digest& d) const {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t b : d) h = (h ^ b) * 0x100000001b3u;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
  }
  std::size_t Slot(const Digest& d) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = Home(d);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].count == 0) return kNone;
      if (slots_[i].digest == d) return i;
    }
  }
  void Resize(std::size_t size) {
    std::vector<Entry> old(size);
    old.swap(slots_);
    for (const Entry& e : old) {
      if (e.count == 0) continue;
      std::size_t i = Home(e.digest);
      while (slots_[i].count != 0) i = (i + 1) & (size - 1);
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, int> other_;
};
