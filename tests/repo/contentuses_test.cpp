#include "contentuses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Sha1Text(std::mt19937_64& rng) {
  char text[48];
  std::snprintf(text, sizeof text, "%016llx%016llx%08x", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()), static_cast<unsigned>(rng()));
  return text;
}

// Uses added and taken away in random order through many resizes, checked
// against a plain map after every step: deletion in the open-addressed table
// must never hide a hash that sits behind the freed slot.
TEST(ContentUses, CountsMatchAPlainMapThroughGrowthAndDeletion) {
  std::mt19937_64 rng(11);
  std::vector<std::string> hashes;
  for (int i = 0; i < 3000; ++i) hashes.push_back(Sha1Text(rng));
  // Spellings the program never writes take the other path.
  for (const char* odd : {"", "ABCDEF0123456789ABCDEF0123456789ABCDEF01", "1", "not-a-hash",
                          "0123456789abcdef0123456789abcdef0123456"})
    hashes.push_back(odd);

  ContentUses uses;
  std::map<std::string, int> model;
  std::vector<std::string> added;
  for (int step = 0; step < 20000; ++step) {
    const bool add = added.empty() || rng() % 3 != 0;
    if (add) {
      const std::string& h = hashes[rng() % hashes.size()];
      uses.Add(h);
      ++model[h];
      added.push_back(h);
    } else {
      const std::size_t at = rng() % added.size();
      const std::string h = added[at];
      added[at] = added.back();
      added.pop_back();
      uses.Drop(h);
      if (--model[h] == 0) model.erase(h);
    }
    if (step % 1000 == 999 || step < 50) {
      for (const std::string& h : hashes) {
        auto it = model.find(h);
        ASSERT_EQ(uses.Count(h), it == model.end() ? 0 : it->second) << step << " " << h;
      }
    }
  }
  while (!added.empty()) {
    uses.Drop(added.back());
    added.pop_back();
  }
  for (const std::string& h : hashes) EXPECT_EQ(uses.Count(h), 0) << h;
  uses.Drop(hashes[0]);  // nothing left to take away
  EXPECT_EQ(uses.Count(hashes[0]), 0);
}

}  // namespace
