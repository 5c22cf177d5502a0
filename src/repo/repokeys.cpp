/*
 * Builds and parses the bucket's key strings, and converts the folder tree between its text form
 * and a tree of FolderNode values. The three key builders share one length check, so an over-long
 * key is refused rather than stored shortened. ReadFolderTree reads back the one-tab-per-level
 * text that FormatFolderTree writes. The merge code flattens trees into lists of name paths,
 * compares them by case-folded path keys, and edits a copy of the stored tree in place, inserting
 * each new folder at its CompareFolderNames position among its siblings.
 */
#include "repokeys.h"

#include <algorithm>
#include <set>

#include "strutil.h"
#include "textlimit.h"

namespace {

// The single length gate used by all three key builders; moving built hands its buffer to key
// instead of copying it.
bool Assign(std::string& key, std::string&& built) {
  if (!FitsTextField(built.size())) return false;
  key = std::move(built);
  return true;
}

}  // namespace

// Example: "name/Root/Holiday/a.jpg:HASH" gives folder "Root/Holiday", name "a.jpg" and hash
// "HASH".
ParsedKey ParseKey(std::string_view key) {
  ParsedKey out;
  std::string_view rest;
  if (StartsWithIgnoreCase(key, "name/")) {
    rest = key.substr(5);
  } else if (StartsWithIgnoreCase(key, "ename/")) {
    out.encrypted = true;
    rest = key.substr(6);
  } else {
    // Any other key, such as an obj/ or meta/ key, comes back with every field empty and encrypted
    // false.
    return out;
  }
  std::size_t colon = rest.find(':');
  // Without a ':' the fields stay empty, but an "ename/" key still reports encrypted as true.
  if (colon == std::string_view::npos) return out;
  std::string_view path = rest.substr(0, colon);
  // Everything after the first ':' is the hash, further colons included.
  out.hash.assign(rest.substr(colon + 1));
  std::size_t slash = path.rfind('/');
  // With no '/' the whole path lands in folder and name stays empty; an encrypted record's hex
  // text ends up in folder this way.
  if (slash == std::string_view::npos) {
    out.folder.assign(path);
  } else {
    out.folder.assign(path.substr(0, slash));
    out.name.assign(path.substr(slash + 1));
  }
  return out;
}

bool MakeObjectKey(std::string_view prefix, std::string_view name, std::string& key) {
  std::string k;
  k.reserve(prefix.size() + 1 + name.size());
  k.append(prefix).append("/").append(name);
  return Assign(key, std::move(k));
}

bool MakeNameRecordKey(std::string_view path, std::string_view hash, std::string& key) {
  std::string k = "name/";
  k.append(path).append(":").append(hash);
  return Assign(key, std::move(k));
}

bool MakeEncNameRecordKey(std::string_view hex, std::string_view hash, std::string& key) {
  std::string k = "ename/";
  k.append(hex).append(":").append(hash);
  return Assign(key, std::move(k));
}

namespace {

// Pre-order: a folder's line comes before its subfolders' lines, which is what lets ReadFolderTree
// attach each line to the folder above it.
void FormatNodes(const std::vector<FolderNode>& nodes, std::size_t depth, std::string& out) {
  for (const FolderNode& n : nodes) {
    out.append(depth, '\t').append(n.name).append("\r\n");
    FormatNodes(n.children, depth + 1, out);
  }
}

}  // namespace

std::string FormatFolderTree(const std::vector<FolderNode>& roots) {
  std::string out;
  FormatNodes(roots, 0, out);
  return out;
}

FolderTreeRead ReadFolderTree(std::string_view text) {
  FolderTreeRead out;
  // The stored text carries a terminating NUL, and anything after the first NUL is ignored.
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);

  // path[i] is the index chain to the last folder added at tree level i;
  // only the chain of the previous folder matters for placing the next one.
  // Children vectors grow while we hold indices, never pointers, into them.
  std::vector<std::size_t> chain;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) {
      // CR LF is consumed as one break; LF CR counts as two, and the empty line between them is
      // skipped as blank.
      pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    }
    ++lineNo;

    // A space and a tab each add one level, and later lines are measured from column zero, not
    // from the first line's indent.
    std::size_t depth = line.find_first_not_of("\t ");
    if (depth == std::string_view::npos) continue;  // blank line
    std::string_view name = line.substr(depth);

    std::size_t level;
    if (chain.empty()) {
      level = 0;  // the first folder is top-level whatever its indent
    } else {
      std::size_t prevLevel = chain.size() - 1;
      // Example: after "Root" (chain size 1, so prevLevel 0) a line with one tab becomes level 1,
      // while a line with two tabs stops the reading.
      if (depth > prevLevel + 1) {
        out.complete = false;
        out.badLine = lineNo;
        out.badText.assign(line);
        return out;
      }
      level = depth;
    }

    std::vector<FolderNode>* siblings = &out.roots;
    // The chain indices exist for every i below level, because level is at most prevLevel + 1 and
    // chain holds prevLevel + 1 entries.
    for (std::size_t i = 0; i < level; ++i) siblings = &(*siblings)[chain[i]].children;
    siblings->push_back(FolderNode{std::string(name), {}});
    // Dropping the deeper entries closes the folders opened below this level: "Root", "\tA",
    // "\t\tB", "\tC" leaves chain at [0, 1], with C a sibling of A.
    chain.resize(level + 1);
    chain[level] = siblings->size() - 1;
  }
  return out;
}

// ---- Merging folder trees --------------------------------------------------

namespace {

// Folds only A-Z and does not depend on the locale; bytes outside ASCII pass through unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int CompareFolderNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    // The unsigned comparison sorts bytes of 0x80 and above after all ASCII characters.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  // When one name is a case-folded prefix of the other, the shorter one sorts first: "ab" comes
  // before "Abc".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Exact ties: lower case first, as the window's tree orders them.
  const int c = b.compare(a);
  // For "abc" and "ABC", b.compare(a) is negative because 'A' < 'a', so the result is -1 and "abc"
  // comes first; identical names give 0.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

using FolderPath = std::vector<std::string>;

// Example: {"Root", "Holiday"} becomes "/root/holiday", so paths that differ only in ASCII case
// share one key in the sets below.
std::string PathKey(const FolderPath& path) {
  std::string key;
  for (const std::string& part : path) {
    key.push_back('/');
    for (char c : part) key.push_back(AsciiLower(c));
  }
  return key;
}

// prefix holds the current folder's path and is pushed and popped around each node, so one vector
// serves the whole walk; out gets the paths in pre-order.
void CollectPaths(const std::vector<FolderNode>& nodes, FolderPath& prefix, std::vector<FolderPath>& out) {
  for (const FolderNode& n : nodes) {
    prefix.push_back(n.name);
    out.push_back(prefix);
    CollectPaths(n.children, prefix, out);
    prefix.pop_back();
  }
}

std::vector<FolderPath> PathsOf(const std::vector<FolderNode>& roots) {
  std::vector<FolderPath> out;
  FolderPath prefix;
  CollectPaths(roots, prefix, out);
  return out;
}

std::set<std::string> KeysOf(const std::vector<FolderPath>& paths) {
  std::set<std::string> keys;
  for (const FolderPath& p : paths) keys.insert(PathKey(p));
  return keys;
}

std::vector<FolderNode>::iterator FindChild(std::vector<FolderNode>& level, std::string_view name) {
  return std::find_if(level.begin(), level.end(), [&](const FolderNode& n) { return EqualsIgnoreCase(n.name, name); });
}

// Creates every missing folder along path, not only the last one, and reuses existing ones with
// their stored spelling.
void AddPath(std::vector<FolderNode>& roots, const FolderPath& path) {
  std::vector<FolderNode>* level = &roots;
  for (const std::string& part : path) {
    auto it = FindChild(*level, part);
    if (it == level->end()) {
      // Inserts before the first sibling that sorts after the new name, so a level already in
      // CompareFolderNames order stays in order; if no sibling sorts after it, the new folder goes
      // at the end.
      it = std::find_if(level->begin(), level->end(),
                        [&](const FolderNode& n) { return CompareFolderNames(part, n.name) < 0; });
      it = level->insert(it, FolderNode{part, {}});
    }
    level = &it->children;
  }
}

// Removes the folder at path when it has no subfolders left.
void RemovePath(std::vector<FolderNode>& roots, const FolderPath& path) {
  // A path that is missing at any level is ignored.
  std::vector<FolderNode>* level = &roots;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto it = FindChild(*level, path[i]);
    if (it == level->end()) return;
    if (i + 1 == path.size()) {
      if (it->children.empty()) level->erase(it);
      return;
    }
    level = &it->children;
  }
}

}  // namespace

// Example: "Root/Holiday" matches a top-level "root" with a child "HOLIDAY"; a trailing '/' asks
// for a child with an empty name.
bool FolderTreeHas(const std::vector<FolderNode>& roots, std::string_view path) {
  const std::vector<FolderNode>* level = &roots;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto it = std::find_if(level->begin(), level->end(),
                           [&](const FolderNode& n) { return EqualsIgnoreCase(n.name, part); });
    if (it == level->end()) return false;
    if (slash == std::string_view::npos) return true;
    level = &it->children;
    start = slash + 1;
  }
}

std::vector<FolderNode> MergeFolderTrees(const std::vector<FolderNode>& base, const std::vector<FolderNode>& mine,
                                         const std::vector<FolderNode>& theirs) {
  const std::vector<FolderPath> basePaths = PathsOf(base), minePaths = PathsOf(mine);
  const std::set<std::string> baseKeys = KeysOf(basePaths), mineKeys = KeysOf(minePaths);
  // The edits start from a copy of theirs, so the changes other writers made survive wherever this
  // writer changed nothing.
  std::vector<FolderNode> result = theirs;
  // Deepest first, so that a removed folder whose subfolders this writer
  // removed as well goes with them.
  std::vector<FolderPath> removed;
  for (const FolderPath& p : basePaths)
    if (!mineKeys.count(PathKey(p))) removed.push_back(p);
  // Example: base has Root/A and Root/A/B and mine has neither, so Root/A/B is removed first and
  // then the now empty Root/A; if theirs gained Root/A/C, Root/A stays.
  std::stable_sort(removed.begin(), removed.end(),
                   [](const FolderPath& a, const FolderPath& b) { return a.size() > b.size(); });
  for (const FolderPath& p : removed) RemovePath(result, p);
  // Pre-order: a new folder's new parent comes before it.
  for (const FolderPath& p : minePaths)
    if (!baseKeys.count(PathKey(p))) AddPath(result, p);
  return result;
}
