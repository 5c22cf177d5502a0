#include "repokeys.h"

#include "strutil.h"
#include "textlimit.h"

namespace {

bool Assign(std::string& key, std::string&& built) {
  if (!FitsTextField(built.size())) return false;
  key = std::move(built);
  return true;
}

}  // namespace

ParsedKey ParseKey(std::string_view key) {
  ParsedKey out;
  std::string_view rest;
  if (StartsWithIgnoreCase(key, "name/")) {
    rest = key.substr(5);
  } else if (StartsWithIgnoreCase(key, "ename/")) {
    out.encrypted = true;
    rest = key.substr(6);
  } else {
    return out;
  }
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return out;
  std::string_view path = rest.substr(0, colon);
  out.hash.assign(rest.substr(colon + 1));
  std::size_t slash = path.rfind('/');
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
      pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    }
    ++lineNo;

    std::size_t depth = line.find_first_not_of("\t ");
    if (depth == std::string_view::npos) continue;  // blank line
    std::string_view name = line.substr(depth);

    std::size_t level;
    if (chain.empty()) {
      level = 0;  // the first folder is top-level whatever its indent
    } else {
      std::size_t prevLevel = chain.size() - 1;
      if (depth > prevLevel + 1) {
        out.complete = false;
        out.badLine = lineNo;
        out.badText.assign(line);
        return out;
      }
      level = depth;
    }

    std::vector<FolderNode>* siblings = &out.roots;
    for (std::size_t i = 0; i < level; ++i) siblings = &(*siblings)[chain[i]].children;
    siblings->push_back(FolderNode{std::string(name), {}});
    chain.resize(level + 1);
    chain[level] = siblings->size() - 1;
  }
  return out;
}
