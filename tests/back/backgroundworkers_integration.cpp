// The background manager against the local S3 server: a real round of
// imports, listing, folder tree store and read, and deletions, all run by
// the four workers.
#include "backgroundworkers.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listingcache.h"
#include "s3env.h"
#include "filemanager.h"
#include "s3connection.h"
#include "repokeys.h"
#include "s3requests.h"
#include "tempdir.h"
#include "network.h"

namespace {

class BackManServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    const auto& env = s3test::S3Env();
    ASSERT_TRUE(s3test::UseLocalS3());
    bucket = s3test::UniqueBucket("backman");
    ASSERT_EQ(fileManager.SetAccount(bucket, env.accessKey, env.secretKey), 200);
    background.SetFiles(&fileManager);
    dir = PrivateTempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    if (!bucket.empty()) fileManager.DestroyBucket();
  }

  std::string WriteLocal(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // One result: (result, item). The caller frees the item.
  std::pair<int, WorkItem*> Next() {
    QueueTarget::Msg m;
    if (!window.Get(m, 120000)) {
      ADD_FAILURE() << "no result";
      return {0, nullptr};
    }
    return {WorkResult(m.param), WorkItemOf(m.payload)};
  }

  std::string bucket;
  std::string dir;
  FileManager fileManager;
  BackgroundWorkers background;
  QueueTarget window;
};

TEST_F(BackManServer, MissingBucketIsReportedAfterOneAttempt) {
  background.QueueReadDir(window.Handle(), kListingReadMessage);
  auto [result, work] = Next();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(result, 404);
  EXPECT_EQ(work->attempts, 1);
  BackgroundWorkers::FreeWork(work);
}

TEST_F(BackManServer, ImportListStoreReadAndDeleteThroughTheWorkers) {
  ASSERT_EQ(fileManager.CreateBucket(), 200);
  fileManager.SetPassphrase("correct horse");

  // Eight pictures at once: two workers' worth more than there are workers.
  std::map<std::string, std::string> pictures;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "pic" + std::to_string(i) + ".jpg";
    pictures[name] = std::string(1000 + i * 3000, static_cast<char>('a' + i));
    background.QueueImport(window.Handle(), kImportDoneMessage, WriteLocal(name, pictures[name]), "Root/Trip",
                        i % 2 ? kOptEncryptData | kOptEncryptName : kOptEncryptData);
  }
  for (int i = 0; i < 8; ++i) {
    auto [result, work] = Next();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(result, 200) << work->localPath;
    EXPECT_EQ(work->attempts, 1);
    BackgroundWorkers::FreeWork(work);
  }

  background.QueuePutMeta(window.Handle(), kFoldersSavedMessage, kFoldersMetaName, "Root\r\n\tTrip\r\n", kOptEncryptData);
  {
    auto [result, work] = Next();
    EXPECT_EQ(result, 200);
    BackgroundWorkers::FreeWork(work);
  }
  background.QueueGetMeta(window.Handle(), kFoldersLoadedMessage, kFoldersMetaName);
  {
    auto [result, work] = Next();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(result, 200);
    EXPECT_EQ(work->data, std::string("Root\r\n\tTrip\r\n", 13) + '\0');
    EXPECT_EQ(work->dataLength, 14);
    BackgroundWorkers::FreeWork(work);
  }

  // A fresh listing from the bucket, not the keys the imports cached.
  FileManager reader;
  ASSERT_EQ(reader.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
  reader.SetPassphrase("correct horse");
  BackgroundWorkers readerBack;
  readerBack.SetFiles(&reader);
  readerBack.QueueReadDir(window.Handle(), kListingReadMessage);
  {
    auto [result, work] = Next();
    EXPECT_EQ(result, 200);
    BackgroundWorkers::FreeWork(work);
  }
  ListingFilter filter;
  filter.folder = "Root/Trip";
  FileList list;
  reader.GetDirList(list, filter);
  ASSERT_EQ(list.Count(), 8);
  EXPECT_EQ(list.failed, 0);
  for (const auto& e : list.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(pictures.count(e.name), 1u);
    EXPECT_EQ(e.key.rfind(e.encrypted ? "ename/" : "name/", 0), 0u);
  }

  for (const auto& e : list.entries) readerBack.QueueDelete(window.Handle(), kDeleteDoneMessage, e.key);
  for (int i = 0; i < 8; ++i) {
    auto [result, work] = Next();
    ASSERT_NE(work, nullptr);
    EXPECT_TRUE(S3Succeeded(result)) << work->name << " " << result;
    BackgroundWorkers::FreeWork(work);
  }

  // The data objects were written a moment ago, so another program might be
  // storing the same pictures: they stay for the sweep.
  {
    ListingCache after(&reader);
    ASSERT_EQ(after.ReadAll(), 200);
    EXPECT_EQ(after.KeyCount(), 9);
  }
  // Once older than the grace period, the sweep takes them: only the folder
  // tree is left in the bucket.
  reader.SetDataGraceSeconds(0);
  readerBack.QueueSweep(window.Handle(), kSweepDoneMessage);
  {
    auto [result, work] = Next();
    EXPECT_EQ(result, 200);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->flags, 8);  // how many were removed
    BackgroundWorkers::FreeWork(work);
  }
  ListingCache after(&reader);
  ASSERT_EQ(after.ReadAll(), 200);
  EXPECT_EQ(after.KeyCount(), 1);
  EXPECT_TRUE(after.HasKey("meta/folders"));
}

}  // namespace
