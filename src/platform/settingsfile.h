// Named string and integer values kept per user, one INI file per section:
// $XDG_CONFIG_HOME/Quennel/<section>.conf (default ~/.config). The program and
// orbisk-cli share the file, so it is only ever replaced whole (temp file +
// rename) and readers never see half a write.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One open/close cycle. Values are read at open and written back at close.
struct SettingsFile {
  std::string section;
  std::string path;  // the INI file
  // 1 = the file did not exist and was created by this open, 2 = it existed.
  // 0 = the store could not be opened: gets yield defaults, sets do nothing.
  int disposition = 0;
  std::vector<std::pair<std::string, std::string>> values;  // file order
  bool dirty = false;

  // Reads the section's file, or creates it (directory 0700, file 0600) when it
  // does not exist yet. False when the store is unusable; the store then serves
  // defaults and ignores sets, as the callers expect of a broken store.
  bool Open(const std::string& sectionName);
  // Writes back whatever changed. False when that write failed (the old file is
  // left untouched).
  bool Close();

  // On a freshly created store the default is written under the name first, so
  // the first run leaves the full set of defaults in the file.
  int GetInt(const std::string& name, int def);
  void SetInt(const std::string& name, int value);
  // Strings longer than maxLength bytes are refused (the default is returned):
  // every consumer keeps its settings in 1023-byte fields, and a silently
  // shortened key or passphrase would be a different one.
  std::string GetString(const std::string& name, const std::string& def,
                        std::size_t maxLength = 1023);
  void SetString(const std::string& name, const std::string& value);
};

// The file that holds a section, honouring XDG_CONFIG_HOME. Empty when no
// home directory can be found.
std::string SettingsFilePath(const std::string& section);

// Exposed for tests: the value encoding used in the file.
std::string EscapeSettingValue(const std::string& value);
std::string UnescapeSettingValue(const std::string& text);
