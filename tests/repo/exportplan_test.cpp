#include "exportplan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct NameCase {
  std::string stored;
  std::string safe;
  bool changed;
};

TEST(SafeExportName, Table) {
  const NameCase cases[] = {
      {"IMG_0001.jpg", "IMG_0001.jpg", false},
      {"Grüße aus Köln.png", "Grüße aus Köln.png", false},
      {".hidden", ".hidden", false},
      {"", "unnamed", true},
      {".", "unnamed", true},
      {"..", "unnamed", true},
      {"...", "...", false},  // only the two names that move up or stay are special
      {"../../etc/passwd", ".._.._etc_passwd", true},
      {"/abs.jpg", "_abs.jpg", true},
      {"a\nb.jpg", "a_b.jpg", true},
      {std::string("nul\0in.jpg", 10), "nul_in.jpg", true},
      {"tab\there\x7f.jpg", "tab_here_.jpg", true},
      {"\x1b[31mred.jpg", "_[31mred.jpg", true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.stored);
    bool changed = !c.changed;
    EXPECT_EQ(SafeExportName(c.stored, &changed), c.safe);
    EXPECT_EQ(changed, c.changed);
  }
}

// A thousand-byte stored name would be refused by every file system; the
// cut keeps the extension and never splits a character.
TEST(SafeExportName, LongNamesAreCutKeepingExtensionAndCharacters) {
  std::string stored;
  for (int i = 0; i < 400; ++i) stored += "\xc3\xa9";  // é, two bytes each
  stored += ".jpeg";
  bool changed = false;
  const std::string safe = SafeExportName(stored, &changed);
  EXPECT_TRUE(changed);
  EXPECT_LE(safe.size(), kExportNameMax);
  EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
  const std::string stem = safe.substr(0, safe.size() - 5);
  EXPECT_EQ(stem.size() % 2, 0u);
  EXPECT_EQ(stem.substr(stem.size() - 2), "\xc3\xa9");
  EXPECT_LE(NumberedName(safe, kExportNumberLimit).size(), 255u);

  // Bytes that are no UTF-8 at all are cut at the limit, never to nothing.
  const std::string junk = "\xb5\x96" + std::string(300, '\xae');
  EXPECT_EQ(SafeExportName(junk, &changed), junk.substr(0, kExportNameMax));
}

TEST(NumberedName, Table) {
  struct Case {
    const char* name;
    int n;
    const char* numbered;
  };
  const Case cases[] = {
      {"IMG_1.jpg", 1, "IMG_1.jpg"},
      {"IMG_1.jpg", 2, "IMG_1 (2).jpg"},
      {"IMG_1.jpg", 10, "IMG_1 (10).jpg"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {".hidden", 2, ".hidden (2)"},
      {"README", 3, "README (3)"},
      {"photo.", 2, "photo (2)."},
      {"a.thisisnoextensionatall", 2, "a.thisisnoextensionatall (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n));
    EXPECT_EQ(NumberedName(c.name, c.n), c.numbered);
  }
}

TEST(FolderWithin, SiblingsThatBeginAlikeAreOutside) {
  EXPECT_TRUE(FolderWithin("Root/Holiday", "Root/Holiday"));
  EXPECT_TRUE(FolderWithin("root/holiday/2007", "Root/Holiday"));
  EXPECT_FALSE(FolderWithin("Root/Holiday2", "Root/Holiday"));
  EXPECT_FALSE(FolderWithin("Root", "Root/Holiday"));
}

FileListEntry Entry(const std::string& folder, const std::string& name, char digit, bool encrypted = false,
                    bool decrypted = false) {
  FileListEntry e;
  e.folder = folder;
  e.name = name;
  e.hash = std::string(40, digit);
  e.key = "name/" + folder + "/" + name + ":" + e.hash;
  e.encrypted = encrypted;
  e.decrypted = decrypted;
  return e;
}

struct Planned {
  std::string dir, name;
  bool replaced;
};

void ExpectPlan(const std::vector<ExportItem>& items, const std::vector<Planned>& want) {
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].dir, want[i].dir);
    EXPECT_EQ(items[i].name, want[i].name);
    EXPECT_EQ(items[i].replaced, want[i].replaced);
  }
}

// The folder itself, its subfolders as directories, nothing from a sibling
// that merely begins alike, and hostile folder names made harmless: no
// component of a planned path can be empty, "." or "..", or hold a "/".
TEST(PlanFolderExport, SubfoldersBecomeDirectoriesAndHostileNamesAreReplaced) {
  const std::vector<FileListEntry> entries = {
      Entry("Root/Holiday", "a.jpg", '1'),
      Entry("Root/Holiday/2007", "b.jpg", '2'),
      Entry("Root/holiday/2007", "c.jpg", '3'),  // the same folder, spelled otherwise
      Entry("Root/Holiday2", "d.jpg", '4'),
      Entry("Root/Holiday/..", "e.jpg", '5'),
      Entry("Root/Holiday/../..", "f.jpg", '6'),
      Entry("Root/Holiday//x", "g.jpg", '7'),
      Entry("Root/Holiday/.", "..", '8'),
      Entry("Root/Holiday/new\nline", "h.jpg", '9'),
      Entry("Root/Holiday", "", 'a', true, false),  // a name that did not decrypt: no folder known
      Entry("Root/Holiday", "enc.jpg", 'b', true, true),
  };
  const std::vector<ExportItem> items = PlanFolderExport(entries, "Root/Holiday", "Holiday");
  ExpectPlan(items, {
                        {"Holiday", "a.jpg", false},
                        {"Holiday/2007", "b.jpg", false},
                        {"Holiday/2007", "c.jpg", false},
                        {"Holiday/unnamed", "e.jpg", true},
                        {"Holiday/unnamed/unnamed", "f.jpg", true},
                        {"Holiday/unnamed/x", "g.jpg", true},
                        {"Holiday/unnamed", "unnamed", true},
                        {"Holiday/new_line", "h.jpg", true},
                        {"Holiday", "enc.jpg", false},
                    });
  EXPECT_TRUE(items.back().encrypted);
  EXPECT_EQ(items[1].hash, std::string(40, '2'));
  EXPECT_EQ(items[3].storedFolder, "Root/Holiday/..");

  // Without a top directory the folder's files go straight into the chosen one.
  ExpectPlan(PlanFolderExport({entries[0], entries[1]}, "root/holiday", ""),
             {{"", "a.jpg", false}, {"2007", "b.jpg", false}});
  // The folder tree's spelling names a directory, whatever the records say.
  const std::vector<FolderNode> tree = {{"Root", {{"Holiday", {{"Day2", {}}}}}}};
  ExpectPlan(
      PlanFolderExport({Entry("root/holiday/day2", "b.jpg", '2'), Entry("Root/Holiday/DAY2/Night", "n.jpg", '3')},
                       "Root/Holiday", "", tree),
      {{"Day2", "b.jpg", false}, {"Day2/Night", "n.jpg", false}});
  // A hostile top folder name is replaced as well.
  ExpectPlan(PlanFolderExport({Entry("..", "z.jpg", 'c')}, "..", ".."), {{"unnamed", "z.jpg", true}});
}

TEST(PlanFileExport, NamesAreMadeSafeAndUnreadableOnesGoByTheirHash) {
  const std::vector<ExportItem> items = PlanFileExport({
      Entry("Root", "IMG_1.jpg", '1'),
      Entry("Root", "..", '2'),
      Entry("Root", "", '3', true, false),
  });
  ExpectPlan(items, {{"", "IMG_1.jpg", false}, {"", "unnamed", true}, {"", std::string(40, '3'), true}});
  EXPECT_TRUE(items[2].encrypted);
}

// Nothing may be written through a link or a file planted where a directory
// goes, and a stopped export touches nothing. These are settled before any
// request, so no server is needed.
TEST(ExportOne, RefusesLinksAndFilesInPlaceOfDirectoriesAndHonoursStop) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/orbisk_export_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  const fs::path root = base / "chosen";
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "Trip");
  {
    std::FILE* f = std::fopen((root / "Notes").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  // Through the link, below it, and below a plain file.
  for (const char* dir : {"Trip", "Trip/Day", "Notes/x"}) {
    SCOPED_TRACE(dir);
    ExportItem item;
    item.hash = std::string(40, '1');
    item.dir = dir;
    item.name = "a.jpg";
    ExportOutcome outcome;
    EXPECT_EQ(ExportOne(S3Account{}, nullptr, root.string(), item, nullptr, &outcome), kStatusExportBlocked);
    EXPECT_TRUE(outcome.written.empty());
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));

  std::atomic<bool> stop{true};
  ExportItem item;
  item.hash = std::string(40, '1');
  item.dir = "New";
  item.name = "a.jpg";
  EXPECT_EQ(ExportOne(S3Account{}, nullptr, root.string(), item, &stop, nullptr), kStatusExportCancelled);
  EXPECT_FALSE(fs::exists(root / "New"));
  fs::remove_all(base);
}

}  // namespace
