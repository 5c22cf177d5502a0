// Pictures written back out to a local directory, decrypted, under their own
// names: which file goes where, and the writing of one of them. The window's
// Export and the command line's get -r share it, so both name, nest and
// number files alike.
//
// Stored names come from whoever wrote the repository and may be anything a
// key can hold: "..", ".", empty, a "/" in a file name, control characters,
// a thousand bytes. None of that may reach the file system as it is; each
// path component is made safe here, and the writer refuses to step through
// anything but a real directory below the chosen one.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "listingcache.h"
#include "repokeys.h"
#include "repocrypt.h"
#include "s3requests.h"

// A directory on the way to an exported file exists and is no directory (a
// file of that name, or a symbolic link, which could lead out of the chosen
// directory).
inline constexpr int kStatusExportBlocked = -2120;
// Every numbered name up to kExportNumberLimit is taken.
inline constexpr int kStatusExportNoName = -2121;
// The export was cancelled before this file was put in place.
inline constexpr int kStatusExportCancelled = -2122;

inline constexpr int kExportNumberLimit = 9999;
// The longest file or directory name written (bytes). File systems take 255;
// the rest leaves room for " (9999)".
inline constexpr std::size_t kExportNameMax = 240;
// What an empty, "." or ".." name is written as.
inline constexpr const char kExportUnnamed[] = "unnamed";

// One file to write.
struct ExportItem {
  std::string hash;          // content hash of the data object
  bool encrypted = false;    // the name record is encrypted: so is the payload
  std::string dir;           // directory below the chosen one ("" or "Holiday/2007"), each part safe
  std::string name;          // file name wanted there, safe
  std::string storedFolder;  // folder and name as stored, for reports
  std::string storedName;
  bool replaced = false;     // a stored name (of the file or a folder) was not usable as it was
};

// A stored name as a file or directory name that stays where it is put:
// control characters and "/" become "_", an empty name, "." and ".." become
// kExportUnnamed, and a name over kExportNameMax bytes is shortened at a
// character boundary, its extension kept. changed tells whether it differs.
std::string SafeExportName(std::string_view stored, bool* changed);

// name with " (n)" before its extension, as file managers number copies:
// "IMG_1.jpg" 2 -> "IMG_1 (2).jpg", ".hidden" 2 -> ".hidden (2)". n = 1 is
// the name itself.
std::string NumberedName(std::string_view name, int n);

// Whether folder is base or lies below it (ASCII letter case ignored, as
// folder paths compare).
bool FolderWithin(std::string_view folder, std::string_view base);

// Files picked one by one: all into the chosen directory itself.
std::vector<ExportItem> PlanFileExport(const std::vector<FileListEntry>& entries);

// The files of folder and its subfolders among entries (others are left
// out), each subfolder a subdirectory. With top set the whole goes into a
// directory of that (stored) name, else straight into the chosen one.
// Folders that differ only in letter case are one folder in the repository
// and become one directory, spelled as in tree (the folder tree, when
// given), else as met first. Entries whose names did not decrypt are left
// out: they belong to no known folder.
std::vector<ExportItem> PlanFolderExport(const std::vector<FileListEntry>& entries, std::string_view folder,
                                         std::string_view top, const std::vector<FolderNode>& tree = {});

struct ExportOutcome {
  std::string written;  // path below the chosen directory of the file written
  bool numbered = false;  // the wanted name was taken; written carries " (n)"
  int localError = 0;   // errno of a local failure
};

// Writes one item below root (an existing directory): makes its directories,
// fetches, checks and decrypts the picture to a temporary file there, and
// moves that under the first free name (never over an existing file). When
// stop is set before the move, nothing is left behind and the result is
// kStatusExportCancelled. Returns 200 or the failure (the fetch's statuses,
// kStatusLocalFileIo with localError, kStatusExportBlocked, kStatusExportNoName).
[[nodiscard]] int ExportOne(const S3Account& account, const CipherRef& cipher, const std::string& root,
                            const ExportItem& item, const std::atomic<bool>* stop, ExportOutcome* outcome);

// Why an export failed, in words, when the failure is the export's own (the
// local directory, the passphrase, the stored bytes); empty for the
// service's and the network's, which ItemFailureText tells.
std::string ExportOwnFailureText(int status, int localError);
