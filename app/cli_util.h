// File handling shared by the orbisk-cli commands.
#pragma once

#include <string>
#include <string_view>

// The passphrase from the first line of source ("-": standard input), without
// its line end. False, with error set, when it cannot be read, is empty or is
// longer than the program can hold.
bool ReadPassphraseFile(const std::string& source, std::string& passphrase, std::string& error);

// Whole file into data; a directory is an error rather than empty content.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

// Writes data to path through a temporary file beside it and a rename, so path
// is either complete or untouched: never a half-written picture under the
// final name.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);

#if __has_include("settings.h")  // the settings store comes with the desktop build

#include <vector>

#include "cli.h"
#include "filemanager.h"
#include "repokeys.h"
#include "settings.h"

// ---- The repository commands' session ----------------------------------------

// Prints "orbisk-cli COMMAND: what" to stderr, escaped, and returns kCliFail.
int Fail(const char* command, const std::string& what);

// A status as the failure lines name it; code is the service's error code.
std::string StatusText(int status, const std::string& code = "");

struct Repo {
  Settings config;
  FileManager fileManager;

  // A failure of a step this thread just took, with the service's error
  // code read from the refusing response itself.
  std::string Describe(int status) { return StatusText(status, LastServiceErrorCode()); }
};

// Takes the common options out of args, checks the number of the rest, and
// connects the file manager the way the program does on start-up. Usage is
// judged before the settings, so a script's mistake reads as one whatever
// the settings hold. Returns kCliOk or the exit status.
int OpenRepo(const char* command, CliArgs& args, std::size_t minArgs, std::size_t maxArgs, Repo& repo);

// Option word of the folder tree as the program's folder store makes it.
int FolderTreeFlags(const Settings& c);

// Lists the whole bucket into the file manager's listing.
int ReadListing(const char* command, Repo& repo);

// The stored tree, or the single "Root" of a repository that never stored
// one. A tree that cannot be read is an error, never an empty tree: a write
// made from it would lose every folder. base receives the read itself, which
// a later write of the tree is made from. With undecryptable given, a tree
// that is there but cannot be read is no failure: the flag is set and roots
// stay empty, for a reader that can do without the tree.
int LoadTree(const char* command, Repo& repo, std::vector<FolderNode>& roots, StoredTree* base = nullptr,
             bool* undecryptable = nullptr);

#endif
