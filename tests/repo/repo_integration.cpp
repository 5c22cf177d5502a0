// The repository against the local S3 server: what lands in the bucket, byte
// for byte, and what comes back through listings, fetches and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hmacsha1.h"
#include "messagereflector.h"
#include "repocrypt.h"
#include "s3env.h"
#include "filemanager.h"
#include "s3connection.h"
#include "s3requests.h"
#include "strutil.h"
#include "support_repo.h"
#include "tempdir.h"
#include "network.h"

namespace {

std::string Picture(int seed, std::size_t size = 3000) {
  return s3test::RandomBytes(size, static_cast<unsigned>(seed));
}

// Each test gets a bucket of its own and a file manager wired to a log window.
class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    ASSERT_TRUE(s3test::UseLocalS3());
    bucket = s3test::UniqueBucket("repo");
    Configure(fm);
    ASSERT_EQ(fm.CreateBucket(), 200);
  }

  void TearDown() override {
    if (bucket.empty()) return;
    FileManager cleanup;
    Configure(cleanup);
    cleanup.DestroyBucket();
    DrainLog();
  }

  void Configure(FileManager& m) {
    ASSERT_EQ(m.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
    m.SetReflector(&reflector);
    m.SetLogId(1128);
    // These tests look at deletions as they happen; the grace period that
    // guards against other programs has tests of its own.
    m.SetDataGraceSeconds(0);
  }

  // Log lines since the last call.
  std::vector<std::string> DrainLog() {
    std::vector<std::string> lines;
    QueueTarget::Msg m;
    while (logWindow.Get(m, 0)) {
      lines.emplace_back(reinterpret_cast<const char*>(m.payload));
      FreeLogText(m.payload);
    }
    return lines;
  }

  static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  S3Account Account() { return fm.Account(); }

  // Every key of the bucket, read by a file manager that has seen nothing.
  std::vector<std::string> BucketKeys() {
    FileManager fresh;
    Configure(fresh);
    EXPECT_EQ(fresh.Dir().ReadDir(), 200);
    FileList list;
    ListingFilter all;
    all.matchAll = true;
    fresh.GetDirList(list, all);
    std::vector<std::string> keys;
    for (const auto& e : list.entries) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // The files of folder as a snapshot of m's listing cache.
  static FileList List(FileManager& m, const std::string& folder) {
    FileList list;
    ListingFilter f;
    f.folder = folder;
    m.GetDirList(list, f);
    return list;
  }

  // Imports and commits as a background worker does.
  int ImportCommit(FileManager& m, const std::string& folder, const std::string& path, int options,
                   std::string* hash = nullptr) {
    FileObject* f = nullptr;
    int st = m.Import(folder, path, options, &f);
    if (st != 200) return st;
    if (hash) *hash = f->Name();
    st = f->Commit();
    f->Release();
    return st;
  }

  std::string bucket;
  MessageReflector reflector;
  QueueTarget logWindow;
  FileManager fm;

 private:
  struct Registrar {
    Registrar(MessageReflector& r, QueueTarget& w) { r.AddTarget(w.Handle(), 1128); }
  } registrar{reflector, logWindow};
};

TEST_F(Repo, PlainImportListFetchDelete) {
  const std::string bytes = Picture(1);
  std::string hash;
  ASSERT_EQ(ImportCommit(fm, "Root/Holidays", WriteTemp("beach.jpg", bytes), 3, &hash), 200);
  EXPECT_EQ(hash, Sha1Hex(bytes));
  EXPECT_EQ(BucketKeys(), (std::vector<std::string>{"name/Root/Holidays/beach.jpg:" + hash, "obj/" + hash}));

  std::string stored;
  bool marked = true;
  ASSERT_EQ(S3GetObject(Account(), "obj/" + hash, &stored, &marked), 200);
  EXPECT_EQ(stored, bytes);
  EXPECT_FALSE(marked);
  ASSERT_EQ(S3GetObject(Account(), "name/Root/Holidays/beach.jpg:" + hash, &stored, &marked), 200);
  EXPECT_EQ(stored, "a");
  EXPECT_FALSE(marked);

  // Another session lists the folder and fetches the picture.
  FileManager other;
  Configure(other);
  ASSERT_EQ(other.Dir().ReadDir(), 200);
  FileList list = List(other, "root/holidays");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.entries[0].name, "beach.jpg");
  FileObject* pic = other.GetCached(list.entries[0].hash);
  ASSERT_EQ(pic->Retrieve(), 200);
  EXPECT_FALSE(pic->Decrypted());
  const std::string out = PrivateTempPath("fetched.jpg");
  ASSERT_EQ(pic->WriteLocal(out), 200);
  pic->Release();
  EXPECT_EQ(ReadFile(out), bytes);

  ASSERT_TRUE(S3Succeeded(other.DeleteFile(list.entries[0].key)));
  EXPECT_TRUE(BucketKeys().empty());
}

TEST_F(Repo, EncryptedPayloadsAndNamesAsStored) {
  fm.SetPassphrase("correct horse");
  auto cipher = fm.Cipher();
  const std::string bytes = Picture(2);
  const std::string enc = EncryptPayload(*cipher, bytes);

  struct Case {
    int options;
    const char* file;
    bool nameEncrypted;
  } cases[] = {{1, "plainname.jpg", false}, {3, "secretname.jpg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string hash;
    ASSERT_EQ(ImportCommit(fm, "Root/Private", WriteTemp(c.file, bytes), c.options, &hash), 200);
    EXPECT_EQ(hash, Sha1Hex(enc));  // named by the stored bytes

    std::string stored;
    bool marked = false;
    ASSERT_EQ(S3GetObject(Account(), "obj/" + hash, &stored, &marked), 200);
    EXPECT_EQ(stored, enc);
    EXPECT_TRUE(marked);

    bool found = false;
    for (const std::string& key : BucketKeys()) {
      ParsedKey k = ParseKey(key);
      if (k.hash != hash) continue;
      if (!c.nameEncrypted && key == "name/Root/Private/" + std::string(c.file) + ":" + hash) {
        found = true;
      } else if (c.nameEncrypted && k.encrypted) {
        std::string raw, plain;
        ASSERT_GE(HexDecode(k.folder, &raw), 0);
        ASSERT_TRUE(DecryptPayload(*cipher, raw, &plain));
        EXPECT_EQ(plain, std::string("ENRoot/Private/secretname.jpg") + '\0');
        ASSERT_EQ(S3GetObject(Account(), key, &stored, &marked), 200);
        EXPECT_EQ(stored, "a");
        EXPECT_TRUE(marked);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }

  // The same stored object, fetched with and without the passphrase.
  const std::string hash = Sha1Hex(enc);
  FileManager keyed, keyless;
  Configure(keyed);
  Configure(keyless);
  keyed.SetPassphrase("correct horse");
  FileObject* a = keyed.GetCached(hash);
  FileObject* b = keyless.GetCached(hash);
  ASSERT_EQ(a->Retrieve(), 200);
  ASSERT_EQ(b->Retrieve(), 200);
  std::string pa, pb;
  a->CopyOut(&pa);
  b->CopyOut(&pb);
  EXPECT_TRUE(a->Decrypted());
  EXPECT_EQ(pa, bytes);
  EXPECT_FALSE(b->Decrypted());
  EXPECT_EQ(pb, enc);
  a->Release();
  b->Release();
}

TEST_F(Repo, EncryptedNamesListOnlyWithTheRightPassphrase) {
  fm.SetPassphrase("right");
  ASSERT_EQ(ImportCommit(fm, "Root/Vault", WriteTemp("x.jpg", Picture(3)), 3), 200);
  ASSERT_EQ(ImportCommit(fm, "Root", WriteTemp("open.jpg", Picture(4)), 3), 200);

  FileManager reader;
  Configure(reader);
  ASSERT_EQ(reader.Dir().ReadDir(), 200);
  for (const char* pass : {"", "wrong"}) {
    SCOPED_TRACE(pass);
    reader.SetPassphrase(pass);
    reader.ForgetDecryptions();
    FileList list = List(reader, "Root/Vault");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.failed, 2);
  }
  reader.SetPassphrase("right");
  reader.ForgetDecryptions();
  FileList list = List(reader, "Root/Vault");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.entries[0].name, "x.jpg");
  EXPECT_EQ(list.failed, 0);
}

TEST_F(Repo, NamesComeBackByteForByte) {
  const std::vector<std::string> names = {"two  spaces.jpg", " edge .jpg", "caf\xc3\xa9 & co.jpg",
                                          "plus+percent%.jpg"};
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(ImportCommit(fm, "Root/My  Folder", WriteTemp(names[i], Picture(10 + static_cast<int>(i))), 3),
              200);
  FileManager reader;
  Configure(reader);
  ASSERT_EQ(reader.Dir().ReadDir(), 200);
  FileList list = List(reader, "Root/My  Folder");
  std::vector<std::string> got;
  for (const auto& e : list.entries) got.push_back(e.name);
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (const auto& e : list.entries) EXPECT_TRUE(S3Succeeded(reader.DeleteFile(e.key))) << e.key;
  EXPECT_TRUE(BucketKeys().empty());
}

// Writes or deletes the 2,500 keys of the paging test four at a time over
// plain HTTP: a TLS handshake per request would make this the slowest test by
// far. Returns the number of failed requests.
int BulkOverHttp(int op, const S3Account& account) {
  S3Endpoint http;
  if (ParseS3Endpoint(s3test::S3Env().endpointHttp, &http) != 0) return -1;
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i; (i = next++) < 2500;) {
        char key[96];
        std::snprintf(key, sizeof key, "name/Root/bulk/%04d.jpg:%040d", i, i);
        S3Connection con(op, account.bucket, key, account.accessKey, account.secretKey);
        con.SetEndpoint(http);
        if (op == kS3WriteObject) {
          con.uploadData = "a";
          con.uploadLength = 1;
        }
        if (!S3Succeeded(con.Perform())) ++failures;
      }
    });
  for (auto& w : workers) w.join();
  return failures;
}

TEST_F(Repo, BucketOf2500KeysReadsInThreePages) {
  ASSERT_EQ(BulkOverHttp(kS3WriteObject, Account()), 0);

  FileManager reader;
  Configure(reader);
  DrainLog();
  ASSERT_EQ(reader.Dir().ReadDir(), 200);
  std::vector<std::string> log = DrainLog();
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker "), 3);
  // Each page starts after the greatest key of the page before.
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker name/Root/bulk/0999.jpg:"), 1);
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker name/Root/bulk/1999.jpg:"), 1);
  EXPECT_EQ(reader.Dir().KeyCount(), 2500);
  FileList list = List(reader, "Root/bulk");
  ASSERT_EQ(list.Count(), 2500);
  EXPECT_EQ(list.entries.front().name, "0000.jpg");
  EXPECT_EQ(list.entries.back().name, "2499.jpg");
  ASSERT_EQ(BulkOverHttp(kS3DeleteObject, Account()), 0);  // quicker than TearDown's one by one
}

TEST_F(Repo, CacheEvictsTheLeastRecentlyUsedOf21) {
  std::vector<std::string> hashes(21);
  for (int i = 0; i < 21; ++i)
    ASSERT_EQ(ImportCommit(fm, "Root", WriteTemp("p" + std::to_string(i) + ".jpg", Picture(100 + i, 64)), 1,
                           &hashes[i]),
              200);
  FileManager viewer;
  Configure(viewer);
  auto fetch = [&](int i) {
    FileObject* f = viewer.GetCached(hashes[i]);
    int st = f->Retrieve();
    std::string out;
    f->CopyOut(&out);
    f->Release();
    EXPECT_EQ(st, 200);
    return out;
  };
  for (int i = 0; i < 21; ++i) fetch(i);  // the 21st pushes out the first
  DrainLog();
  for (int i = 1; i < 21; ++i) EXPECT_EQ(fetch(i), Picture(100 + i, 64));
  EXPECT_EQ(Count(DrainLog(), "Retrieve "), 0);  // all 20 from memory
  EXPECT_EQ(fetch(0), Picture(100, 64));
  EXPECT_EQ(Count(DrainLog(), "Retrieve obj/" + hashes[0] + ": Success"), 1);
}

TEST_F(Repo, SamePictureInTwoFoldersSurvivesOneDeletion) {
  const std::string bytes = Picture(5);
  std::string h1, h2;
  ASSERT_EQ(ImportCommit(fm, "Root/A", WriteTemp("same.jpg", bytes), 1, &h1), 200);
  ASSERT_EQ(ImportCommit(fm, "Root/B", WriteTemp("same.jpg", bytes), 1, &h2), 200);
  ASSERT_EQ(h1, h2);

  FileManager other;
  Configure(other);
  ASSERT_EQ(other.Dir().ReadDir(), 200);
  ASSERT_TRUE(S3Succeeded(other.DeleteFile("name/Root/A/same.jpg:" + h1)));
  std::string stored;
  bool marked;
  EXPECT_EQ(S3GetObject(Account(), "obj/" + h1, &stored, &marked), 200);
  EXPECT_EQ(stored, bytes);

  ASSERT_TRUE(S3Succeeded(other.DeleteFile("name/Root/B/same.jpg:" + h1)));
  EXPECT_EQ(S3GetObject(Account(), "obj/" + h1, &stored, &marked), 404);
  EXPECT_TRUE(BucketKeys().empty());
}

// An import of a picture that is already stored (in another folder) while
// the user deletes that other file: the import's record must not end up
// naming a data object the deletion removed.
TEST_F(Repo, PictureBeingStoredSurvivesDeletionOfItsOtherRecord) {
  const std::string bytes = Picture(9);
  std::string hash;
  ASSERT_EQ(ImportCommit(fm, "Root/A", WriteTemp("same.jpg", bytes), 1, &hash), 200);

  fm.Dir().BeginStore(hash);  // the second import is between its uploads
  ASSERT_TRUE(S3Succeeded(fm.DeleteFile("name/Root/A/same.jpg:" + hash)));
  std::string stored;
  bool marked;
  EXPECT_EQ(S3GetObject(Account(), "obj/" + hash, &stored, &marked), 200);
  fm.Dir().EndStore(hash);

  // With no store under way the last record takes its data object along.
  ASSERT_EQ(ImportCommit(fm, "Root/B", WriteTemp("same.jpg", bytes), 1), 200);
  ASSERT_TRUE(S3Succeeded(fm.DeleteFile("name/Root/B/same.jpg:" + hash)));
  EXPECT_EQ(S3GetObject(Account(), "obj/" + hash, &stored, &marked), 404);

  // Deletions and imports of one picture racing each other: whatever the
  // order, every record left in the bucket names a stored data object.
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(ImportCommit(fm, "Root/A", WriteTemp("same.jpg", bytes), 1), 200);
    std::thread importer([&] { EXPECT_EQ(ImportCommit(fm, "Root/B", WriteTemp("same2.jpg", bytes), 1), 200); });
    EXPECT_TRUE(S3Succeeded(fm.DeleteFile("name/Root/A/same.jpg:" + hash)));
    importer.join();
    EXPECT_EQ(S3GetObject(Account(), "obj/" + hash, &stored, &marked), 200) << "round " << round;
    ASSERT_TRUE(S3Succeeded(fm.DeleteFile("name/Root/B/same2.jpg:" + hash)));
  }
}

TEST_F(Repo, NameRecordOnlyAfterItsDataAndItsFailureIsReported) {
  // The data upload fails (no bucket): no name record is attempted.
  FileManager lost;
  ASSERT_EQ(lost.SetAccount(bucket + "-missing", s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
  FileObject* f = nullptr;
  ASSERT_EQ(lost.Import("Root", WriteTemp("a.jpg", Picture(6)), 1, &f), 200);
  EXPECT_EQ(f->Commit(), 404);
  EXPECT_TRUE(f->FileName().Dirty());
  EXPECT_EQ(lost.Dir().KeyCount(), 0);
  f->Release();

  // The data object is stored but the record cannot be: the commit says so.
  ASSERT_EQ(fm.Import("Root", WriteTemp("b.jpg", Picture(7)), 1, &f), 200);
  ASSERT_EQ(f->CommitRemote(), 200);
  ASSERT_TRUE(S3Succeeded(S3DeleteObject(Account(), f->Key())));
  ASSERT_TRUE(S3Succeeded(fm.DeleteBucket()));
  EXPECT_EQ(f->Commit(), 404);
  EXPECT_TRUE(f->FileName().Dirty());
  f->Release();
}

TEST_F(Repo, FolderTreeStoredPlainAndEncrypted) {
  const std::string tree = "Root\r\n\tHolidays\r\n\t\t2007\r\n";
  ASSERT_EQ(fm.StoreMeta("folders", tree, 1), 200);  // no passphrase: plain
  std::string stored;
  bool marked = true;
  ASSERT_EQ(S3GetObject(Account(), "meta/folders", &stored, &marked), 200);
  EXPECT_EQ(stored, tree + '\0');
  EXPECT_FALSE(marked);

  fm.SetPassphrase("pw");
  ASSERT_EQ(fm.StoreMeta("folders", tree, 1), 200);
  ASSERT_EQ(S3GetObject(Account(), "meta/folders", &stored, &marked), 200);
  EXPECT_EQ(stored, EncryptPayload(*fm.Cipher(), tree + '\0'));
  EXPECT_TRUE(marked);

  std::string text;
  ASSERT_EQ(fm.RetrieveMeta("folders", &text), 200);
  EXPECT_EQ(text, tree + '\0');
  FolderTreeRead read = ReadFolderTree(text);
  EXPECT_TRUE(read.complete);
  ASSERT_EQ(read.roots.size(), 1u);
  EXPECT_EQ(read.roots[0].children.at(0).children.at(0).name, "2007");

  // A payload without its NUL still comes back terminated.
  ASSERT_EQ(S3PutObject(Account(), "meta/folders", "Root\r\n", false), 200);
  ASSERT_EQ(fm.RetrieveMeta("folders", &text), 200);
  EXPECT_EQ(text, std::string("Root\r", 5) + '\0');
  EXPECT_EQ(fm.RetrieveMeta("nothing-here", &text), 404);
  EXPECT_TRUE(text.empty());
}

TEST_F(Repo, DestroyBucketLeavesNothing) {
  ASSERT_EQ(ImportCommit(fm, "Root", WriteTemp("a.jpg", Picture(8)), 3), 200);
  ASSERT_EQ(fm.StoreMeta("folders", "Root\r\n", 0), 200);
  DrainLog();
  fm.DestroyBucket();
  std::vector<std::string> log = DrainLog();
  EXPECT_EQ(Count(log, "Delete Bucket " + bucket + ": Success"), 1);
  EXPECT_EQ(Count(log, "Destroy Bucket"), 0);
  std::string body;
  EXPECT_EQ(S3ListPage(Account(), "", &body), 404);
}

}  // namespace
