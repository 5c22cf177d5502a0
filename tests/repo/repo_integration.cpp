// The repository against the local S3 server: what lands in the bucket, byte
// for byte, and what comes back through listings, fetches and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hmacsha1.h"
#include "messagereflector.h"
#include "repocrypt.h"
#include "s3env.h"
#include "filemanager.h"
#include "fileobject.h"
#include "s3connection.h"
#include "s3requests.h"
#include "strutil.h"
#include "support_repo.h"
#include "tempdir.h"
#include "transfer.h"
#include "network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <functional>

namespace {

std::string Picture(int seed, std::size_t size = 3000) {
  return s3test::RandomBytes(size, static_cast<unsigned>(seed));
}

// An empty folder of its own in the private temp directory.
std::string FreshDir() {
  std::string dir = PrivateTempPath("fetch.XXXXXX");
  return ::mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A relay in front of the local server's plain HTTP port that holds chosen
// requests back for a while: the other side of a race gets to act while the
// held request is on its way.
class HoldingProxy {
 public:
  // hold(request head) says whether to hold that request back.
  HoldingProxy(std::function<bool(const std::string&)> hold, int holdMs) : hold_(std::move(hold)), holdMs_(holdMs) {
    S3Endpoint upstream;
    EXPECT_EQ(ParseS3Endpoint(s3test::S3Env().endpointHttp, &upstream), 0);
    const std::string& hp = upstream.hostPort;
    upstreamPort_ = std::stoi(hp.substr(hp.rfind(':') + 1));
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~HoldingProxy() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    for (auto& t : relays_) t.join();
  }

  int port = 0;
  std::atomic<int> held{0};

 private:
  void Accept() {
    for (;;) {
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0 || stop_) {
        if (c >= 0) ::close(c);
        return;
      }
      relays_.emplace_back([this, c] { Relay(c); });
    }
  }

  void Relay(int client) {
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (hold_(head.substr(0, head.find("\r\n")))) {
      ++held;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
    }
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(up, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
      bool open[2] = {true, true};
      while (open[0] || open[1]) {
        if (::poll(fds, 2, 10000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
          if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (n <= 0) {
            open[i] = false;
            fds[i].fd = -1;
            ::shutdown(i == 0 ? up : client, SHUT_WR);
          } else {
            ::send(i == 0 ? up : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
          }
        }
      }
    }
    ::close(up);
    ::close(client);
  }

  std::function<bool(const std::string&)> hold_;
  int holdMs_;
  int upstreamPort_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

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
    EXPECT_EQ(fresh.Dir().ReadAll(), 200);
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

// What comes back is held against the content hash in its key: bytes changed
// in the bucket (or on the way) are an error, never a picture; a payload
// whose name is encrypted is decrypted even when its marker was lost.
TEST_F(Repo, FetchedBytesAreCheckedAgainstTheirHash) {
  fm.SetPassphrase("correct horse");
  const std::string bytes = Picture(7, 5000);
  const std::string enc = EncryptPayload(*fm.Cipher(), bytes);
  std::string flipped = enc;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* label;
    std::string stored;  // what the data object holds afterwards
    bool marked;
    int status;
  } cases[] = {
      {"one byte flipped in the middle", flipped, true, kStatusDamaged},
      {"replaced by other bytes", Picture(8, 5000), true, kStatusDamaged},
      {"cut in half", enc.substr(0, enc.size() / 2), true, kStatusDamaged},
      {"unchanged", enc, true, 200},
      {"encryption marker removed", enc, false, 200},
  };
  std::string hash;
  ASSERT_EQ(ImportCommit(fm, "Root", WriteTemp("secret.jpg", bytes), 3, &hash), 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(S3PutObject(Account(), "obj/" + hash, c.stored, c.marked), 200);
    FileManager viewer;
    Configure(viewer);
    viewer.SetPassphrase("correct horse");
    ASSERT_EQ(viewer.Dir().ReadDir(), 200);
    DrainLog();
    FileObject* f = viewer.GetCached(hash);
    EXPECT_EQ(f->Retrieve(), c.status);
    std::string payload;
    f->CopyOut(&payload);
    f->Release();
    if (c.status == 200) {
      EXPECT_EQ(payload, bytes);
    } else {
      EXPECT_TRUE(payload.empty());
      EXPECT_EQ(Count(DrainLog(), "Retrieve obj/" + hash + ": damaged in storage or on the way"), 1);
    }

    // Fetched in pieces into a file, as the preview does: the same verdict,
    // and nothing at all in the folder unless the picture checked out.
    FileManager streamer;
    Configure(streamer);
    streamer.SetPassphrase("correct horse");
    ASSERT_EQ(streamer.Dir().ReadDir(), 200);
    const std::string dir = FreshDir();
    FileObject* g = streamer.GetCached(hash);
    EXPECT_EQ(g->RetrieveTo(dir + "/out.jpg"), c.status);
    g->Release();
    if (c.status == 200) {
      EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"out.jpg"}));
      EXPECT_EQ(ReadFile(dir + "/out.jpg"), bytes);
    } else {
      EXPECT_TRUE(DirEntries(dir).empty());
    }
  }
}

TEST_F(Repo, StreamedFetchThatCannotDecryptLeavesNoFile) {
  fm.SetPassphrase("correct horse");
  std::string hash;
  ASSERT_EQ(ImportCommit(fm, "Root", WriteTemp("secret.jpg", Picture(9, 70000)), 3, &hash), 200);
  const struct {
    const char* label;
    const char* passphrase;
    int status;
  } kCases[] = {
      {"no passphrase", "", kStatusEncryptedNoKey},
      {"wrong passphrase", "wrong horse", kStatusNotDecryptable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FileManager viewer;
    Configure(viewer);
    viewer.SetPassphrase(c.passphrase);
    const std::string dir = FreshDir();
    FileObject* f = viewer.GetCached(hash);
    EXPECT_EQ(f->RetrieveTo(dir + "/out.jpg"), c.status);
    f->Release();
    EXPECT_TRUE(DirEntries(dir).empty());
  }
}

// The upload reads the file a second time; a file changed since it was
// hashed would store other bytes under its name. The request is cut short
// instead, and nothing is stored, not even the name record.
TEST_F(Repo, FileChangedBeforeItsUploadIsNotStored) {
  for (int options : {0, 1}) {
    SCOPED_TRACE(options);
    fm.SetPassphrase(options != 0 ? "correct horse" : "");
    const std::string path = WriteTemp("changing.jpg", Picture(10, 300000));
    FileObject* f = nullptr;
    ASSERT_EQ(fm.Import("Root", path, options, &f), 200);
    WriteTemp("changing.jpg", Picture(11, 300000));  // same length, other bytes
    EXPECT_EQ(f->Commit(), kStatusBodySource);
    f->Release();
    EXPECT_TRUE(BucketKeys().empty());
  }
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

  // The whole bucket, as a destruction reads it: page after page.
  FileManager whole;
  Configure(whole);
  DrainLog();
  ASSERT_EQ(whole.Dir().ReadAll(), 200);
  std::vector<std::string> log = DrainLog();
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker "), 3);
  // Each page starts after the greatest key of the page before.
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker name/Root/bulk/0999.jpg:"), 1);
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker name/Root/bulk/1999.jpg:"), 1);
  EXPECT_EQ(whole.Dir().KeyCount(), 2500);

  // The name records for browsing: after the first page the rest goes in
  // ranges side by side, and every record arrives.
  FileManager reader;
  Configure(reader);
  DrainLog();
  ASSERT_EQ(reader.Dir().ReadDir(), 200);
  log = DrainLog();
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker : Success"), 2);  // "name/" and "ename/"
  EXPECT_EQ(Count(log, "readdir " + bucket + " marker name/Root/bulk/0999.jpg:"), 1);
  EXPECT_EQ(Count(log, ": Error"), 0);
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


// ---- The folder tree under several writers ----------------------------------

TEST_F(Repo, FolderTreeWritersKeepEachOthersFolders) {
  FileManager window, cli;
  Configure(window);
  Configure(cli);
  const StoredTree windowRead = window.ReadStoredTree(), cliRead = cli.ReadStoredTree();
  ASSERT_EQ(windowRead.status, 404);
  ASSERT_EQ(cliRead.status, 404);

  // Both made a folder from "no tree yet": the second write merges.
  StoredTree cliStored, windowStored;
  ASSERT_EQ(cli.StoreFolderTree(cliRead, "Root\r\n\tCLI test\r\n", 0, &cliStored), 200);
  ASSERT_EQ(window.StoreFolderTree(windowRead, "Root\r\n\tNew Folder\r\n", 0, &windowStored), 200);
  EXPECT_EQ(windowStored.text, "Root\r\n\tCLI test\r\n\tNew Folder\r\n");

  // A removal made from a stale copy goes through; the stale writer's own
  // copy of the removed folder does not bring it back.
  StoredTree afterRemoval;
  ASSERT_EQ(window.StoreFolderTree(windowStored, "Root\r\n\tNew Folder\r\n", 0, &afterRemoval), 200);
  EXPECT_EQ(afterRemoval.text, "Root\r\n\tNew Folder\r\n");
  StoredTree stale;
  ASSERT_EQ(cli.StoreFolderTree(cliStored, "Root\r\n\tCLI test\r\n\tLater\r\n", 0, &stale), 200);
  EXPECT_EQ(stale.text, "Root\r\n\tLater\r\n\tNew Folder\r\n");

  // Ten writers at once, each from its own read: every folder is kept.
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 10; ++i) {
    writers.emplace_back([&, i] {
      FileManager m;
      Configure(m);
      const StoredTree base = m.ReadStoredTree();
      const std::vector<FolderNode> roots = ReadFolderTree(base.text).roots;
      std::string mine = FormatFolderTree(roots) + "\tF" + std::to_string(i) + "\r\n";
      if (m.StoreFolderTree(base, mine, 0, nullptr) != 200) ++failures;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  const StoredTree final = fm.ReadStoredTree();
  ASSERT_EQ(final.status, 200);
  const std::vector<FolderNode> roots = ReadFolderTree(final.text).roots;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(FolderTreeHas(roots, "Root/F" + std::to_string(i))) << i;
  EXPECT_TRUE(FolderTreeHas(roots, "Root/Later"));
  EXPECT_TRUE(FolderTreeHas(roots, "Root/New Folder"));
}

TEST_F(Repo, TreeNotReadCleanlyIsNeverWrittenOver) {
  const std::string full = "Root\r\n\tD\r\n\tNew\r\n\t\tP\r\n\t\t\tSub1\r\n";
  StoredTree none;
  none.status = 404;
  ASSERT_EQ(fm.StoreFolderTree(none, full, 0, nullptr), 200);

  // A 404 that was not true (a proxy, once): the write made from it finds
  // the tree and adds to it.
  StoredTree stored;
  ASSERT_EQ(fm.StoreFolderTree(none, "Root\r\n\tAfter404\r\n", 0, &stored), 200);
  EXPECT_EQ(stored.text, "Root\r\n\tAfter404\r\n\tD\r\n\tNew\r\n\t\tP\r\n\t\t\tSub1\r\n");

  // A tree that reads back cut short, or under a wrong passphrase, stays as
  // it is whatever a writer holds.
  struct Case {
    const char* what;
    std::string body;
    bool encrypted;
    const char* passphrase;
  };
  auto right = MakeRepoCipher("right");
  const Case cases[] = {
      {"cut in half", full.substr(0, full.size() / 2), false, ""},
      {"encrypted, no passphrase", EncryptPayload(*right, full + '\0'), true, ""},
      {"encrypted, wrong passphrase", EncryptPayload(*right, full + '\0'), true, "wrong 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S3PutObject(Account(), "meta/folders", c.body, c.encrypted), 200);
    FileManager writer;
    Configure(writer);
    writer.SetPassphrase(c.passphrase);
    const StoredTree read = writer.ReadStoredTree();
    EXPECT_EQ(read.status, kStatusTreeUnreadable);
    EXPECT_FALSE(read.problem.empty());
    EXPECT_EQ(writer.StoreFolderTree(read, "Root\r\n\tMine\r\n", 0, nullptr), kStatusTreeUnreadable);
    EXPECT_EQ(writer.StoreFolderTree(none, "Root\r\n\tMine\r\n", 0, nullptr), kStatusTreeUnreadable);
    std::string body;
    bool marked;
    ASSERT_EQ(S3GetObject(Account(), "meta/folders", &body, &marked), 200);
    EXPECT_EQ(body, c.body);
  }

  // Under the right passphrase the same encrypted tree is merged into.
  fm.SetPassphrase("right");
  const StoredTree read = fm.ReadStoredTree();
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.text, full);
  ASSERT_EQ(fm.StoreFolderTree(none, "Root\r\n\tMine\r\n", kOptEncryptData, &stored), 200);
  EXPECT_EQ(stored.text, "Root\r\n\tD\r\n\tMine\r\n\tNew\r\n\t\tP\r\n\t\t\tSub1\r\n");
}

// ---- Deletions under concurrency ------------------------------------------

TEST_F(Repo, DataOfADeletedPictureStaysForTheGracePeriodThenTheSweepTakesIt) {
  fm.SetDataGraceSeconds(kDataGraceSeconds);
  std::string gone, kept;
  ASSERT_EQ(ImportCommit(fm, "Root/Same", WriteTemp("p05.jpg", Picture(21)), 1, &gone), 200);
  ASSERT_EQ(ImportCommit(fm, "Root/Same", WriteTemp("p06.jpg", Picture(22)), 1, &kept), 200);
  ASSERT_TRUE(S3Succeeded(fm.DeleteFile("name/Root/Same/p05.jpg:" + gone)));
  std::string body;
  bool marked;
  EXPECT_EQ(S3GetObject(Account(), "obj/" + gone, &body, &marked), 200);
  int removed = -1, stay = -1;
  ASSERT_EQ(fm.SweepData(&removed, &stay), 200);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(stay, 1);

  // Older than the grace period: the unnamed one goes, the named one stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  fm.SetDataGraceSeconds(1);
  ASSERT_EQ(fm.SweepData(&removed, &stay), 200);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(S3GetObject(Account(), "obj/" + gone, &body, &marked), 404);
  EXPECT_EQ(S3GetObject(Account(), "obj/" + kept, &body, &marked), 200);
}

// rm in one process decides from its own listing that nobody names the data
// object; meanwhile another process imports the same bytes elsewhere. The
// deletion is held on its way so the import lands in between.
TEST_F(Repo, RmAndImportInTwoProcessesNeverLeaveARecordWithoutData) {
  FileManager importer, remover;
  Configure(importer);
  Configure(remover);
  remover.SetDataGraceSeconds(1);
  const std::string bytes = Picture(23);
  std::string hash;
  ASSERT_EQ(ImportCommit(importer, "Root/Same", WriteTemp("p05.jpg", bytes), 1, &hash), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than the remover's grace
  ASSERT_EQ(remover.Dir().ReadDir(), 200);

  // The relay judges each connection by its first request: every request
  // goes on a connection of its own here.
  SetConnectionReuse(false);
  HoldingProxy proxy([](const std::string& line) { return line.rfind("DELETE ", 0) == 0 && line.find("/obj/") != std::string::npos; },
                     1500);
  S3Endpoint viaProxy;
  viaProxy.https = false;
  viaProxy.hostPort = "127.0.0.1:" + std::to_string(proxy.port);
  SetDefaultS3Endpoint(viaProxy);
  std::thread rm([&] { EXPECT_TRUE(S3Succeeded(remover.DeleteFile("name/Root/Same/p05.jpg:" + hash))); });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && proxy.held.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return proxy.held.load() == 1;
  }());
  std::string again;
  EXPECT_EQ(ImportCommit(importer, "Root/Other", WriteTemp("p05.jpg", bytes), 1, &again), 200);
  rm.join();
  ASSERT_TRUE(s3test::UseLocalS3());
  EXPECT_EQ(again, hash);

  std::string body;
  bool marked;
  EXPECT_EQ(S3GetObject(Account(), "obj/" + hash, &body, &marked), 200);
  EXPECT_EQ(body, bytes);
  const std::vector<std::string> keys = BucketKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "name/Root/Other/p05.jpg:" + hash), keys.end());
  SetConnectionReuse(true);
}

}  // namespace
