// The repository commands: the same bucket, settings, keys and option words
// as the program, so whatever a script does here the window shows, and the
// other way round.
#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli_util.h"
#include "failuretext.h"
#include "socket.h"
#include "repocrypt.h"
#include "backgroundworkers.h"
#include "settings.h"
#include "listingcache.h"
#include "fileobject.h"
#include "filemanager.h"
#include "s3connection.h"
#include "repokeys.h"
#include "s3requests.h"
#include "strutil.h"
#include "textlimit.h"
#include "transfer.h"
#include "exportplan.h"
#include "network.h"
#include "picturecheck.h"

namespace {

// ---- Failure lines ----------------------------------------------------------

// The <Code> of an S3 error document ("NoSuchBucket"), or empty.
std::string ServiceCode(const std::string& body) { return ServiceErrorCode(body); }

// ---- Session ------------------------------------------------------------------

// Option words exactly as the program's import dialog and folder store make them.
int ImportFlags(const Settings& c) { return kOptEncryptData | (c.encryptNames ? kOptEncryptName : 0); }

// Creates the bucket when it is missing, as the program does on connecting.
int EnsureBucket(const char* command, Repo& repo) {
  const S3Account account = repo.fileManager.Account();
  std::string body;
  int status = S3ListPage(account, "", &body);
  if (status == 404 && ServiceCode(body) == "NoSuchBucket") {
    // Directly rather than through the file manager, for the service's
    // reason when it refuses (an upper-case combined name, a name taken).
    S3Connection con(kS3CreateBucket, account.bucket, "none", account.accessKey, account.secretKey);
    status = con.Perform();
    body = con.Body();
  }
  if (S3Succeeded(status)) return kCliOk;
  return Fail(command, "bucket " + account.bucket + ": " + StatusText(status, ServiceCode(body)));
}

// ---- Folder tree ---------------------------------------------------------------

void PrintTree(const std::vector<FolderNode>& nodes, int depth) {
  for (const auto& n : nodes) {
    std::printf("%*s%s\n", depth * 2, "", EscapeControls(n.name).c_str());
    PrintTree(n.children, depth + 1);
  }
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Folder paths compare without regard to case, as the listing does.
bool FolderInTree(const std::vector<FolderNode>& roots, const std::string& path) {
  const std::vector<FolderNode>* level = &roots;
  for (const std::string& part : SplitPath(path)) {
    auto it = std::find_if(level->begin(), level->end(),
                           [&](const FolderNode& n) { return strcasecmp(n.name.c_str(), part.c_str()) == 0; });
    if (it == level->end()) return false;
    level = &it->children;
  }
  return true;
}

// Why a folder name cannot go into the tree, or empty. Leading blanks would
// read back as depth, line ends as another folder, and a ':' would end the
// path early in every name record of the folder.
std::string BadFolderName(const std::string& name) {
  if (name.empty()) return "empty folder name";
  if (name[0] == ' ' || name[0] == '\t') return "folder name begins with a blank";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "control character in folder name";
    if (c == ':') return "':' in folder name";
  }
  return "";
}

// ---- Commands --------------------------------------------------------------------

int RunFolders(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  Repo repo;
  if (int rc = OpenRepo("folders", args, 0, 0, repo); rc != kCliOk) return rc;
  std::vector<FolderNode> roots;
  if (int rc = LoadTree("folders", repo, roots); rc != kCliOk) return rc;
  PrintTree(roots, 0);
  return kCliOk;
}

int RunMkdir(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  Repo repo;
  if (int rc = OpenRepo("mkdir", args, 1, 1, repo); rc != kCliOk) return rc;
  std::string path = args[0];
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!FitsTextField(path.size())) return Fail("mkdir", StatusText(kStatusTextTooLong));
  const std::vector<std::string> parts = SplitPath(path);
  for (const auto& part : parts) {
    if (std::string why = BadFolderName(part); !why.empty()) return Fail("mkdir", path + ": " + why);
  }
  if (int rc = EnsureBucket("mkdir", repo); rc != kCliOk) return rc;
  std::vector<FolderNode> roots;
  StoredTree base;
  if (int rc = LoadTree("mkdir", repo, roots, &base); rc != kCliOk) return rc;

  std::vector<FolderNode>* level = &roots;
  bool added = false;
  for (const auto& part : parts) {
    // The same comparison as FolderTreeHas: "root/x" goes under "Root".
    auto it = std::find_if(level->begin(), level->end(),
                           [&](const FolderNode& n) { return strcasecmp(n.name.c_str(), part.c_str()) == 0; });
    if (it == level->end()) {
      // The tree shows folders sorted; keep the stored text in that order.
      it = std::find_if(level->begin(), level->end(),
                        [&](const FolderNode& n) { return CompareFolderNames(part, n.name) < 0; });
      it = level->insert(it, FolderNode{part, {}});
      added = true;
    }
    level = &it->children;
  }
  if (!added) return kCliOk;
  // Conditional: a folder another program made meanwhile stays.
  const int status =
      repo.fileManager.StoreFolderTree(base, FormatFolderTree(roots), FolderTreeFlags(repo.config), nullptr);
  if (status == kStatusTreeUnreadable)
    return Fail("mkdir", "not stored: the folder tree stored meanwhile cannot be read, so it was left as it is");
  if (status == kStatusTreeBusy)
    return Fail("mkdir", "not stored: other programs kept changing the folder tree; try again");
  if (!S3Succeeded(status)) return Fail("mkdir", "storing the folder tree: " + repo.Describe(status));
  return kCliOk;
}

// Size and encryption mark of each data object, from HEAD requests four at
// a time: only the object's own response says whether it is encrypted, and
// its headers say it without a byte of the picture.
struct DataObjectHead {
  int status = 0;
  long long size = -1;
  bool encrypted = false;
};

std::vector<DataObjectHead> HeadDataObjects(Repo& repo, const std::vector<FileListEntry>& entries) {
  std::vector<DataObjectHead> heads(entries.size());
  std::atomic<std::size_t> next{0};
  const S3Account account = repo.fileManager.Account();
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < entries.size();) {
      std::string key;
      if (!MakeObjectKey(kDataPrefix, entries[i].hash, key)) {
        heads[i].status = kStatusTextTooLong;
        continue;
      }
      heads[i].status = S3HeadObject(account, key, &heads[i].size, &heads[i].encrypted);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  return heads;
}

// Name records whose names this passphrase does not decrypt: their pictures
// are nowhere in the tree, so they are listed by content hash.
int ListUnreadable(Repo& repo) {
  ListingFilter all;
  all.matchAll = true;
  FileList list;
  (void)repo.fileManager.GetDirList(list, all);
  for (const auto& e : list.entries)
    if (e.encrypted && !e.decrypted && !e.hash.empty()) std::printf("%s\t%s\n", e.hash.c_str(), e.key.c_str());
  return kCliOk;
}

int RunLs(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  const bool longFormat = CliTakeFlag(args, "-l");
  const bool unreadable = CliTakeFlag(args, "--unreadable");
  Repo repo;
  if (int rc = OpenRepo("ls", args, 0, unreadable ? 0 : 1, repo); rc != kCliOk) return rc;
  if (unreadable) {
    if (int rc = ReadListing("ls", repo); rc != kCliOk) return rc;
    return ListUnreadable(repo);
  }
  std::string folder = args.empty() ? kRootFolder : args[0];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<FolderNode> roots;
  bool treeHidden = false;
  if (int rc = LoadTree("ls", repo, roots, nullptr, &treeHidden); rc != kCliOk) return rc;
  // Without the passphrase of an encrypted tree there is no telling; the
  // listing's decryption warning then says what is wrong.
  if (!treeHidden && !FolderInTree(roots, folder))
    return Fail("ls", "no folder " + folder + " in the folder tree (orbisk-cli folders lists them)");
  if (int rc = ReadListing("ls", repo); rc != kCliOk) return rc;
  ListingFilter filter;
  filter.folder = folder;
  FileList list;
  (void)repo.fileManager.GetDirList(list, filter);
  std::vector<DataObjectHead> heads;
  if (longFormat) heads = HeadDataObjects(repo, list.entries);
  int rc = kCliOk;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const auto& e = list.entries[i];
    // A stored name may hold anything: raw, an escape sequence would act on
    // the terminal and a line end would forge a line of the listing.
    const std::string name = EscapeControls(e.name);
    const std::string hash = EscapeControls(e.hash);
    if (!longFormat) {
      std::printf("%s\t%s\n", name.c_str(), hash.c_str());
      continue;
    }
    const DataObjectHead& h = heads[i];
    if (h.status != 200) {
      std::printf("%s\t%s\t?\n", name.c_str(), hash.c_str());
      std::fprintf(stderr, "orbisk-cli ls: %s: picture data: %s\n", name.c_str(), StatusText(h.status).c_str());
      rc = kCliFail;
      continue;
    }
    std::printf("%s\t%s\t%lld%s\n", name.c_str(), hash.c_str(), h.size, h.encrypted ? "\t[ENC]" : "");
  }
  if (list.failed > 0)
    std::printf("Warning: Failed to decrypt %d dir entries. Is your passphrase correct?\n", list.failed);
  return rc;
}

// "FOLDER/NAME" to its entry in the listing (names compare exactly).
bool FindFile(Repo& repo, const std::string& path, FileListEntry& out) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return false;
  ListingFilter filter;
  filter.folder = path.substr(0, slash);
  FileList list;
  (void)repo.fileManager.GetDirList(list, filter);
  const std::string name = path.substr(slash + 1);
  for (const auto& e : list.entries) {
    if (e.name == name) {
      out = e;
      return true;
    }
  }
  return false;
}

// Waits for n result messages; calls done(work, result) for each.
template <class Done>
void CollectResults(QueueTarget& window, std::size_t n, Done done) {
  for (std::size_t i = 0; i < n;) {
    QueueTarget::Msg m;
    if (!window.Get(m)) continue;
    WorkItem* work = WorkItemOf(m.payload);
    done(*work, WorkResult(m.param));
    BackgroundWorkers::FreeWork(work);
    ++i;
  }
}

// get -r: a folder and its subfolders into a local directory, named,
// nested and numbered as the window's Export Folder does, four at a time.
int GetFolder(Repo& repo, const std::string& folderIn, const std::string& dir) {
  std::string folder = folderIn;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<FolderNode> roots;
  bool treeHidden = false;
  if (int rc = LoadTree("get", repo, roots, nullptr, &treeHidden); rc != kCliOk) return rc;
  if (!treeHidden && !FolderInTree(roots, folder))
    return Fail("get", "no folder " + folder + " in the folder tree (orbisk-cli folders lists them)");
  if (int rc = ReadListing("get", repo); rc != kCliOk) return rc;
  ListingFilter filter;
  filter.folderPrefix = folder;
  FileList list;
  (void)repo.fileManager.GetDirList(list, filter);
  const std::vector<ExportItem> items = PlanFolderExport(list.entries, folder, "", roots);
  // DIR itself is made when missing, as cp -r makes its target; its parent
  // must be there.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Fail("get", dir + ": " + std::strerror(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail("get", dir + ": not a directory");

  BackgroundWorkers background;
  background.SetFiles(&repo.fileManager);
  QueueTarget window;
  std::size_t queued = 0, written = 0, failed = 0;
  for (const ExportItem& item : items) {
    if (background.QueueExport(window.Handle(), kExportDoneMessage, dir, item, nullptr)) {
      ++queued;
    } else {
      ++failed;
      Fail("get", item.storedFolder + "/" + item.storedName + ": out of memory");
    }
  }
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  CollectResults(window, queued, [&](const WorkItem& work, int result) {
    const ExportItem& item = work.exportItem;
    const std::string stored = item.storedFolder + "/" + item.storedName;
    if (result != 200) {
      ++failed;
      Fail("get", stored + ": " + ExportFailure(result, work.exported.localError, repo.fileManager.Account().bucket));
      return;
    }
    ++written;
    const std::string path = prefix + work.exported.written;
    std::printf("%s\n", EscapeControls(path).c_str());
    if (item.replaced)
      std::fprintf(stderr, "orbisk-cli get: %s: the stored name cannot be a file name here; written as %s\n",
                   EscapeControls(stored).c_str(), EscapeControls(path).c_str());
    else if (work.exported.numbered)
      std::fprintf(stderr, "orbisk-cli get: %s: the name was taken; written as %s\n",
                   EscapeControls(stored).c_str(), EscapeControls(path).c_str());
  });
  if (list.failed > 0)
    std::fprintf(stderr, "Warning: Failed to decrypt %d dir entries. Is your passphrase correct?\n", list.failed);
  std::fprintf(stderr, "orbisk-cli get: wrote %zu of %zu files into %s\n", written, items.size(),
               EscapeControls(dir).c_str());
  return failed == 0 ? kCliOk : kCliFail;
}

int RunGet(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  const bool recursive = CliTakeFlag(args, "-r");
  Repo repo;
  if (int rc = OpenRepo("get", args, 2, 2, repo); rc != kCliOk) return rc;
  if (recursive) return GetFolder(repo, args[0], args[1]);
  if (int rc = ReadListing("get", repo); rc != kCliOk) return rc;
  FileListEntry entry;
  if (!FindFile(repo, args[0], entry)) return Fail("get", args[0] + ": no such file");
  // Downloaded, checked and decrypted into the output file in pieces. The
  // hash is checked before anything else is judged: a damaged object must
  // not read as a wrong passphrase, nor be written out as the picture. An
  // encrypted name is only ever written with an encrypted payload, whether or
  // not the marker survived; writing the stored bytes would hand over noise
  // under a picture's name.
  const int status = FetchDataObject(repo.fileManager.Account(), repo.fileManager.Cipher(), entry.hash,
                                     entry.encrypted, args[1], nullptr);
  if (status == kStatusLocalFileIo) return Fail("get", args[1] + ": " + std::strerror(errno));
  if (status != 200) return Fail("get", args[0] + ": " + repo.Describe(status));
  return kCliOk;
}

// Pictures imported under a passphrase that opens nothing already stored,
// or in the clear into an encrypted repository, are pictures the user will
// not see again under the passphrase the rest was stored with.
int CheckImportPassphrase(Repo& repo, bool force) {
  if (force) return kCliOk;
  const bool hasPassphrase = repo.fileManager.Cipher() != nullptr;
  if (repo.config.encrypted && !hasPassphrase)
    return Fail("import", "this repository is encrypted and no passphrase is set; give it with --passphrase-file "
                          "(or add --force to import in the clear)");
  if (int rc = ReadListing("import", repo); rc != kCliOk) return rc;
  const PassphraseCheck check = repo.fileManager.CheckPassphrase();
  switch (check.verdict) {
    case PassphraseCheck::kNoPassphrase:
      return Fail("import", "this repository is encrypted (" + check.evidence +
                                ") and no passphrase is set; give it with --passphrase-file (or add --force to "
                                "import in the clear)");
    case PassphraseCheck::kDoesNotOpen:
      return Fail("import", "This passphrase does not open the pictures already stored (" + check.evidence +
                                "); add --force to use it all the same");
    case PassphraseCheck::kUnknown:
      return Fail("import", "checking the passphrase: " + repo.Describe(check.status));
    default:
      return kCliOk;
  }
}

int RunImport(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  const bool force = CliTakeFlag(args, "--force");
  Repo repo;
  if (int rc = OpenRepo("import", args, 2, SIZE_MAX, repo); rc != kCliOk) return rc;
  std::string folder = args[0];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (int rc = EnsureBucket("import", repo); rc != kCliOk) return rc;
  if (int rc = CheckImportPassphrase(repo, force); rc != kCliOk) return rc;
  std::vector<FolderNode> roots;
  if (int rc = LoadTree("import", repo, roots); rc != kCliOk) return rc;
  // Pictures of a folder missing from the tree cannot be reached in the program.
  if (!FolderTreeHas(roots, folder))
    return Fail("import", "no folder " + folder + " in the folder tree (orbisk-cli mkdir " + folder + ")");

  BackgroundWorkers background;
  background.SetFiles(&repo.fileManager);
  QueueTarget window;
  const std::size_t total = args.size() - 1;
  std::vector<std::string> failed;
  std::vector<std::string> reasons;  // "name — why" of each file not stored
  std::size_t finished = 0, queued = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A file the program cannot show would be stored for nothing.
    if (const char* problem = PictureHeaderProblem(args[i])) {
      ++finished;
      std::fprintf(stderr, "[%zu/%zu] %s: not imported, %s\n", finished, total, args[i].c_str(), problem);
      failed.push_back(args[i]);
      reasons.push_back(args[i] + " \u2014 " + problem);
      continue;
    }
    background.QueueImport(window.Handle(), kImportDoneMessage, args[i], folder, ImportFlags(repo.config));
    ++queued;
  }

  CollectResults(window, queued, [&](const WorkItem& work, int result) {
    ++finished;
    if (S3Succeeded(result)) {
      std::fprintf(stderr, "[%zu/%zu] %s: stored\n", finished, total, EscapeControls(work.localPath).c_str());
      return;
    }
    const std::string why = StatusText(result, work.serviceCode);
    std::fprintf(stderr, "[%zu/%zu] %s: failed, %s\n", finished, total, EscapeControls(work.localPath).c_str(),
                 why.c_str());
    failed.push_back(work.localPath);
    reasons.push_back(work.localPath + " \u2014 " + why);
  });
  std::printf("imported %zu of %zu files into %s\n", total - failed.size(), total, EscapeControls(folder).c_str());
  if (!reasons.empty()) {
    std::printf("%zu not imported:\n", reasons.size());
    for (const auto& r : reasons) std::printf("  %s\n", EscapeControls(r).c_str());
  }
  if (failed.empty()) return kCliOk;
  std::string names;
  for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
  return Fail("import", "failed: " + names);
}

int RunRm(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  Repo repo;
  if (int rc = OpenRepo("rm", args, 1, SIZE_MAX, repo); rc != kCliOk) return rc;
  if (int rc = ReadListing("rm", repo); rc != kCliOk) return rc;
  int rc = kCliOk;
  BackgroundWorkers background;
  background.SetFiles(&repo.fileManager);
  QueueTarget window;
  std::map<std::string, std::string> pathOfKey;
  for (const auto& path : args) {
    FileListEntry entry;
    // The key of a record whose name does not decrypt, as ls --unreadable
    // prints it, deletes that record.
    if (path.rfind("ename/", 0) == 0 && repo.fileManager.Dir().HasKey(path)) {
      entry.key = path;
      if (pathOfKey.emplace(entry.key, path).second)
        background.QueueDelete(window.Handle(), kDeleteDoneMessage, entry.key);
    } else if (!FindFile(repo, path, entry)) {
      rc = Fail("rm", path + ": no such file");
    } else if (pathOfKey.emplace(entry.key, path).second) {
      background.QueueDelete(window.Handle(), kDeleteDoneMessage, entry.key);
    }
  }
  CollectResults(window, pathOfKey.size(), [&](const WorkItem& work, int result) {
    if (!S3Succeeded(result)) rc = Fail("rm", pathOfKey[work.name] + ": " + StatusText(result, work.serviceCode));
  });
  return rc;
}

// The data objects of deleted pictures: rm leaves those written within the
// last hour, since another program may be storing the same picture at that
// moment; gc removes them once they are older and still unnamed.
int RunGc(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  Repo repo;
  if (int rc = OpenRepo("gc", args, 0, 0, repo); rc != kCliOk) return rc;
  int removed = 0, kept = 0;
  const int status = repo.fileManager.SweepData(&removed, &kept);
  std::printf("removed %d unused data objects", removed);
  if (kept > 0) std::printf("; %d kept for now (written within the last hour)", kept);
  std::printf("\n");
  if (status == kStatusListingCut) return Fail("gc", "the bucket listing arrived cut short; nothing was removed");
  if (!S3Succeeded(status)) return Fail("gc", repo.Describe(status));
  return kCliOk;
}

int RunDestroy(const CliArgs& argsIn) {
  CliArgs args = argsIn;
  const bool yes = CliTakeFlag(args, "--yes");
  if (!yes) {
    std::fprintf(stderr, "orbisk-cli destroy: this deletes every picture, name and folder of the repository "
                         "and its bucket; add --yes to do it\n");
    return kCliUsage;
  }
  Repo repo;
  if (int rc = OpenRepo("destroy", args, 0, 0, repo); rc != kCliOk) return rc;
  int rc = kCliOk;
  int status;
  {
    ListingCache all(&repo.fileManager);
    status = all.DestroyAll();
  }
  if (!S3Succeeded(status)) rc = Fail("destroy", "deleting the objects: " + repo.Describe(status));
  // As the program does: the bucket goes even after a failed object, and
  // then says itself that it is not empty.
  status = repo.fileManager.DeleteBucket();
  if (!S3Succeeded(status)) rc = Fail("destroy", "deleting bucket " + repo.config.BucketUsed() + ": " +
                                                     StatusText(status));
  return rc;
}

const CliRegistrar kFolders{{"folders", "folders [--passphrase-file F]",
                              "print the folder tree, one folder per line, indented", RunFolders}};
const CliRegistrar kMkdir{{"mkdir", "mkdir PATH [--passphrase-file F]",
                            "add a folder (and its missing parents) to the folder tree", RunMkdir}};
const CliRegistrar kLs{{"ls", "ls [FOLDER] [-l] [--passphrase-file F] | ls --unreadable [--passphrase-file F]",
                         "list the files of a folder (default Root): name and content hash; -l adds the size "
                         "and [ENC] for encrypted pictures; with --unreadable the records whose names the "
                         "passphrase does not decrypt: content hash, key",
                         RunLs}};
const CliRegistrar kImport{{"import", "import FOLDER FILE... [--passphrase-file F] [--force]",
                             "import local pictures into a folder, four at a time; --force takes a passphrase "
                             "that opens nothing stored, or none in an encrypted repository",
                             RunImport}};
const CliRegistrar kGet{{"get", "get FOLDER/NAME OUTFILE [--passphrase-file F] | get -r FOLDER DIR [--passphrase-file F]",
                          "write a picture's decrypted bytes to a local file; with -r a folder and its "
                          "subfolders into DIR (made when missing), subfolders as subdirectories, a name "
                          "already there numbered (\"IMG_1 (2).jpg\"), never overwritten; prints each file "
                          "written",
                          RunGet}};
const CliRegistrar kRm{{"rm", "rm FOLDER/NAME... [--passphrase-file F]",
                         "delete files from the repository (an unreadable one by the key ls --unreadable prints)",
                         RunRm}};
const CliRegistrar kGc{{"gc", "gc", "remove the data of pictures deleted over an hour ago that nothing names",
                         RunGc}};
const CliRegistrar kDestroy{{"destroy", "destroy --yes",
                              "delete every object of the repository and its bucket", RunDestroy}};

}  // namespace

#endif
