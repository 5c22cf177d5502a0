/*
 * Table-driven checks of the repository's key strings and its folder tree text. ParseKey must
 * split hand-written keys into folder, name, hash and an encrypted flag. The key builders are
 * checked for exact output, for a round trip through ParseKey and against the kTextMax length
 * limit. The folder tree is read from indented text, written back in its stored CRLF form, merged
 * across three writers' views and searched by path. Shape flattens a written tree so that each
 * table row can state the expected tree on one line.
 */
#include "repokeys.h"

#include <gtest/gtest.h>

#include <string>

#include "textlimit.h"

namespace {

// Expected ParseKey result for one key; rows with folder, name and hash all empty are keys that
// ParseKey must not split.
struct KeyCase {
  const char* key;
  const char* folder;
  const char* name;
  const char* hash;
  bool encrypted;
};

// The prefix is matched without regard to case (NAME, Ename). The path runs up to the first ':',
// and its last '/' splits folder from name. An encrypted record puts its hex in folder and leaves
// name empty.
const KeyCase kKeys[] = {
    {"name/Root/a.jpg:ab12", "Root", "a.jpg", "ab12", false},
    {"name/Root/Holidays/2007/beach.jpg:ff00", "Root/Holidays/2007", "beach.jpg", "ff00", false},
    {"NAME/Root/a.jpg:x", "Root", "a.jpg", "x", false},
    {"Ename/00ff:ab", "00ff", "", "ab", true},
    {"ename/0a1b2c:ab12", "0a1b2c", "", "ab12", true},
    // A ':' typed into a folder name: the first ':' wins, as stored keys expect.
    {"name/Root/a:b/c.jpg:ab12", "Root", "a", "b/c.jpg:ab12", false},
    // A path without '/' has no file name and is never listed.
    {"name/beach.jpg:ab12", "beach.jpg", "", "ab12", false},
    // No ':' at all: nothing, though the encrypted flag is already known.
    {"name/Root/a.jpg", "", "", "", false},
    {"ename/00ff", "", "", "", true},
    {"name/:", "", "", "", false},
    {"name/Root/:h", "Root", "", "h", false},
    // Other kinds of keys.
    {"obj/ab12", "", "", "", false},
    {"meta/folders", "", "", "", false},
    {"names/Root/a.jpg:ab", "", "", "", false},
    {"nam", "", "", "", false},
    {"", "", "", "", false},
    // Names keep their bytes: spaces, UTF-8.
    {"name/Root/two  spaces.jpg:h", "Root", "two  spaces.jpg", "h", false},
    {"name/Root/caf\xc3\xa9.jpg:h", "Root", "caf\xc3\xa9.jpg", "h", false},
};

// The key goes into the trace so that a failing row names the key that broke.
TEST(ParseKey, Table) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.key);
    ParsedKey k = ParseKey(c.key);
    EXPECT_EQ(k.folder, c.folder);
    EXPECT_EQ(k.name, c.name);
    EXPECT_EQ(k.hash, c.hash);
    EXPECT_EQ(k.encrypted, c.encrypted);
  }
}

// Builds each kind of key, then parses the name record back. The path split at its last '/' gives
// folder Root/Holidays and name beach.jpg.
TEST(ObjectKeys, BuildAndRoundTrip) {
  std::string key;
  ASSERT_TRUE(MakeObjectKey(kDataPrefix, "ab12", key));
  EXPECT_EQ(key, "obj/ab12");
  ASSERT_TRUE(MakeObjectKey(kMetaPrefix, kFoldersMetaName, key));
  EXPECT_EQ(key, "meta/folders");
  ASSERT_TRUE(MakeNameRecordKey("Root/Holidays/beach.jpg", "ab12", key));
  EXPECT_EQ(key, "name/Root/Holidays/beach.jpg:ab12");
  ParsedKey k = ParseKey(key);
  EXPECT_EQ(k.folder, "Root/Holidays");
  EXPECT_EQ(k.name, "beach.jpg");
  ASSERT_TRUE(MakeEncNameRecordKey("00ff", "ab12", key));
  EXPECT_EQ(key, "ename/00ff:ab12");
}

// Worked limit: 5 bytes of "name/" + 977 of path + 1 of ':' + 40 of hash = 1023, which must equal
// kTextMax.
TEST(ObjectKeys, LongestPathsFitAndOneMoreIsRefused) {
  const std::string hash(40, 'a');
  std::string key = "unchanged";
  // 1023 - "name/" - ":" - hash leaves 977 bytes of path.
  ASSERT_TRUE(MakeNameRecordKey(std::string(977, 'p'), hash, key));
  EXPECT_EQ(key.size(), kTextMax);
  key = "unchanged";
  EXPECT_FALSE(MakeNameRecordKey(std::string(978, 'p'), hash, key));
  // A refused build must leave the caller's string as it was, not half-written.
  EXPECT_EQ(key, "unchanged");
  // An encrypted record leaves 976 hex digits.
  EXPECT_TRUE(MakeEncNameRecordKey(std::string(976, '0'), hash, key));
  // 6 bytes of "ename/" + 978 + 1 + 40 = 1025, two bytes over the limit.
  EXPECT_FALSE(MakeEncNameRecordKey(std::string(978, '0'), hash, key));
}

// The tree written back as text with '|' for line ends and '>' for TABs, so
// that a table row shows the whole shape at a glance.
std::string Shape(const std::vector<FolderNode>& roots) {
  // Dropping '\r' makes the CRLF line ends of the written form show as one '|' each.
  std::string s = FormatFolderTree(roots);
  std::string out;
  for (char c : s) {
    if (c == '\t') out += '>';
    else if (c == '\r') continue;
    else if (c == '\n') out += '|';
    else out += c;
  }
  return out;
}

// badLine counts lines from 1 and names the line where reading stopped; it is 0 when the read was
// complete.
struct TreeCase {
  const char* label;
  std::string text;
  const char* shape;  // of what was read
  bool complete;
  std::size_t badLine;
};

// A line may be at most one level deeper than the folder before it, and that level is counted from
// the folder's level rather than its indent. So the first line is top-level whatever its indent.
const TreeCase kTrees[] = {
    {"stored form", std::string("Root\r\n\tHolidays\r\n\t\t2007\r\n\tWork\r\n\0", 32),
     "Root|>Holidays|>>2007|>Work|", true, 0},
    {"LF only", "Root\n\tA\n\tB\n", "Root|>A|>B|", true, 0},
    {"CR only", "Root\r\tA\r\t\tB", "Root|>A|>>B|", true, 0},
    {"spaces indent like TABs", "Root\n A\n  B\n \tC\n", "Root|>A|>>B|>>C|", true, 0},
    {"back up two levels", "Root\n\tA\n\t\tB\n\t\t\tC\n\tD\nTop2\n\tE\n",
     "Root|>A|>>B|>>>C|>D|Top2|>E|", true, 0},
    {"several top-level folders", "A\nB\nC\n", "A|B|C|", true, 0},
    {"first line is top-level whatever its indent", "\t\tRoot\n\tA\nB\n", "Root|>A|B|", true, 0},
    {"blank lines skipped", "Root\r\n\r\n\t\r\n\tA\r\n", "Root|>A|", true, 0},
    {"text ends at the first NUL", std::string("Root\n\tA\0\tB\n", 11), "Root|>A|", true, 0},
    {"names keep inner and trailing spaces", "Root\n\tmy  pics \n", "Root|>my  pics |", true, 0},
    {"empty text", "", "", true, 0},
    {"a line two levels too deep stops the load there", "Root\n\tA\n\t\t\tDeep\n\tB\n", "Root|>A|",
     false, 3},
    {"too deep right after the first line", "Root\n\t\tX\n", "Root|", false, 2},
    {"too deep counts from the previous folder's level, not its indent", "\t\tRoot\n\t\tX\n",
     "Root|", false, 2},
};

// Each row is compared on three things: the shape of what was read, the complete flag and the bad
// line.
TEST(FolderTree, ReadTable) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.label);
    FolderTreeRead r = ReadFolderTree(c.text);
    EXPECT_EQ(Shape(r.roots), c.shape);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(r.badLine, c.badLine);
  }
}

// One root holding Holidays (with 2007) and Work. Writing gives TAB indents and CRLF ends, and
// reading that text back gives the same shape.
TEST(FolderTree, WriteGivesStoredForm) {
  std::vector<FolderNode> roots{
      {"Root", {{"Holidays", {{"2007", {}}}}, {"Work", {}}}},
  };
  EXPECT_EQ(FormatFolderTree(roots), "Root\r\n\tHolidays\r\n\t\t2007\r\n\tWork\r\n");
  FolderTreeRead back = ReadFolderTree(FormatFolderTree(roots));
  EXPECT_TRUE(back.complete);
  EXPECT_EQ(Shape(back.roots), Shape(roots));
}

// Three writers' views of one tree: what this writer read (base), what it
// wants (mine) and what another writer stored meanwhile (theirs).
TEST(FolderTree, MergeKeepsEveryWritersChange) {
  struct Case {
    const char* label;
    const char* base;
    const char* mine;
    const char* theirs;
    const char* merged;
  };
  // The rows pin the merge rules. A folder goes only when mine dropped it from base, unless theirs
  // put a subfolder in it. A folder theirs removed is not restored from my stale copy. Names match
  // without case, and theirs' spelling is kept. Siblings come out ordered by name without regard
  // to case, e.g. a, B, c.
  const Case cases[] = {
      {"both added a folder", "Root\n", "Root\n\tMine\n", "Root\n\tCLI test\n",
       "Root\r\n\tCLI test\r\n\tMine\r\n"},
      {"a nested addition brings its new parents", "Root\n", "Root\n\tA\n\t\tB\n", "Root\n\tZ\n",
       "Root\r\n\tA\r\n\t\tB\r\n\tZ\r\n"},
      {"my removal goes through", "Root\n\tOld\n", "Root\n", "Root\n\tOld\n\tNew\n", "Root\r\n\tNew\r\n"},
      {"their removal is not undone by my stale copy", "Root\n\tGone\n\tKeep\n",
       "Root\n\tGone\n\tKeep\n\tMine\n", "Root\n\tKeep\n", "Root\r\n\tKeep\r\n\tMine\r\n"},
      {"a removed folder stays while another writer put a subfolder in it", "Root\n\tX\n", "Root\n",
       "Root\n\tX\n\t\tY\n", "Root\r\n\tX\r\n\t\tY\r\n"},
      {"removing a folder with its subfolders", "Root\n\tX\n\t\tY\n", "Root\n", "Root\n\tX\n\t\tY\n",
       "Root\r\n"},
      {"paths match without regard to case", "Root\n", "Root\n\tholiday\n", "Root\n\tHoliday\n",
       "Root\r\n\tHoliday\r\n"},
      {"nothing read: everything mine is added, nothing removed", "", "Root\n\tAfter404\n",
       "Root\n\tD\n\tNew\n\t\tP\n\t\t\tSub1\n",
       "Root\r\n\tAfter404\r\n\tD\r\n\tNew\r\n\t\tP\r\n\t\t\tSub1\r\n"},
      {"new siblings go in the tree's order", "Root\n", "Root\n\tb\n", "Root\n\ta\n\tB\n\tc\n",
       "Root\r\n\ta\r\n\tB\r\n\tc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each text is read first, so the merge works on trees and its result is compared in stored
    // form.
    EXPECT_EQ(FormatFolderTree(MergeFolderTrees(ReadFolderTree(c.base).roots, ReadFolderTree(c.mine).roots,
                                                ReadFolderTree(c.theirs).roots)),
              c.merged);
  }
}

// Paths must match level by level: "Root/Hol" is only a prefix and "Root/2007" skips a level, so
// both fail.
TEST(FolderTree, HasMatchesWholePathsWithoutCase) {
  const std::vector<FolderNode> roots = ReadFolderTree("Root\n\tHoliday\n\t\t2007\n").roots;
  EXPECT_TRUE(FolderTreeHas(roots, "Root"));
  EXPECT_TRUE(FolderTreeHas(roots, "root/holiday/2007"));
  EXPECT_FALSE(FolderTreeHas(roots, "Root/Hol"));
  EXPECT_FALSE(FolderTreeHas(roots, "Root/2007"));
}

}  // namespace
