// The listing cache without a server: pages parsed from text, keys added as
// writes add them, snapshots taken as the file list takes them.
#include "listingcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "messagereflector.h"
#include "repocrypt.h"
#include "payloadcipher.h"
#include "filemanager.h"

namespace {

// Builds a listing document: a fixed header, one Contents element per key with a constant Size and
// Owner, then `tail` placed just before the closing root tag, so truncation flags and markers sit
// inside the listing. Keys go in exactly as written, so entity text such as "&amp;" reaches the
// parser undecoded. Page({"a"}) ends in "<Key>a</Key>...</Contents>\n</ListBucketResult>".
std::string Page(const std::vector<std::string>& keys, const char* tail = "") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>b</Name><Prefix></Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>";
  for (const std::string& k : keys)
    xml += "<Contents><Key>" + k + "</Key><Size>1</Size><Owner><ID>x</ID></Owner></Contents>\n";
  xml += tail;
  xml += "</ListBucketResult>";
  return xml;
}

// One row of the parse table: the input text and each field ParseListingPage must report.
// nextMarker and lastKey are C strings compared against the parsed strings, with "" meaning none.
struct PageCase {
  const char* label;
  std::string xml;
  std::vector<std::string> keys;
  bool truncated;
  const char* nextMarker;
  const char* lastKey;
  bool complete;
};

// A 102400-byte key (100 * 1024). The parse table expects a text this long to end the page after
// the keys before it. The paging table expects ReadDir to answer it with kStatusBadListing.
const std::string kHugeKey(100 * 1024, 'k');

// Wraps one Contents element in `depth` levels of <a>. The reserve counts 7 bytes per level for
// "<a>" plus "</a>", and 64 for the middle. At depth 1000000 the text is about 7 MB, and the table
// expects no key and no complete page. Nested(2000) is also expected to be past the depth limit
// ReadDir applies.
std::string Nested(int depth) {
  std::string s;
  s.reserve(static_cast<std::size_t>(depth) * 7 + 64);
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += "<Contents><Key>x</Key></Contents>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

// Opens `depth` Contents elements, each holding a finished Key "n", and closes none of them. The
// table expects no keys at all, yet a lastKey of "n".
std::string NestedContents(int depth) {
  std::string s = "<ListBucketResult>";
  for (int i = 0; i < depth; ++i) s += "<Contents><Key>n</Key>";
  return s;
}

// In "last key by unsigned bytes" the last key is "\xc3\xa9", because its first byte 0xC3 is above
// 'z' (0x7A) when compared unsigned. "cut off inside the third key" drops the last 20 bytes of a
// two-key page, that is "\n" plus the 19-byte "</ListBucketResult>", so k2's Contents is still
// whole. A listing wrapped in, or followed by, another root keeps its keys but is not complete,
// while an empty listing is complete.
const PageCase kPages[] = {
    {"two keys", Page({"name/Root/a.jpg:h1", "obj/h1"}), {"name/Root/a.jpg:h1", "obj/h1"}, false, "",
     "obj/h1", true},
    {"truncated with next marker",
     Page({"a", "b"}, "<IsTruncated>true</IsTruncated><NextMarker>b</NextMarker>"), {"a", "b"}, true, "b",
     "b", true},
    {"truncated flag any case", Page({"a"}, "<IsTruncated>TRUE</IsTruncated>"), {"a"}, true, "", "a", true},
    {"not truncated", Page({"a"}, "<IsTruncated>false</IsTruncated>"), {"a"}, false, "", "a", true},
    {"entities replaced", Page({"name/Root/a&amp;b.jpg:h"}), {"name/Root/a&b.jpg:h"}, false, "",
     "name/Root/a&b.jpg:h", true},
    // Keys are names the user typed: runs of spaces and edge spaces stay.
    {"spaces kept byte for byte", Page({"name/Root/two  spaces.jpg:h", " lead and trail "}),
     {"name/Root/two  spaces.jpg:h", " lead and trail "}, false, "", "name/Root/two  spaces.jpg:h", true},
    {"tab kept", Page({"name/Root/a\tb.jpg:h"}), {"name/Root/a\tb.jpg:h"}, false, "",
     "name/Root/a\tb.jpg:h", true},
    {"UTF-8 kept as its bytes", Page({"name/Root/caf\xc3\xa9.jpg:h"}), {"name/Root/caf\xc3\xa9.jpg:h"},
     false, "", "name/Root/caf\xc3\xa9.jpg:h", true},
    {"next marker byte for byte",
     Page({"a"}, "<IsTruncated>true</IsTruncated><NextMarker>name/Root/x  y.jpg:h</NextMarker>"), {"a"},
     true, "name/Root/x  y.jpg:h", "a", true},
    {"last key by unsigned bytes", Page({"z", "\xc3\xa9", "a"}), {"z", "\xc3\xa9", "a"}, false, "",
     "\xc3\xa9", true},
    {"key outside Contents ignored", "<ListBucketResult><Key>stray</Key></ListBucketResult>", {}, false,
     "", "", true},
    {"not XML", "this is not a listing {\"json\": true}", {}, false, "", "", false},
    {"empty body", "", {}, false, "", "", false},
    {"cut off inside the third key",
     Page({"k1", "k2"}).substr(0, Page({"k1", "k2"}).size() - 20) + "<Contents><Key>k3", {"k1", "k2"},
     false, "", "k2", false},
    {"cut off inside a tag", "<ListBucketResult><Contents><Key>k1</Key></Contents><Conte", {"k1"}, false,
     "", "k1", false},
    {"100 KB key ends the page", Page({"before", kHugeKey, "after"}), {"before"}, false, "", "before", false},
    {"10^6 nested elements", Nested(1000000), {}, false, "", "", false},
    {"10^6 nested Contents", NestedContents(1000000), {}, false, "", "n", false},
    {"error document", "<Error><Code>SlowDown</Code><Key>obj/h</Key></Error>", {}, false, "", "", false},
    {"listing inside another root", "<Wrapper>" + Page({"a"}) + "</Wrapper>", {"a"}, false, "", "a", false},
    {"a second root after the listing", Page({"a"}) + "<ListBucketResult>", {"a"}, false, "", "a", false},
    {"empty listing", "<ListBucketResult></ListBucketResult>", {}, false, "", "", true},
};

// Each row is parsed on its own. SCOPED_TRACE adds the row's label to any failure, and only EXPECT
// checks are used, so the loop goes on past a failing row.
TEST(ListingPage, Table) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.label);
    ListingPage page = ParseListingPage(c.xml);
    EXPECT_EQ(page.keys, c.keys);
    EXPECT_EQ(page.truncated, c.truncated);
    EXPECT_EQ(page.nextMarker, c.nextMarker);
    EXPECT_EQ(page.lastKey, c.lastKey);
    EXPECT_EQ(page.complete, c.complete);
  }
}

// A page cut anywhere yields the keys of the complete Contents before the cut,
// never a key cut short or one from after it.
TEST(ListingPage, CutAtEveryByteKeepsWholeKeysOnly) {
  // The keys as the page carries them. The third holds an entity, so its expected form below holds
  // a plain "&".
  const std::vector<std::string> keys = {"name/Root/a b.jpg:h1", "obj/h1", "name/Root/x&amp;y.jpg:h2"};
  const std::vector<std::string> decoded = {"name/Root/a b.jpg:h1", "obj/h1", "name/Root/x&y.jpg:h2"};
  // The tail carries a truncation flag but no NextMarker, and it lies after all three Contents
  // elements.
  const std::string full = Page(keys, "<IsTruncated>true</IsTruncated>");
  // cut runs up to and including full.size(), so the uncut document is parsed too; cut 0 is the
  // empty body.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    ListingPage page = ParseListingPage(full.substr(0, cut));
    // Whatever the cut, the parsed keys must be a leading part of the decoded list, with no key
    // shortened.
    ASSERT_LE(page.keys.size(), decoded.size()) << cut;
    for (std::size_t i = 0; i < page.keys.size(); ++i) {
      ASSERT_EQ(page.keys[i], decoded[i]) << cut;
    }
    // The truncation flag follows every Contents element in the text, so a page that reports it
    // must already hold all three keys.
    if (page.truncated) {
      ASSERT_EQ(page.keys, decoded) << cut;
    }
    // Only the whole document is a listing.
    ASSERT_EQ(page.complete, cut == full.size()) << cut;
  }
}

// Each test gets a FileManager wired to a reflector that forwards to a QueueTarget. Members are
// built in the order declared, so the FileManager, declared last, is destroyed first, before the
// reflector whose address SetReflector received.
class DirCache : public ::testing::Test {
 protected:
  void SetUp() override {
    fm.SetReflector(&reflector);
    // Registers window's handle for message id 1127, the id that tests later pass to SetNotifyId
    // so that change notices land in window.
    reflector.AddTarget(window.Handle(), 1127);
  }

  // Builds an encrypted-name key "ename/<hex of the encrypted path>:<hash>". Each call makes a new
  // cipher from the given passphrase, independent of the passphrase set on the FileManager.
  std::string EncKey(const std::string& passphrase, const std::string& path, const std::string& hash) {
    auto cipher = MakeRepoCipher(passphrase);
    return "ename/" + EncryptPathHex(*cipher, path) + ":" + hash;
  }

  // Takes a fresh snapshot with filter f, expects status 200 and returns each entry as
  // "folder|name". When `failed` is given it receives list.failed. EXPECT rather than ASSERT lets
  // a test go on after a bad status.
  std::vector<std::string> Names(const ListingFilter& f, int* failed = nullptr) {
    FileList list;
    EXPECT_EQ(fm.GetDirList(list, f), 200);
    std::vector<std::string> names;
    for (const auto& e : list.entries) names.push_back(e.folder + "|" + e.name);
    if (failed) *failed = list.failed;
    return names;
  }

  MessageReflector reflector;
  QueueTarget window;
  FileManager fm;
};

TEST_F(DirCache, FolderFilterPrefixAndSort) {
  // The nine keys mix two files differing only in case, a subfolder, a sibling folder with the
  // same start, a root file, keys that are not names (obj/, meta/) and a name with no folder.
  for (const char* k : {"name/Root/Holidays/b.jpg:1", "name/Root/Holidays/B.jpg:2", "name/Root/Holidays/a.jpg:3",
                        "name/Root/Holland/c.jpg:4", "name/Root/Holidays/2007/d.jpg:5", "name/Root/e.jpg:6",
                        "obj/1", "meta/folders", "name/nofolder.jpg:7"})
    fm.Dir().AddKey(k);

  ListingFilter folder;
  // The folder is given in lower case yet matches "Root/Holidays". An exact folder leaves out
  // Holidays/2007 and Holland.
  folder.folder = "root/holidays";
  // Unsigned byte order: upper case before lower case.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Root/Holidays|B.jpg", "Root/Holidays|a.jpg",
                                                      "Root/Holidays|b.jpg"}));
  ListingFilter prefix;
  // folderPrefix matches the start of the folder text: b, B and a under Holidays, d under
  // Holidays/2007 and c under Holland make 5.
  prefix.folderPrefix = "Root/Hol";
  EXPECT_EQ(Names(prefix).size(), 5u);  // Holidays, Holidays/2007 and Holland

  // matchAll takes every key, including those that are not names. keepOrder is set, but only the
  // count is checked.
  ListingFilter all;
  all.matchAll = true;
  all.keepOrder = true;
  EXPECT_EQ(Names(all).size(), 9u);  // data objects and the tree too

  ListingFilter root;
  // "Root" matches only e.jpg, since the Holidays files sit in subfolders and
  // "name/nofolder.jpg:7" has no Root folder.
  root.folder = "Root";
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Root|e.jpg"}));
}

// A one-entry snapshot. Get accepts index 0, filling in the key and the hash after the colon, and
// refuses both 1 and -1.
TEST_F(DirCache, SnapshotIndexBounds) {
  fm.Dir().AddKey("name/Root/a.jpg:1");
  FileList list;
  ListingFilter f;
  ASSERT_EQ(fm.GetDirList(list, f), 200);
  FileListEntry e;
  EXPECT_TRUE(list.Get(0, e));
  EXPECT_EQ(e.key, "name/Root/a.jpg:1");
  EXPECT_EQ(e.hash, "1");
  EXPECT_FALSE(list.Get(1, e));
  EXPECT_FALSE(list.Get(-1, e));
}

TEST_F(DirCache, EncryptedNamesNeedTheRightPassphrase) {
  // Two names are encrypted under "right", one of them in another folder, and one plain name sits
  // in Root/Secret. With no passphrase set, only the plain name lists.
  fm.Dir().AddKey(EncKey("right", "Root/Secret/x.jpg", "h1"));
  fm.Dir().AddKey(EncKey("right", "Root/Other/y.jpg", "h2"));
  fm.Dir().AddKey("name/Root/Secret/plain.jpg:h3");
  ListingFilter f;
  f.folder = "Root/Secret";

  int failed = -1;
  EXPECT_EQ(Names(f, &failed), (std::vector<std::string>{"Root/Secret|plain.jpg"}));
  EXPECT_EQ(failed, 2);  // counted over the whole cache, not the folder

  fm.SetPassphrase("wrong");
  // ForgetDecryptions after each passphrase change makes the next snapshot try the encrypted names
  // again under the new passphrase.
  fm.ForgetDecryptions();
  EXPECT_EQ(Names(f, &failed).size(), 1u);
  EXPECT_EQ(failed, 2);

  fm.SetPassphrase("right");
  fm.ForgetDecryptions();
  // With the right passphrase both encrypted names decrypt and failed drops to 0, while y.jpg
  // stays out because its folder is Root/Other.
  EXPECT_EQ(Names(f, &failed), (std::vector<std::string>{"Root/Secret|plain.jpg", "Root/Secret|x.jpg"}));
  EXPECT_EQ(failed, 0);

  // Decrypted names stay until forgotten, even when the passphrase goes.
  fm.SetPassphrase("");
  EXPECT_EQ(Names(f, &failed).size(), 2u);
  fm.ForgetDecryptions();
  EXPECT_EQ(Names(f, &failed).size(), 1u);
  EXPECT_EQ(failed, 2);
}

// The key is added under "right" and lists. Re-adding the same key while the passphrase is "other"
// must list nothing and count one failure, so a repeated AddKey drops the earlier decryption.
TEST_F(DirCache, ReAddingAKeyForgetsItsDecryption) {
  const std::string key = EncKey("right", "Root/x.jpg", "h1");
  fm.SetPassphrase("right");
  fm.Dir().AddKey(key);
  ListingFilter f;
  f.folder = "Root";
  EXPECT_EQ(Names(f).size(), 1u);
  fm.SetPassphrase("other");
  fm.Dir().AddKey(key);
  int failed = 0;
  EXPECT_TRUE(Names(f, &failed).empty());
  EXPECT_EQ(failed, 1);
}

TEST_F(DirCache, AddKeyPostsChangeNoticeOnlyWithANotifyId) {
  // This AddKey runs with no notify id and posts nothing. After SetNotifyId(1127), an add posts
  // one message with that id and zero param and payload. KeyCount 2 shows the silent add was still
  // counted.
  fm.Dir().AddKey("name/Root/a.jpg:1");
  EXPECT_EQ(window.Pending(), 0u);
  fm.SetNotifyId(1127);
  fm.Dir().AddKey("name/Root/b.jpg:2");
  QueueTarget::Msg m;
  ASSERT_TRUE(window.Get(m, 0));
  EXPECT_EQ(m.msg, 1127u);
  EXPECT_EQ(m.param, 0u);
  EXPECT_EQ(m.payload, 0);
  EXPECT_EQ(fm.Dir().KeyCount(), 2);
  EXPECT_TRUE(fm.Dir().HasKey("name/Root/b.jpg:2"));
}

}  // namespace

namespace {

// Listings played by a script: each request's marker is recorded and answered
// with the next scripted page.
struct ScriptedListing {
  // A scripted answer: the status the fetch returns and the body it writes.
  struct Reply {
    int status;
    std::string body;
  };
  std::vector<Reply> replies;
  std::vector<std::string> markers;

  // The returned function captures this, so the ScriptedListing must outlive it. Request n
  // (counting from 1) gets replies[n-1]. A request past the script is still recorded in markers,
  // leaves body alone and returns 500.
  ListingCache::PageFetch Fetch() {
    return [this](const std::string& marker, std::string* body) {
      markers.push_back(marker);
      if (markers.size() > replies.size()) return 500;  // asked once too often
      *body = replies[markers.size() - 1].body;
      return replies[markers.size() - 1].status;
    };
  }
};

// A truncation flag with no NextMarker, so the next request's marker must come from the page's
// keys.
const char kTruncated[] = "<IsTruncated>true</IsTruncated>";

// Page one is truncated with NextMarker "m  x", which must be used byte for byte, both spaces
// included. Page two is truncated with no marker and keys n, z, p, so the next marker is the
// greatest key, "z", not the last listed, "p". Page three ends the listing, giving 2 + 3 + 1 = 6
// keys.
TEST_F(DirCache, PagingFollowsNextMarkerElseTheGreatestKey) {
  ScriptedListing s;
  s.replies = {{200, Page({"b", "a"}, "<IsTruncated>true</IsTruncated><NextMarker>m  x</NextMarker>")},
               {200, Page({"n", "z", "p"}, kTruncated)},
               {200, Page({"zz"})}};
  EXPECT_EQ(fm.Dir().ReadDir(s.Fetch()), 200);
  EXPECT_EQ(s.markers, (std::vector<std::string>{"", "m  x", "z"}));
  EXPECT_EQ(fm.Dir().KeyCount(), 6);
}

// Each row runs on a fresh FileManager with ReadDir's limit set to 5. It checks the returned
// status, how many requests were made and how many keys stayed.
TEST_F(DirCache, PagingStopsWhereTheServiceMisbehaves) {
  struct Case {
    const char* label;
    std::vector<ScriptedListing::Reply> replies;
    int status;
    std::size_t requests;
    int keys;
  };
  // "marker that does not advance": page two's greatest key is k1 again, so paging stops with 200
  // and the duplicate counts once. "goes back": k2 lies below k5, which stops it too, with both
  // keys kept. In "more keys than the limit" the second page would bring the total to 6, so none
  // of its keys stay. The six empty pages reach the limit by page count alone.
  const Case cases[] = {
      {"truncated, no marker, no key", {{200, Page({}, kTruncated)}}, 200, 1, 0},
      {"marker that does not advance",
       {{200, Page({"k1"}, kTruncated)}, {200, Page({"k1"}, kTruncated)}}, 200, 2, 1},
      {"marker that goes back",
       {{200, Page({"k5"}, kTruncated)}, {200, Page({"k2"}, kTruncated)}}, 200, 2, 2},
      {"failing second page keeps the first",
       {{200, Page({"k1", "k2"}, kTruncated)}, {503, "<Error/>"}}, 503, 2, 2},
      // A page that is no whole listing is an error, never an empty or
      // shortened bucket, and adds none of its keys.
      {"page that is not XML", {{200, "garbage"}}, kStatusBadListing, 1, 0},
      {"page cut short", {{200, Page({"k1", "k2"}).substr(0, 150)}}, kStatusBadListing, 1, 0},
      {"page nested past the depth limit", {{200, Nested(2000)}}, kStatusBadListing, 1, 0},
      {"page with a text past its limit", {{200, Page({"k1", kHugeKey})}}, kStatusBadListing, 1, 0},
      {"error document answered with 200", {{200, "<Error><Code>InternalError</Code></Error>"}},
       kStatusBadListing, 1, 0},
      {"damaged second page keeps the first",
       {{200, Page({"k1", "k2"}, kTruncated)}, {200, Page({"k3"}, kTruncated).substr(0, 120)}},
       kStatusBadListing, 2, 2},
      // The limit is lowered to 5 keys for these.
      {"more keys than the limit",
       {{200, Page({"k1", "k2", "k3"}, kTruncated)}, {200, Page({"k4", "k5", "k6"}, kTruncated)}},
       kStatusListingTooLong, 2, 3},
      {"empty pages count against the limit",
       {{200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>a</NextMarker>")},
        {200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>b</NextMarker>")},
        {200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>c</NextMarker>")},
        {200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>d</NextMarker>")},
        {200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>e</NextMarker>")},
        {200, Page({}, "<IsTruncated>true</IsTruncated><NextMarker>f</NextMarker>")}},
       kStatusListingTooLong, 6, 0},
      {"exactly the limit", {{200, Page({"k1", "k2", "k3"}, kTruncated)}, {200, Page({"k4", "k5"})}}, 200, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileManager local;
    ScriptedListing s;
    s.replies = c.replies;
    EXPECT_EQ(local.Dir().ReadDir(s.Fetch(), 5), c.status);
    EXPECT_EQ(s.markers.size(), c.requests);
    EXPECT_EQ(local.Dir().KeyCount(), c.keys);
  }
}

// A second QueueTarget takes log lines under id 1128, and the account name "photos" appears in
// each line. The first page succeeds and is truncated without NextMarker. The second answers 404,
// which ReadDir returns.
TEST_F(DirCache, EachPagePostsAChangeNoticeAndALogLine) {
  QueueTarget logWindow;
  reflector.AddTarget(logWindow.Handle(), 1128);
  fm.SetLogId(1128);
  fm.SetNotifyId(1127);
  ASSERT_EQ(fm.SetAccount("photos", "id", "secret"), 200);
  ScriptedListing s;
  s.replies = {{200, Page({"a"}, kTruncated)}, {404, ""}};
  EXPECT_EQ(fm.Dir().ReadDir(s.Fetch()), 404);
  EXPECT_EQ(window.Pending(), 1u);  // one page parsed
  std::vector<std::string> lines;
  QueueTarget::Msg m;
  // Each log payload is a NUL-terminated text, copied out and then handed to FreeLogText. The
  // second line's marker is "a", the greatest key of page one.
  while (logWindow.Get(m, 0)) {
    lines.emplace_back(reinterpret_cast<const char*>(m.payload));
    FreeLogText(m.payload);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"readdir photos marker : Success",
                                             "readdir photos marker a: Error 404"}));
}

}  // namespace

namespace {

// A bucket played in memory: prefix, marker and pages of at most 1000 keys,
// as the service answers them. Requests are recorded.
struct FakeBucket {
  // std::set keeps the keys sorted by unsigned byte value, the order that upper_bound and the
  // range scans in Answer rely on.
  std::set<std::string> keys;
  // Held while a request is appended to requests.
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> requests;  // prefix, marker
  std::string failPrefixMarker;  // a request with this marker fails with 503

  // Lists the keys strictly after marker (upper_bound) that start with prefix. Keys sorting below
  // the prefix are skipped, the first key sorting above it ends the scan, and at most 1000 are
  // taken. The second loop looks for one more prefixed key to set the truncation flag. No
  // NextMarker is ever written, so the caller must go on from its greatest key. For example,
  // prefix "ename/" with marker "ename/c" starts at the first key above "ename/c".
  std::string Answer(const std::string& prefix, const std::string& marker, int* status) {
    {
      std::lock_guard guard(lock);
      requests.emplace_back(prefix, marker);
    }
    // A request whose marker equals failPrefixMarker is recorded first and then answered with 503
    // and an error body. An empty failPrefixMarker fails nothing, not even the empty first marker.
    if (!failPrefixMarker.empty() && marker == failPrefixMarker) {
      *status = 503;
      return "<Error/>";
    }
    std::vector<std::string> page;
    auto it = keys.upper_bound(marker);
    for (; it != keys.end() && page.size() < 1000; ++it) {
      if (it->compare(0, prefix.size(), prefix) < 0) continue;
      if (it->compare(0, prefix.size(), prefix) > 0) break;
      page.push_back(*it);
    }
    bool more = false;
    for (; it != keys.end(); ++it) {
      if (it->compare(0, prefix.size(), prefix) == 0) {
        more = true;
        break;
      }
      if (it->compare(0, prefix.size(), prefix) > 0) break;
    }
    *status = 200;
    return Page(page, more ? kTruncated : "");
  }

  // A fetch by prefix and marker, the kind ReadNames takes. Whole below fixes the prefix to "" so
  // every key qualifies, the kind ReadDir takes. Both capture this.
  ListingCache::RangeFetch Ranges() {
    return [this](const std::string& prefix, const std::string& marker, std::string* body) {
      int status = 0;
      *body = Answer(prefix, marker, &status);
      return status;
    };
  }
  ListingCache::PageFetch Whole() {
    return [this](const std::string& marker, std::string* body) {
      int status = 0;
      *body = Answer("", marker, &status);
      return status;
    };
  }
  // Counts recorded requests with exactly this prefix. It is read only after the listing call has
  // returned.
  std::size_t RequestsFor(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.first == prefix;
    return n;
  }
};

// Gives 40 lower-case hex digits, zero padded: Hash(255) is 38 zeros then "ff". The 48-byte buffer
// holds the 40 digits and the NUL.
std::string Hash(int i) {
  char text[48];
  std::snprintf(text, sizeof text, "%040x", i);
  return text;
}

// Every key in the cache, read through a snapshot that takes them all.
std::set<std::string> Cached(FileManager& m) {
  // Takes a matchAll snapshot and gathers every entry's key into a set. The status of GetDirList
  // is not checked here.
  FileList list;
  ListingFilter all;
  all.matchAll = true;
  m.GetDirList(list, all);
  std::set<std::string> keys;
  for (const auto& e : list.entries) keys.insert(e.key);
  return keys;
}

TEST(PrefixListing, NamesOnlyEveryKindOfNameArrives) {
  FakeBucket bucket;
  std::set<std::string> names;
  // 1500 plain names, each with an obj/ data key. Further down come 3000 encrypted names, odd
  // spellings and four keys of neither prefix; "names/x" shares "name" but not "name/".
  for (int i = 0; i < 1500; ++i) {
    names.insert("name/Root/IMG_" + std::to_string(i) + ".jpg:" + Hash(i));
    bucket.keys.insert("obj/" + Hash(i));
  }
  // Encrypted names of every first digit, and spellings the program does not
  // write (upper case, no hex at all) that must not fall between the ranges.
  for (int i = 0; i < 3000; ++i) names.insert("ename/" + Hash(i * 7919).substr(34) + "ab:" + Hash(i));
  for (const char* odd : {"ename/:h", "ename/A1:h", "ename/Z:h", "ename/~x:h", "ename/0:h", "ename/9~:h",
                          "ename/f:h", "ename/fff:h", "NAME/Root/upper.jpg:h"})
    names.insert(odd);
  bucket.keys.insert(names.begin(), names.end());
  for (const char* other : {"meta/folders", "names/x", "emu", "zzz"}) bucket.keys.insert(other);

  FileManager m;
  EXPECT_EQ(m.Dir().ReadNames(bucket.Ranges()), 200);
  std::set<std::string> cached = Cached(m);
  std::set<std::string> want;
  for (const std::string& k : names) {
    // The service compares prefixes byte for byte; an upper-case "NAME/" is
    // outside both listings.
    if (k.rfind("name/", 0) == 0 || k.rfind("ename/", 0) == 0) want.insert(k);
  }
  EXPECT_EQ(cached, want);
  EXPECT_EQ(m.Dir().KeyCount(), static_cast<int>(want.size()));
  // Both prefixes went on in ranges after their first page.
  EXPECT_GT(bucket.RequestsFor("name/"), 2u);
  EXPECT_GT(bucket.RequestsFor("ename/"), 3u);
  // Counts the "ename/" requests made with exactly this marker.
  const auto asked = [&](const std::string& marker) {
    return std::count(bucket.requests.begin(), bucket.requests.end(), std::make_pair(std::string("ename/"), marker));
  };
  EXPECT_EQ(asked("ename/f"), 1);  // the last range starts at its own digit
  // Every request names one of the two prefixes, so the whole bucket is never listed.
  for (const auto& r : bucket.requests) EXPECT_TRUE(r.first == "name/" || r.first == "ename/") << r.first;
}

// However the paths look, the ranges a long "name/" listing is cut into
// leave no record out and take a modest number of requests.
TEST(PrefixListing, PathRangesMissNoRecord) {
  // A key pattern and how many keys to make from it.
  struct Shape {
    const char* label;
    std::function<std::string(int)> key;
    int count;
  };
  // The patterns vary what follows "name/": zero-padded numbers, unpadded numbers whose text order
  // differs from their numeric order, hex-led words, 37 numbered folders, upper-case letters
  // followed by non-ASCII bytes, and a colon right after the first folder letter.
  const Shape shapes[] = {
      {"numbered", [](int i) { char t[64]; std::snprintf(t, sizeof t, "name/Root/Big/IMG_%06d.jpg:%d", i, i); return std::string(t); }, 20000},
      {"unpadded", [](int i) { return "name/Root/IMG_" + std::to_string(i) + ".jpg:h"; }, 5000},
      {"words", [](int i) { return "name/Root/" + Hash(i * 2654435761u).substr(30) + " trip.jpg:h"; }, 5000},
      {"folders", [](int i) { return "name/Root/" + std::to_string(i % 37) + "/p" + std::to_string(i) + ".gif:h"; }, 6000},
      {"upper and odd bytes", [](int i) { return std::string("name/Root/") + static_cast<char>('A' + i % 26) + "\xc3\xa9 x" + std::to_string(i) + ":h"; }, 4000},
      {"one folder, colon early", [](int i) { return "name/R:" + std::to_string(i); }, 3000},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    FakeBucket bucket;
    for (int i = 0; i < shape.count; ++i) bucket.keys.insert(shape.key(i));
    // "namf" sorts just above every "name/..." key. It must stay out of the cache, as must the
    // other two.
    bucket.keys.insert({"obj/1", "meta/folders", "namf"});
    FileManager m;
    EXPECT_EQ(m.Dir().ReadNames(bucket.Ranges()), 200);
    std::set<std::string> want;
    for (const std::string& k : bucket.keys)
      if (k.rfind("name/", 0) == 0) want.insert(k);
    EXPECT_EQ(Cached(m), want);
    // The bound allows one request per 1000 keys plus 59 more. For "numbered" (20000 keys) that
    // means fewer than 80.
    EXPECT_LT(bucket.RequestsFor("name/"), static_cast<std::size_t>(shape.count / 1000 + 60));
  }
}

// Each prefix fits on one page that is not truncated, so each of the two prefixes takes one
// request and the three other keys are never fetched.
TEST(PrefixListing, SmallPrefixesTakeOneRequestEach) {
  FakeBucket bucket;
  bucket.keys = {"name/Root/a.jpg:1", "ename/00:2", "obj/1", "obj/2", "meta/folders"};
  FileManager m;
  EXPECT_EQ(m.Dir().ReadNames(bucket.Ranges()), 200);
  EXPECT_EQ(Cached(m), (std::set<std::string>{"name/Root/a.jpg:1", "ename/00:2"}));
  EXPECT_EQ(bucket.requests.size(), 2u);
}

TEST(PrefixListing, AFailingRangeFailsTheListingAndKeepsTheRest) {
  FakeBucket bucket;
  // 2000 encrypted names with 4-digit hex starts. Only the request whose marker is "ename/c"
  // fails, and ReadNames returns that 503.
  for (int i = 0; i < 2000; ++i) bucket.keys.insert("ename/" + Hash(i * 104729).substr(36) + ":" + Hash(i));
  bucket.keys.insert("name/Root/a.jpg:1");
  bucket.failPrefixMarker = "ename/c";
  FileManager m;
  EXPECT_EQ(m.Dir().ReadNames(bucket.Ranges()), 503);
  std::set<std::string> cached = Cached(m);
  EXPECT_EQ(cached.count("name/Root/a.jpg:1"), 1u);
  // The other ranges went on.
  for (const std::string& k : bucket.keys) {
    // Keys from "ename/d" on belong to later ranges, which must still be cached. Keys between
    // "ename/c" and "ename/d" are not checked.
    if (k >= "ename/d") {
      EXPECT_EQ(cached.count(k), 1u) << k;
    }
  }
}

// ReadDir over the whole bucket takes 1204 keys in two pages, 1000 then 204. It must cache every
// one, data objects and foreign keys included.
TEST(PrefixListing, WholeBucketForDestruction) {
  FakeBucket bucket;
  for (int i = 0; i < 1200; ++i) bucket.keys.insert("obj/" + Hash(i));
  bucket.keys.insert({"name/Root/a.jpg:1", "ename/00:2", "meta/folders", "foreign"});
  FileManager m;
  EXPECT_EQ(m.Dir().ReadDir(bucket.Whole()), 200);
  EXPECT_EQ(Cached(m), bucket.keys);
}

TEST_F(DirCache, HashIndexCountsNameRecordsOnly) {
  const std::string h = Hash(1);
  for (const std::string& k : {"name/Root/A/x.jpg:" + h, "name/Root/B/x.jpg:" + h, "obj/" + h,
                               EncKey("p", "Root/C/y.jpg", h), "name/Root/A/x.jpg:" + h /* again */,
                               std::string("name/Root/nohash.jpg:"), std::string("ename/zz")})
    fm.Dir().AddKey(k);
  // HashUses(h) is 3: the name records for A/x.jpg, B/x.jpg and the encrypted C/y.jpg, counted
  // from the hash after the colon although no passphrase is set. The obj/ key is no name record,
  // the repeated A/x.jpg counts once, and the empty hash and the colon-less "ename/zz" add
  // nothing.
  EXPECT_EQ(fm.Dir().HashUses(h), 3);
  EXPECT_EQ(fm.Dir().HashUses(""), 0);
  EXPECT_EQ(fm.Dir().HashUses(Hash(2)), 0);
}

// A snapshot brought up to date while keys arrive equals one made afresh,
// and changes that can alter what is already shown make it afresh.
TEST_F(DirCache, UpdatedSnapshotEqualsAFreshOne) {
  // The snapshot starts empty for Root/Trip and is updated in place. fresh() makes a new one with
  // the same filter to compare against.
  ListingFilter f;
  f.folder = "Root/Trip";
  FileList list;
  ASSERT_EQ(fm.GetDirList(list, f), 200);
  auto fresh = [&] {
    FileList again;
    fm.GetDirList(again, f);
    std::vector<std::string> keys;
    for (const auto& e : again.entries) keys.push_back(e.key);
    return keys;
  };
  auto keysOf = [](const FileList& l) {
    std::vector<std::string> keys;
    for (const auto& e : l.entries) keys.push_back(e.key);
    return keys;
  };
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 50; ++i) {
      // 97 is prime, so n is distinct for i 0..49; for example round 0, i 3 gives 111 % 97 = 14.
      // The hash varies by round and i, so all 250 Trip keys differ. The Other keys fall outside
      // the filter and must not appear.
      const int n = (i * 37 + round * 11) % 97;
      fm.Dir().AddKey("name/Root/Trip/" + std::to_string(n) + ".jpg:" + Hash(round * 100 + i));
      fm.Dir().AddKey("name/Root/Other/" + std::to_string(n) + ".jpg:" + Hash(i));
    }
    ASSERT_EQ(fm.Dir().UpdateDirList(list), 200);
    ASSERT_EQ(keysOf(list), fresh()) << round;
  }
  // 5 rounds of 50 distinct Trip keys.
  EXPECT_EQ(list.Count(), 250);

  // An encrypted name that fails now reads after the passphrase changes.
  fm.Dir().AddKey(EncKey("right", "Root/Trip/secret.jpg", Hash(999)));
  // With no passphrase set, the new encrypted name counts as failed and stays out of the list.
  fm.Dir().UpdateDirList(list);
  EXPECT_EQ(list.failed, 1);
  EXPECT_EQ(list.Count(), 250);
  // Unlike the passphrase test above, no ForgetDecryptions call comes before this update. The list
  // must still match a fresh snapshot and keep its filter.
  fm.SetPassphrase("right");
  fm.Dir().UpdateDirList(list);
  EXPECT_EQ(list.failed, 0);
  EXPECT_EQ(list.Count(), 251);
  EXPECT_EQ(keysOf(list), fresh());
  EXPECT_EQ(list.filter.folder, "Root/Trip");
}

}  // namespace
