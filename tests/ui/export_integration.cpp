// The export dialog against the local S3 server, with real background
// workers: encrypted pictures come out decrypted under their own names,
// a name already there is numbered and never overwritten, hostile stored
// names stay inside the chosen directory, failures are named in words, and
// Cancel leaves no partial files.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backgroundworkers.h"
#include "exportdialog.h"
#include "filemanager.h"
#include "mainwindow_support.h"
#include "s3env.h"

namespace {

constexpr int kSlowMs = 60000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file below dir, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_S3_ENV();
    ASSERT_TRUE(s3test::UseLocalS3());
    bucket = s3test::UniqueBucket("export");
    ASSERT_EQ(files.SetAccount(bucket, s3test::S3Env().accessKey, s3test::S3Env().secretKey), 200);
    files.SetPassphrase("correct horse");
    ASSERT_EQ(files.CreateBucket(), 200);
    workers.SetFiles(&files);
    out = local.Root() + "/out";
    std::filesystem::create_directory(out);
  }

  void TearDown() override {
    if (!bucket.empty() && s3test::S3Env().Complete()) files.DestroyBucket();
  }

  // Imports bytes under name into folder, payload and name encrypted.
  void Store(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string path = local.Root() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    FileObject* file = nullptr;
    ASSERT_EQ(files.Import(folder, path, kOptEncryptData | kOptEncryptName, &file), 200);
    ASSERT_TRUE(S3Succeeded(file->Commit()));
    file->Release();
  }

  std::vector<FileListEntry> Listed(const std::string& folder) {
    EXPECT_EQ(files.Dir().ReadDir(), 200);
    ListingFilter filter;
    filter.folderPrefix = folder;
    FileList list;
    (void)files.GetDirList(list, filter);
    return list.entries;
  }

  std::string bucket;
  FileManager files;
  BackgroundWorkers workers;
  TempConfigHome local;
  std::string out;
};

TEST_F(ExportTest, DecryptsNumbersTakenNamesAndReplacesHostileOnes) {
  const std::string a = "\xff\xd8\xff a" + s3test::RandomBytes(40000, 1);
  const std::string b = "GIF89a b" + s3test::RandomBytes(5000, 2);
  Store("Root/Trip", "IMG_1.jpg", a);
  Store("Root/Trip/Day 2", "b.gif", b);
  // Written by another program: a record named "..", and one whose picture
  // data is gone.
  const S3Account account = files.Account();
  const std::string hashA = [&] {
    for (const FileListEntry& e : Listed("Root/Trip"))
      if (e.name == "IMG_1.jpg") return e.hash;
    return std::string();
  }();
  ASSERT_EQ(hashA.size(), 40u);
  ASSERT_EQ(S3PutObject(account, "name/Root/Trip/..:" + hashA, "", false), 200);
  ASSERT_EQ(S3PutObject(account, "name/Root/Trip/ghost.jpg:" + std::string(40, '0'), "", false), 200);

  // A file of the same name is already there and must stay as it is.
  std::filesystem::create_directories(out + "/Trip");
  std::ofstream(out + "/Trip/IMG_1.jpg") << "mine";

  ExportDialog dialog(nullptr, &workers);
  dialog.root = out;
  dialog.items = PlanFolderExport(Listed("Root/Trip"), "Root/Trip", "Trip");
  ASSERT_EQ(dialog.items.size(), 4u);
  dialog.StartExport();
  ASSERT_TRUE(PumpUntil([&] { return dialog.done; }, kSlowMs));

  EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"Trip/Day 2/b.gif", "Trip/IMG_1 (2).jpg", "Trip/IMG_1.jpg",
                                                       "Trip/unnamed"}));
  EXPECT_EQ(ReadAll(out + "/Trip/IMG_1.jpg"), "mine");
  EXPECT_EQ(ReadAll(out + "/Trip/IMG_1 (2).jpg"), a);
  EXPECT_EQ(ReadAll(out + "/Trip/unnamed"), a);
  EXPECT_EQ(ReadAll(out + "/Trip/Day 2/b.gif"), b);
  EXPECT_EQ(dialog.exported, 3);
  EXPECT_TRUE(dialog.summaryText->isVisible() || !dialog.isVisible());
  const QString summary = dialog.summaryText->toPlainText();
  EXPECT_EQ(summary, QString("Exported 3 of 4 files to %1.\n\n"
                             "Saved under a numbered name, as the name was taken:\n"
                             "  Trip/IMG_1.jpg \u2192 Trip/IMG_1 (2).jpg\n\n"
                             "Saved under another name, as the stored name cannot be a file name here:\n"
                             "  Root/Trip/.. \u2192 Trip/unnamed\n\n"
                             "Not exported:\n"
                             "  Root/Trip/ghost.jpg \u2014 its picture data is missing from the repository")
                         .arg(QString::fromStdString(out)))
      << summary.toStdString();
  // The summary stays until it is closed.
  EXPECT_EQ(dialog.cancelButton->text(), "Close");
  dialog.cancelButton->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Without the passphrase the pictures are not written at all: noise under a
// picture's name would be worse than nothing.
TEST_F(ExportTest, WithoutThePassphraseNothingIsWrittenAndTheSummarySaysWhy) {
  Store("Root", "secret.jpg", "\xff\xd8\xff secret");
  std::vector<ExportItem> items = PlanFileExport(Listed("Root"));
  ASSERT_EQ(items.size(), 1u);
  files.SetPassphrase("");
  ExportDialog dialog(nullptr, &workers);
  dialog.root = out;
  dialog.items = items;
  dialog.StartExport();
  ASSERT_TRUE(PumpUntil([&] { return dialog.done; }, kSlowMs));
  EXPECT_TRUE(FilesBelow(out).empty());
  EXPECT_TRUE(dialog.summaryText->toPlainText().endsWith(
      "Not exported:\n  Root/secret.jpg \u2014 the picture is encrypted and no passphrase is set"))
      << dialog.summaryText->toPlainText().toStdString();
  EXPECT_TRUE(std::filesystem::is_empty(out));  // no temporary file either
}

// Cancel at once: what is queued is dropped, what is under way stops before
// its file is put in place, and the summary waits for it and says so.
TEST_F(ExportTest, CancelStopsTheRestAndLeavesNoPartialFiles) {
  for (int i = 0; i < 12; ++i) Store("Root", "p" + std::to_string(i) + ".jpg", "\xff\xd8\xff" + s3test::RandomBytes(200000, i));
  ExportDialog dialog(nullptr, &workers);
  dialog.root = out;
  dialog.items = PlanFileExport(Listed("Root"));
  ASSERT_EQ(dialog.items.size(), 12u);
  dialog.StartExport();
  dialog.cancelButton->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog.done; }, kSlowMs));
  ASSERT_TRUE(PumpUntil([&] { return workers.QueuedCount() == 0 && workers.RunningCount() == 0; }, kSlowMs));
  PumpFor(50);

  EXPECT_LE(dialog.exported, 2);
  EXPECT_LE(dialog.submitted, 2);
  const std::vector<std::string> written = FilesBelow(out);
  EXPECT_EQ(static_cast<int>(written.size()), dialog.exported);
  for (const std::string& name : written) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  EXPECT_TRUE(dialog.summaryText->toPlainText().startsWith(
      QString("Cancelled. Exported %1 of 12 files").arg(dialog.exported)))
      << dialog.summaryText->toPlainText().toStdString();
  EXPECT_TRUE(dialog.cancelButton->isEnabled());
  EXPECT_EQ(dialog.cancelButton->text(), "Close");
}

}  // namespace
