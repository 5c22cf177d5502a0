// Object keys of the repository and the folder tree text.
//
// The bucket is a flat set of objects:
//   obj/HASH                 a picture's stored bytes (HASH = SHA-1 of them, 40 lower-case hex digits)
//   meta/NAME                a metadata object; only "folders", the folder tree text
//   name/PATH:HASH           a name record: PATH (Root/.../file) names data object HASH
//   ename/HEX:HASH           the same with PATH encrypted and written as hex
// Keys are at most kTextMax bytes and go to the service as their raw bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char kDataPrefix[] = "obj";
inline constexpr const char kMetaPrefix[] = "meta";
inline constexpr const char kFoldersMetaName[] = "folders";
inline constexpr const char kEncryptionMetaKey[] = "encryption";
inline constexpr const char kEncryptionMetaValue[] = "TLbRijndael";
inline constexpr const char kRootFolder[] = "Root";

// Option word bits of file objects and name records.
inline constexpr int kOptEncryptData = 1;
inline constexpr int kOptEncryptName = 2;

// A name record key taken apart. Keys of other kinds parse to empty fields.
struct ParsedKey {
  std::string folder;  // for an encrypted record: the hex text
  std::string name;    // empty for an encrypted record until it is decrypted
  std::string hash;
  bool encrypted = false;
};

// "name/" and "ename/" are recognised in any letter case. The path ends at the
// first ':' (so a ':' typed into a folder name misplaces the split; stored
// repositories already hold such keys and read back the same way), and the
// file name is what follows the path's last '/'.
ParsedKey ParseKey(std::string_view key);

// Key builders. Each returns false, leaving key untouched, when the result
// would exceed kTextMax bytes: a shortened key names a different object.
bool MakeObjectKey(std::string_view prefix, std::string_view name, std::string& key);
bool MakeNameRecordKey(std::string_view path, std::string_view hash, std::string& key);
bool MakeEncNameRecordKey(std::string_view hex, std::string_view hash, std::string& key);

// ---- Folder tree text ----------------------------------------------------

struct FolderNode {
  std::string name;
  std::vector<FolderNode> children;
};

// Writes the tree depth first, one line per folder: one TAB per level below
// the top, the name, CR LF. The caller appends the terminating NUL when it
// stores the text.
std::string FormatFolderTree(const std::vector<FolderNode>& roots);

struct FolderTreeRead {
  std::vector<FolderNode> roots;
  bool complete = true;      // false: a line was too deep and reading stopped there
  std::size_t badLine = 0;   // 1-based number of that line
  std::string badText;       // that line as read
};

// Reads folder tree text up to its first NUL. Lines end at CR, LF or CR LF;
// a line's depth is its count of leading TAB or space characters; the first
// line is a top-level folder, and each further line is a sibling (same depth),
// a child (one deeper) or a sibling of an ancestor (shallower). A line more
// than one level deeper than the folder before it stops the reading there;
// the folders read so far stay. Blank lines are skipped.
FolderTreeRead ReadFolderTree(std::string_view text);

// The order of sibling folders: ASCII letter case ignored first, and of two
// names that differ only in case the lower-case one first, as the window
// sorts its tree. Folder paths themselves match without regard to case.
int CompareFolderNames(std::string_view a, std::string_view b);

// Whether path ("Root/Holiday/2007") names a folder of the tree.
bool FolderTreeHas(const std::vector<FolderNode>& roots, std::string_view path);

// The tree a writer should store when the stored tree changed since it read
// base: theirs (the tree stored now) with the folders this writer added
// (in mine, not in base) put in, and the folders it removed (in base, not in
// mine) taken out. A folder removed by another writer stays removed, however
// stale mine is; a folder that this writer removed keeps existing only when
// another writer has put a subfolder into it meanwhile.
std::vector<FolderNode> MergeFolderTrees(const std::vector<FolderNode>& base, const std::vector<FolderNode>& mine,
                                         const std::vector<FolderNode>& theirs);
