#include "exportplan.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "fileobject.h"
#include "transfer.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::vector<std::string_view> SplitFolder(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Where in a name its extension begins, or npos. A leading dot is part of
// the name (".hidden"), and so is a long tail after a dot, which is no
// extension anyone would want kept at the cost of the name.
std::size_t ExtensionAt(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return std::string_view::npos;
  return dot;
}

// At most max bytes of text, never ending inside a UTF-8 sequence. A
// sequence has at most three bytes after its first; a longer run of them is
// no UTF-8 (a stored name of nothing else was found by fuzz_exportnames, and
// cut to nothing), so it is cut at max.
std::string_view CutAtCharacter(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && max - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = max;
  return text.substr(0, end);
}

// path with each leading component that the tree holds spelled as there.
std::string TreeSpelling(const std::vector<FolderNode>& tree, std::string_view path) {
  const std::vector<FolderNode>* level = &tree;
  std::string out;
  bool first = true;
  for (std::string_view part : SplitFolder(path)) {
    const FolderNode* found = nullptr;
    if (level) {
      for (const FolderNode& n : *level) {
        if (n.name.size() == part.size() && LowerAscii(n.name) == LowerAscii(part)) {
          found = &n;
          break;
        }
      }
    }
    if (!first) out += '/';
    first = false;
    out += found ? std::string_view(found->name) : part;
    level = found ? &found->children : nullptr;
  }
  return out;
}

std::atomic<unsigned> tempCounter{0};

// The directories of dir below root, made where missing. Only real
// directories are gone through: a symbolic link planted below root could
// point anywhere.
int MakeDirs(const std::string& root, const std::string& dir, std::string* path, int* localError) {
  *path = root;
  if (dir.empty()) return 0;
  for (std::string_view part : SplitFolder(dir)) {
    path->append("/").append(part);
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) {
      if (errno != ENOENT) {
        *localError = errno;
        return kStatusLocalFileIo;
      }
      // Another worker may make the same directory at the same moment.
      if (::mkdir(path->c_str(), 0777) != 0 && errno != EEXIST) {
        *localError = errno;
        return kStatusLocalFileIo;
      }
      if (::lstat(path->c_str(), &st) != 0) {
        *localError = errno;
        return kStatusLocalFileIo;
      }
    }
    if (!S_ISDIR(st.st_mode)) return kStatusExportBlocked;
  }
  return 0;
}

// Moves from to to unless something is there already: EEXIST then.
int MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Some file systems (network, FUSE) know no such rename; a hard link
  // fails the same way on an existing name.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string SafeExportName(std::string_view stored, bool* changed) {
  std::string out;
  out.reserve(stored.size());
  for (char c : stored) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f || c == '/' ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = kExportUnnamed;
  if (out.size() > kExportNameMax) {
    const std::size_t ext = ExtensionAt(out);
    const std::string tail = ext == std::string::npos ? std::string() : out.substr(ext);
    out = std::string(CutAtCharacter(out, kExportNameMax - tail.size())) + tail;
  }
  if (changed) *changed = out != stored;
  return out;
}

std::string NumberedName(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  const std::size_t ext = ExtensionAt(name);
  const std::string_view stem = name.substr(0, ext);
  const std::string_view tail = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(tail);
}

bool FolderWithin(std::string_view folder, std::string_view base) {
  if (folder.size() < base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i)
    if (LowerAscii(folder[i]) != LowerAscii(base[i])) return false;
  return folder.size() == base.size() || folder[base.size()] == '/';
}

std::vector<ExportItem> PlanFileExport(const std::vector<FileListEntry>& entries) {
  std::vector<ExportItem> items;
  for (const FileListEntry& e : entries) {
    ExportItem item;
    item.hash = e.hash;
    item.encrypted = e.encrypted;
    item.storedFolder = e.folder;
    item.storedName = e.name;
    // A name that did not decrypt is shown by its content hash; it is saved
    // by that too rather than as "unnamed".
    item.name = e.name.empty() && !e.hash.empty() ? SafeExportName(e.hash, nullptr)
                                                   : SafeExportName(e.name, &item.replaced);
    if (e.name.empty()) item.replaced = true;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ExportItem> PlanFolderExport(const std::vector<FileListEntry>& entries, std::string_view folder,
                                         std::string_view top, const std::vector<FolderNode>& tree) {
  std::vector<ExportItem> items;
  // Directory paths by their lower-case spelling: the first spelling met
  // names the directory of all of them.
  std::map<std::string, std::string> spelled;
  bool topReplaced = false;
  const std::string topDir = top.empty() ? std::string() : SafeExportName(top, &topReplaced);
  for (const FileListEntry& e : entries) {
    if (e.encrypted && !e.decrypted) continue;
    if (!FolderWithin(e.folder, folder)) continue;
    ExportItem item;
    item.hash = e.hash;
    item.encrypted = e.encrypted;
    item.storedFolder = e.folder;
    item.storedName = e.name;
    bool nameChanged = false;
    item.name = SafeExportName(e.name, &nameChanged);
    item.replaced = topReplaced || nameChanged;
    std::string dir = topDir;
    if (e.folder.size() > folder.size()) {
      const std::string treePath = TreeSpelling(tree, e.folder);
      for (std::string_view part : SplitFolder(std::string_view(treePath).substr(folder.size() + 1))) {
        bool changed = false;
        const std::string safe = SafeExportName(part, &changed);
        item.replaced = item.replaced || changed;
        dir += (dir.empty() ? "" : "/") + safe;
      }
    }
    item.dir = spelled.emplace(LowerAscii(dir), dir).first->second;
    items.push_back(std::move(item));
  }
  return items;
}

int ExportOne(const S3Account& account, const CipherRef& cipher, const std::string& root, const ExportItem& item,
              const std::atomic<bool>* stop, ExportOutcome* outcome) {
  ExportOutcome local;
  ExportOutcome& out = outcome ? *outcome : local;
  out = ExportOutcome{};
  if (stop && stop->load()) return kStatusExportCancelled;
  std::string dirPath;
  if (int st = MakeDirs(root, item.dir, &dirPath, &out.localError); st != 0) return st;
  // A hidden name of our own beside the final one, so that a file manager
  // watching the directory never shows a half-written picture.
  const std::string temp = dirPath + "/.orbisk-export-" + std::to_string(::getpid()) + "-" +
                           std::to_string(tempCounter.fetch_add(1)) + ".part";
  errno = 0;
  const int status = FetchDataObject(account, cipher, item.hash, item.encrypted, temp, nullptr);
  if (status != 200) {
    if (status == kStatusLocalFileIo) out.localError = errno;
    return status;
  }
  if (stop && stop->load()) {
    ::unlink(temp.c_str());
    return kStatusExportCancelled;
  }
  for (int n = 1; n <= kExportNumberLimit; ++n) {
    const std::string name = NumberedName(item.name, n);
    const int error = MoveNoReplace(temp, dirPath + "/" + name);
    if (error == EEXIST) continue;
    if (error != 0) {
      ::unlink(temp.c_str());
      out.localError = error;
      return kStatusLocalFileIo;
    }
    out.written = item.dir.empty() ? name : item.dir + "/" + name;
    out.numbered = n > 1;
    return 200;
  }
  ::unlink(temp.c_str());
  return kStatusExportNoName;
}

std::string ExportOwnFailureText(int status, int localError) {
  switch (status) {
    case kStatusExportBlocked: return "a file or link of a folder's name is in the way";
    case kStatusExportNoName: return "every numbered name up to " + std::to_string(kExportNumberLimit) + " is taken";
    case kStatusExportCancelled: return "cancelled";
    case kStatusLocalFileIo:
      return localError != 0 ? std::string("cannot write here: ") + std::strerror(localError)
                             : std::string("cannot write here");
    case kStatusDamaged: return "damaged in storage or on the way";
    case kStatusEncryptedNoKey: return "the picture is encrypted and no passphrase is set";
    case kStatusNotDecryptable: return "the picture does not decrypt with this passphrase";
    case kStatusTextTooLong: return "its content hash is too long to be a key";
    case 404: return "its picture data is missing from the repository";
    default: break;
  }
  return {};
}
