// Removing a folder from the command line, with the same conditional write of
// the folder tree as mkdir and the window, so a folder another program adds
// meanwhile stays.
#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli_util.h"
#include "failuretext.h"
#include "listingcache.h"
#include "strutil.h"

namespace {

// Where a folder sits in the tree: the list holding it and its place there.
struct FolderPlace {
  std::vector<FolderNode>* siblings = nullptr;
  std::size_t index = 0;
  int depth = 0;  // 1 for a top folder such as Root
};

// Folder paths compare without regard to case, as everywhere else.
bool FindFolder(std::vector<FolderNode>& roots, const std::string& path, FolderPlace& place) {
  std::vector<FolderNode>* level = &roots;
  std::string::size_type start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    auto it = std::find_if(level->begin(), level->end(),
                           [&](const FolderNode& n) { return strcasecmp(n.name.c_str(), part.c_str()) == 0; });
    if (it == level->end()) return false;
    ++place.depth;
    if (slash == std::string::npos) {
      place.siblings = level;
      place.index = static_cast<std::size_t>(it - level->begin());
      return true;
    }
    level = &it->children;
    start = slash + 1;
  }
}

// A file's folder is the folder itself or one below it; a bare prefix test
// would take "Holiday2" into the removal of "Holiday".
bool InFolder(const std::string& folder, const std::string& path) {
  if (folder.size() < path.size() || strncasecmp(folder.c_str(), path.c_str(), path.size()) != 0) return false;
  return folder.size() == path.size() || folder[path.size()] == '/';
}

std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// Deletes the files four at a time; the first failure in words, or empty.
std::string DeleteFiles(Repo& repo, const std::vector<std::string>& keys, std::size_t* failed) {
  std::atomic<std::size_t> next{0}, failures{0};
  std::mutex lock;
  std::string first;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < keys.size();) {
      const int status = repo.fileManager.DeleteFile(keys[i]);
      if (S3Succeeded(status)) continue;
      ++failures;
      const FailureScene scene{ServerName(repo.config.endpoint), repo.config.BucketUsed(), LastServiceErrorCode(), {}, {}};
      std::lock_guard guard(lock);
      if (first.empty()) first = FailureLogText(status, scene);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  *failed = failures.load();
  return first;
}

int RunRmdir(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  const bool withFiles = CliTakeFlag(args, "--with-files");
  Repo repo;
  if (int rc = OpenRepo("rmdir", args, 1, 1, repo); rc != kCliOk) return rc;
  std::string path = args[0];
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  std::vector<FolderNode> roots;
  StoredTree base;
  if (int rc = LoadTree("rmdir", repo, roots, &base); rc != kCliOk) return rc;
  FolderPlace place;
  if (!FindFolder(roots, path, place))
    return Fail("rmdir", "There is no folder " + path + " in the folder tree (orbisk-cli folders lists them).");
  // Every picture lives under it, and the window keeps it whatever happens.
  if (place.depth == 1) return Fail("rmdir", path + " is the top folder of the tree and cannot be removed.");

  if (int rc = ReadListing("rmdir", repo); rc != kCliOk) return rc;
  ListingFilter filter;
  filter.folderPrefix = path;
  FileList list;
  (void)repo.fileManager.GetDirList(list, filter);
  // A name that does not decrypt hides its folder: the folder could hold
  // files nobody can count, and removing it would leave them out of reach.
  if (list.failed > 0)
    return Fail("rmdir", std::to_string(list.failed) + " file names do not decrypt with this passphrase, so the "
                         "files of " + path + " cannot be counted; give the passphrase with --passphrase-file.");
  std::vector<std::string> keys;
  for (const FileListEntry& e : list.entries)
    if (InFolder(e.folder, path)) keys.push_back(e.key);

  if (!keys.empty()) {
    if (!withFiles)
      return Fail("rmdir", path + " holds " + Files(keys.size()) +
                               " (with its subfolders); add --with-files to delete them with the folder.");
    std::size_t failed = 0;
    const std::string why = DeleteFiles(repo, keys, &failed);
    std::printf("deleted %zu of %s\n", keys.size() - failed, Files(keys.size()).c_str());
    if (failed > 0)
      return Fail("rmdir", Files(failed) + " could not be deleted, so " + path + " stays: " + why);
  }

  place.siblings->erase(place.siblings->begin() + static_cast<std::ptrdiff_t>(place.index));
  // Conditional: a folder another program made meanwhile stays, even one
  // made inside the folder removed here.
  const int status =
      repo.fileManager.StoreFolderTree(base, FormatFolderTree(roots), FolderTreeFlags(repo.config), nullptr);
  if (S3Succeeded(status)) return kCliOk;
  const FailureScene scene{ServerName(repo.config.endpoint), repo.config.BucketUsed(), LastServiceErrorCode(), {}, {}};
  return Fail("rmdir", "The folder tree was not stored. " + FailureLogText(status, scene));
}

const CliRegistrar kRmdir{{"rmdir", "rmdir FOLDER [--with-files] [--passphrase-file F]",
                            "remove a folder and its subfolders from the folder tree; one that holds files only "
                            "with --with-files, which deletes them first",
                            RunRmdir}};

}  // namespace

#endif
