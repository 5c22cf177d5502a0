#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "naturalorder.h"

namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int sign;  // of NaturalCompare(a, b)
};

const OrderCase kOrder[] = {
    {"", "", 0},
    {"", "a", -1},
    {"a", "a", 0},
    {"IMG_2.jpg", "IMG_10.jpg", -1},        // numbers by value
    {"IMG_10.jpg", "IMG_9.jpg", 1},
    {"img_2.jpg", "IMG_10.jpg", -1},        // case does not decide before the number
    {"beach.jpg", "Birthday.jpg", -1},      // letters without regard to case
    {"Beach.jpg", "beach.jpg", 1},          // a case-only difference: lower case first
    {"IMG_2.jpg", "IMG_02.jpg", -1},        // equal numbers: fewer leading zeros first
    {"IMG_002.jpg", "IMG_3.jpg", -1},       // leading zeros do not make a number greater
    {"x00", "x0", 1},
    {"x0", "x", 1},
    {"a1b2", "a1b10", -1},                  // every run counts
    {"a12b", "a12", 1},
    {"2007", "2007-summer", -1},
    {"9", "a", -1},                         // digits before letters, as in byte order
    {"99999999999999999999999", "100000000000000000000000", -1},  // past 64 bits
    {"18446744073709551617", "18446744073709551616", 1},
    {"\xc3\x89t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg", 1},  // "Été" after "été", equal but for case
    {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89z", -1},         // ... and case does not decide
    {"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0", "\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xb0", 1},  // Cyrillic "Анна"/"анна"
    {"\xd0\x81", "\xd1\x91z", -1},          // Ё folds to ё
    {"\xce\xa3", "\xcf\x83z", -1},          // Greek sigma
    {"\xc4\x80", "\xc4\x81z", -1},          // Latin Extended-A pair
    {"z", "\xc3\xa9", -1},                  // other letters by code point
    {"\xe2\x82\xac", "\xf0\x9f\x98\x80", -1},  // three bytes before four
    {"a\xff", "a\xf0\x9f\x98\x80", 1},      // a byte that is no UTF-8 after every character
    {"a\xe2\x82", "a\xe2\x82\xac", 1},      // a cut sequence is bytes, not a character
    {"a\xc0\xaf", "a/", 1},                 // an overlong "/" is no "/"
    {"a\x80", "a\x81", -1},
    {"\xc3\x84" "1", "\xc3\xa4" "02", -1},  // "Ä1" before "ä02": the number decides first
};

TEST(NaturalCompare, Table) {
  for (const OrderCase& c : kOrder) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const int ab = NaturalCompare(c.a, c.b), ba = NaturalCompare(c.b, c.a);
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign);
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);  // antisymmetric
  }
}

// Zero only for equal bytes: otherwise a sort would leave the order of equal
// names to the order they were listed in.
TEST(NaturalCompare, ZeroOnlyForEqualBytes) {
  const char* const kNames[] = {"a", "A", "a0", "a00", "a1", "a01", "A01", "\xc3\xa9", "\xc3\x89", "\xff", "\xfe", ""};
  for (const char* x : kNames)
    for (const char* y : kNames) {
      SCOPED_TRACE(std::string(x) + " | " + y);
      EXPECT_EQ(NaturalCompare(x, y) == 0, std::string(x) == y);
    }
}

// A sort takes the order as a strict weak ordering; a cycle among three
// names would leave it undefined. Every triple of a mixed set is checked.
TEST(NaturalCompare, SortsAsAFileManager) {
  std::vector<std::string> names = {"IMG_10.jpg", "img_2.jpg", "IMG_1.jpg", "IMG_02.jpg", "Beach.jpg",
                                    "beach.jpg",  "2007",      "10",        "9",          "Zoo",
                                    "\xc3\xa9t\xc3\xa9",        "a\xff",     "IMG_2.JPG",  "img_10b",
                                    "img_10a",    "IMG_1"};
  for (const auto& x : names)
    for (const auto& y : names)
      for (const auto& z : names)
        if (NaturalLess(x, y) && NaturalLess(y, z)) EXPECT_TRUE(NaturalLess(x, z)) << x << " " << y << " " << z;
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return NaturalLess(x, y); });
  const std::vector<std::string> kWant = {"9",          "10",        "2007",      "a\xff",     "beach.jpg",
                                          "Beach.jpg",  "IMG_1",     "IMG_1.jpg", "img_2.jpg", "IMG_2.JPG",
                                          "IMG_02.jpg", "IMG_10.jpg", "img_10a",  "img_10b",   "Zoo",
                                          "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(names, kWant);
}

}  // namespace
