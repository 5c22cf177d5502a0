// File objects and the file manager's local work: what is stored and how it
// is named, local file failures, the log and the cache of file objects.
#include "fileobject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hmacsha1.h"
#include "messagereflector.h"
#include "repocrypt.h"
#include "filemanager.h"
#include "strutil.h"
#include "support_repo.h"
#include "tempdir.h"

namespace {

struct StoreCase {
  const char* label;
  const char* passphrase;  // "" for none
  int options;
  std::string payload;
  bool storedEncrypted;
};

const StoreCase kStores[] = {
    {"plain without passphrase", "", 3, "picture bytes", false},
    {"plain when options ask for nothing", "pw", 0, "picture bytes", false},
    {"name bit alone encrypts nothing", "pw", 2, "picture bytes", false},
    {"encrypted payload", "pw", 1, "picture bytes", true},
    {"encrypted payload and name", "pw", 3, "picture bytes", true},
    {"empty payload plain", "", 1, "", false},
    {"empty payload encrypted is one block", "pw", 1, "", true},
};

TEST(FileObject, NamedByTheHashOfWhatIsStored) {
  for (const StoreCase& c : kStores) {
    SCOPED_TRACE(c.label);
    FileManager fm;
    fm.SetPassphrase(c.passphrase);
    std::string path = WriteTemp("store.bin", c.payload);
    FileObject* f = nullptr;
    ASSERT_EQ(fm.Import("Root/Holidays", path, c.options, &f), 200);
    std::string stored = c.payload;
    if (c.storedEncrypted) {
      stored = EncryptPayload(*MakeRepoCipher(c.passphrase), c.payload);
      EXPECT_EQ(stored.size(), 16 * (c.payload.size() / 16 + 1));
    }
    EXPECT_EQ(f->Name(), Sha1Hex(stored));
    EXPECT_EQ(f->Key(), "obj/" + Sha1Hex(stored));
    EXPECT_EQ(f->FileName().Hash(), f->Name());
    EXPECT_EQ(f->FileName().Path(), "Root/Holidays/store.bin");
    EXPECT_TRUE(f->Dirty());
    bool encName = c.storedEncrypted && (c.options & kOptEncryptName);
    std::string key = f->FileName().Key();
    if (encName) {
      ASSERT_EQ(key.rfind("ename/", 0), 0u);
      ParsedKey parsed = ParseKey(key);
      std::string back;
      ASSERT_TRUE(DecryptPathHex(*fm.Cipher(), parsed.folder, &back));
      EXPECT_EQ(back, "Root/Holidays/store.bin");
      EXPECT_EQ(parsed.hash, f->Name());
    } else {
      EXPECT_EQ(key, "name/Root/Holidays/store.bin:" + f->Name());
    }
    std::string out;
    EXPECT_EQ(f->CopyOut(&out), 200);
    EXPECT_EQ(out, c.payload);  // the payload stays plain in memory
    f->Release();
  }
}

TEST(FileObject, SameBytesSamePassphraseSameName) {
  FileManager fm;
  fm.SetPassphrase("pw");
  std::string a = WriteTemp("a.jpg", "same picture");
  std::string b = WriteTemp("b.jpg", "same picture");
  FileObject *fa = nullptr, *fb = nullptr;
  ASSERT_EQ(fm.Import("Root", a, 1, &fa), 200);
  ASSERT_EQ(fm.Import("Root/Other", b, 1, &fb), 200);
  EXPECT_EQ(fa->Name(), fb->Name());
  fa->Release();
  fb->Release();
}

TEST(FileObject, LocalFileFailures) {
  MessageReflector reflector;
  QueueTarget window;
  reflector.AddTarget(window.Handle(), 1128);
  FileManager fm;
  fm.SetReflector(&reflector);
  fm.SetLogId(1128);
  FileObject* f = reinterpret_cast<FileObject*>(1);
  const std::string missing = PrivateTempPath("does-not-exist.jpg");
  EXPECT_EQ(fm.Import("Root", missing, 1, &f), kStatusNoLocalFile);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fm.Import("Root", PrivateTempDir(), 1, &f), kStatusLocalFileIo);  // a directory

  // The import dialog counts these as done, so the log is where the user
  // learns that they were not stored.
  QueueTarget::Msg m;
  ASSERT_TRUE(window.Get(m, 0));
  EXPECT_EQ(reinterpret_cast<const char*>(m.payload),
            "Import " + missing + ": Failed with error " + std::to_string(kStatusNoLocalFile));
  FreeLogText(m.payload);
  ASSERT_TRUE(window.Get(m, 0));
  FreeLogText(m.payload);

  auto* meta = new FileObject(&fm);
  meta->SetData("text");
  EXPECT_EQ(meta->WriteLocal(PrivateTempPath("no/such/dir/x.jpg")), kStatusLocalFileIo);
  std::string out = PrivateTempPath("written.jpg");
  EXPECT_EQ(meta->WriteLocal(out), 200);
  EXPECT_EQ(ReadFile(out), "text");
  meta->Release();
}

struct PathLimitCase {
  std::size_t folderLength;  // the path adds "/p.jpg"
  const char* passphrase;
  int options;
  int status;
};

// A plain record key leaves 977 bytes of path, an encrypted one 476.
const PathLimitCase kPathLimits[] = {
    {971, "", 3, 200},
    {972, "", 3, kStatusTextTooLong},
    {1100, "", 3, kStatusTextTooLong},
    {470, "pw", 3, 200},
    {471, "pw", 3, kStatusTextTooLong},
    {971, "pw", 1, 200},  // names stay plain with option word 1
};

TEST(FileObject, PathsTooLongForAKeyAreRefusedBeforeUpload) {
  std::string path = WriteTemp("p.jpg", "x");
  for (const PathLimitCase& c : kPathLimits) {
    SCOPED_TRACE(testing::Message() << c.folderLength << " " << c.options);
    FileManager fm;
    fm.SetPassphrase(c.passphrase);
    FileObject* f = nullptr;
    EXPECT_EQ(fm.Import(std::string(c.folderLength, 'f'), path, c.options, &f), c.status);
    if (c.status == 200) {
      ASSERT_NE(f, nullptr);
      EXPECT_LE(f->FileName().Key().size(), 1023u);
      f->Release();
    } else {
      EXPECT_EQ(f, nullptr);
    }
  }
}

struct RecordNameCase {
  const char* folder;
  const char* file;
  const char* passphrase;
  int options;
  int status;
};

// A name record's path ends at its first ':', so a plain record of a path
// holding one would list under a wrong name and hash: a picture stored but
// never reachable. Encrypted paths are hex and may hold anything.
const RecordNameCase kRecordNames[] = {
    {"Root", "Screenshot 16:55:01.jpg", "", 3, kStatusNameNotStorable},
    {"Root", "Screenshot 16:55:01.jpg", "pw", 1, kStatusNameNotStorable},
    {"Root/a:b", "p.jpg", "", 1, kStatusNameNotStorable},
    {"Root", "Screenshot 16:55:01.jpg", "pw", 3, 200},
    {"Root", "plain name.jpg", "", 1, 200},
};

TEST(FileObject, NamesAPlainRecordCannotHoldAreRefusedBeforeUpload) {
  for (const RecordNameCase& c : kRecordNames) {
    SCOPED_TRACE(testing::Message() << c.folder << "/" << c.file << " " << c.options);
    const std::string path = WriteTemp(c.file, "x");
    FileManager fm;
    fm.SetPassphrase(c.passphrase);
    FileObject* f = nullptr;
    EXPECT_EQ(fm.Import(c.folder, path, c.options, &f), c.status);
    if (c.status != 200) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    ParsedKey parsed = ParseKey(f->FileName().Key());
    EXPECT_EQ(parsed.hash, f->Name());
    f->Release();
  }
}

TEST(FileObject, MetadataObjectKeepsItsName) {
  FileManager fm;
  fm.SetPassphrase("pw");
  auto* f = new FileObject(&fm);
  f->SetOptions(1);
  f->SetKind(kFileKindMeta);
  ASSERT_EQ(f->SetName("folders"), 200);
  f->SetData(std::string("Root\r\n\0", 7));
  EXPECT_EQ(f->Name(), "folders");
  EXPECT_EQ(f->Key(), "meta/folders");
  f->Release();
}

TEST(FileManager, LogLinesGoToTheRegisteredWindowOnly) {
  MessageReflector reflector;
  QueueTarget window;
  reflector.AddTarget(window.Handle(), 1128);
  FileManager fm;
  fm.SetReflector(&reflector);
  fm.Log("before %d", 1);  // no log id yet: nothing posted
  EXPECT_EQ(window.Pending(), 0u);
  fm.SetLogId(1128);
  fm.Log("Import %s to %s as %s: Success", "a.jpg", "Root/a.jpg", "ab12");
  QueueTarget::Msg m;
  ASSERT_TRUE(window.Get(m, 0));
  EXPECT_EQ(m.msg, 1128u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.payload), "Import a.jpg to Root/a.jpg as ab12: Success");
  FreeLogText(m.payload);
  // A line longer than the log's line limit is cut, not overrun.
  fm.Log("%s", std::string(5000, 'x').c_str());
  ASSERT_TRUE(window.Get(m, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payload)).size(), 2047u);
  FreeLogText(m.payload);
}

TEST(FileManager, CacheKeepsTheTwentyUsedLast) {
  FileManager fm;
  auto name = [](int i) { return std::string(39, '0') + static_cast<char>('a' + i); };
  // Mark each cached object with a payload so that a fresh object (evicted
  // and made again) is told apart from the cached one.
  for (int i = 0; i < 21; ++i) {
    FileObject* f = fm.GetCached(name(i));
    f->SetData("cached");
    f->Release();
    if (i == 19) {
      // Touch the first so that the second becomes the least recently used.
      FileObject* first = fm.GetCached(name(0));
      first->Release();
    }
  }
  auto cached = [&](int i) {
    FileObject* f = fm.GetCached(name(i));
    std::string out;
    f->CopyOut(&out);
    f->Release();
    return out == "cached";
  };
  EXPECT_TRUE(cached(0));
  EXPECT_TRUE(cached(20));
  EXPECT_FALSE(cached(1));  // evicted: came back empty, to be downloaded again
}

TEST(FileManager, CachedObjectOutlivesEvictionWhileHeld) {
  FileManager fm;
  FileObject* held = fm.GetCached(std::string(40, 'e'));
  held->SetData("still here");
  for (int i = 0; i < 25; ++i) fm.GetCached(std::string(39, 'f') + static_cast<char>('a' + i))->Release();
  std::string out;
  held->CopyOut(&out);
  EXPECT_EQ(out, "still here");
  held->Release();
}

}  // namespace

namespace {

// Workers add keys and use cached pictures while the window thread takes
// snapshots and the passphrase changes; run under ThreadSanitizer too.
TEST(FileManager, ConcurrentUseOfCacheAndListing) {
  FileManager fm;
  fm.SetPassphrase("pw");
  const std::string encKey = "ename/" + EncryptPathHex(*fm.Cipher(), "Root/s.jpg") + ":h";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        fm.Dir().AddKey("name/Root/" + std::to_string(t) + "-" + std::to_string(i) + ".jpg:h");
        if (i % 10 == 0) fm.Dir().AddKey(encKey);
        FileObject* f = fm.GetCached(std::string(39, 'a') + static_cast<char>('a' + (i + t) % 26));
        std::string out;
        f->CopyOut(&out);
        f->Release();
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      FileList list;
      ListingFilter f;
      f.folder = "Root";
      fm.GetDirList(list, f);
      if (i % 20 == 0) {
        fm.SetPassphrase(i % 40 ? "pw" : "other");
        fm.ForgetDecryptions();
      }
    }
  });
  for (auto& th : threads) th.join();
  fm.SetPassphrase("pw");
  fm.ForgetDecryptions();
  FileList list;
  ListingFilter f;
  f.folder = "Root";
  fm.GetDirList(list, f);
  EXPECT_EQ(list.Count(), 1201);
  EXPECT_EQ(list.failed, 0);
}

}  // namespace
