/*
 * Checks NameValueList as an ordered list of byte-exact name/value pairs that admits duplicate
 * names, then HeaderList's length-limited fields and its rendering. Each test builds its own list.
 */
#include "namevaluelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textlimit.h"

namespace {

// Names in index order, to check the order left by Remove or Sort.
std::vector<std::string> Names(const NameValueList& t) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < t.Count(); ++i) names.emplace_back(t.NameAt(i));
  return names;
}

TEST(NameValueList, SetFindRemove) {
  NameValueList t;
  t.Set("foo", "foovalue");
  t.Set("bar", "barvalue");
  EXPECT_EQ(t.Find("sam"), nullptr);
  EXPECT_STREQ(t.Find("foo"), "foovalue");

  t.Set("foo", "foovalue2");
  EXPECT_STREQ(t.Find("foo"), "foovalue2");
  EXPECT_EQ(t.Count(), 2);
  // Set on an existing name overwrites its value and keeps the pair at index 0.
  EXPECT_STREQ(t.NameAt(0), "foo");  // replaced in place

  t.Remove("foo");
  EXPECT_EQ(t.Find("foo"), nullptr);
  EXPECT_STREQ(t.Find("bar"), "barvalue");
  t.Set("sam", "samvalue");
  EXPECT_STREQ(t.Find("bar"), "barvalue");
  EXPECT_STREQ(t.Find("sam"), "samvalue");
  EXPECT_EQ(t.Count(), 2);
}

TEST(NameValueList, NamesAreExactBytes) {
  NameValueList t;
  t.Append("Date", "upper");
  // Lookup compares bytes exactly: no case folding, no trimming.
  EXPECT_EQ(t.Find("date"), nullptr);
  EXPECT_EQ(t.Find("Date "), nullptr);
  t.Append("date", "lower");
  EXPECT_STREQ(t.Find("Date"), "upper");
  EXPECT_STREQ(t.Find("date"), "lower");
}

TEST(NameValueList, DuplicateNames) {
  NameValueList t;
  t.Append("x", "first");
  t.Append("y", "middle");
  t.Append("x", "second");
  EXPECT_EQ(t.Count(), 3);
  // Find returns the first match and Remove drops the last, so the first x stays, still at index
  // 0.
  EXPECT_STREQ(t.Find("x"), "first");
  t.Remove("x");  // the last one goes
  EXPECT_EQ(t.Count(), 2);
  EXPECT_STREQ(t.Find("x"), "first");
  EXPECT_STREQ(t.ValueAt(0), "first");
}

TEST(NameValueList, RemoveMovesLastEntryIntoTheGap) {
  NameValueList t;
  t.Append("a", "1");
  t.Append("b", "2");
  t.Append("c", "3");
  // The last entry fills the gap instead of the rest shifting: {a, b, c} becomes {c, b}.
  t.Remove("a");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "b"}));
  t.Remove("missing");
  EXPECT_EQ(t.Count(), 2);
  t.Remove("b");
  t.Remove("c");
  EXPECT_EQ(t.Count(), 0);
}

TEST(NameValueList, CapacityDoubles) {
  NameValueList t;
  EXPECT_EQ(t.Capacity(), 1);
  // Capacity starts at 1 and doubles when an append finds the list full: appends 2, 3, 5 and 9
  // raise it to 2, 4, 8 and 16.
  const int32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(expected)); ++i) {
    t.Append("n" + std::to_string(i), "v");
    EXPECT_EQ(t.Capacity(), expected[i]) << "after append " << i + 1;
  }
  for (int32_t i = 0; i < t.Count(); ++i) EXPECT_EQ(t.NameAt(i), "n" + std::to_string(i));
  // Clear empties the list but keeps its 16 slots.
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Capacity(), 16);
  EXPECT_EQ(t.Find("n0"), nullptr);
  t.Append("again", "v");
  EXPECT_STREQ(t.Find("again"), "v");
}

TEST(NameValueList, SortIsByUnsignedBytes) {
  NameValueList t;
  for (const char* n : {"x-amz-meta-b", "\xc3\xa9", "Date", "x-amz-meta-a", "Content-Type", "date"})
    t.Append(n, "v");
  // Unsigned byte order: C and D before d and x, and the name starting with byte 0xC3 last, where
  // signed bytes would put it first.
  t.Sort();
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Content-Type", "Date", "date", "x-amz-meta-a",
                                                 "x-amz-meta-b", "\xc3\xa9"}));
}

TEST(NameValueList, IndexOutOfRange) {
  NameValueList t;
  t.Append("a", "1");
  // Both -1 and Count() lie outside the range and give null.
  EXPECT_EQ(t.NameAt(-1), nullptr);
  EXPECT_EQ(t.NameAt(1), nullptr);
  EXPECT_EQ(t.ValueAt(1), nullptr);
}

TEST(HttpHeaderTable, Defaults) {
  HeaderList h;
  EXPECT_EQ(h.Method(), "GET");
  EXPECT_EQ(h.AccessKeyId(), "");
  EXPECT_EQ(h.SecretKey(), "");
  EXPECT_EQ(h.Resource(), "");
}

TEST(HttpHeaderTable, FieldsRefuseOverlongText) {
  HeaderList h;
  const std::string fits(kTextMax, 'k');
  const std::string tooLong(kTextMax + 1, 'k');
  using Setter = int (HeaderList::*)(std::string_view);
  using Getter = const std::string& (HeaderList::*)() const;
  struct Field { const char* name; Setter set; Getter get; };
  // Member pointers let one loop apply the same checks to each setter and getter; setters return 0
  // on success.
  const Field fields[] = {
      {"method", &HeaderList::SetMethod, &HeaderList::Method},
      {"access key id", &HeaderList::SetAccessKeyId, &HeaderList::AccessKeyId},
      {"secret key", &HeaderList::SetSecretKey, &HeaderList::SecretKey},
      {"resource", &HeaderList::SetResource, &HeaderList::Resource},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ((h.*f.set)("before"), 0);
    EXPECT_EQ((h.*f.set)(tooLong), kStatusTextTooLong);
    // A refused value keeps the previous one rather than storing a cut copy.
    EXPECT_EQ((h.*f.get)(), "before");  // unchanged, not cut
    EXPECT_EQ((h.*f.set)(fits), 0);
    EXPECT_EQ((h.*f.get)(), fits);
  }
}

TEST(HttpHeaderTable, Render) {
  HeaderList h;
  EXPECT_EQ(h.Render(), "");
  h.Append("host", "x");
  h.Append("date", "y");
  // One line of name, colon, space and value per pair, in list order.
  EXPECT_EQ(h.Render(), "host: x\ndate: y\n");

  char area[16384];
  ASSERT_EQ(h.Render(area, sizeof area), 0);
  EXPECT_STREQ(area, "host: x\ndate: y\n");

  // Exactly full: 16 bytes of text and the NUL.
  char exact[17];
  // Two 8-byte lines make 16 bytes, and the NUL needs the 17th.
  EXPECT_EQ(h.Render(exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "host: x\ndate: y\n");
  char small[16];
  // One byte short fails and leaves an empty string, not a partial rendering.
  EXPECT_EQ(h.Render(small, sizeof small), kStatusTextTooLong);
  EXPECT_STREQ(small, "");
}

}  // namespace
