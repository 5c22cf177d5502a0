/*
 * Keeps per-user settings, one file per section, under the user's config directory. Open works out
 * the path, creates private directories and, when missing, the file itself, then parses that
 * section's name=value lines into values. Gets and sets touch only that in-memory list, matching
 * names without regard to case, and Put marks the store dirty when a value actually changes.
 * Close, when dirty, writes the whole section afresh with escaped values into a temporary file and
 * renames it over the old one. Open must come first: with disposition 0, sets do nothing and Close
 * returns false.
 */
#include "settingsfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace {

const char kVendorDir[] = "Quennel";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs count as blanks; Parse strips a trailing '\r' on its own. For example "
// a\t" becomes "a".
std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  // Value names were case-insensitive where these settings came from; a hand
  // edit that changes case must not hide a value.
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Tried in order: an absolute XDG_CONFIG_HOME as it is, then HOME plus "/.config", then the passwd
// entry's home. If none is absolute the result is empty, and SettingsFilePath and Open then fail.
std::string ConfigHome() {
  // Relative XDG paths are to be ignored: they would move with the working
  // directory and scatter settings files.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir) + "/.config";
  return {};
}

// mkdir -p; new directories are private because the file beside them holds
// the account's secret key.
bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  // An existing path is good only if it is a directory; a plain file in the way fails the whole
  // chain.
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = dir.find_last_of('/');
  // Parents are made first. The slash > 0 test stops at the root, so "/a" does not recurse into an
  // empty string.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  // Another process may create the directory between the stat and the mkdir; that still counts as
  // success.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadAll(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Reads until read returns 0, retrying on EINTR, so a file larger than the buffer is taken
    // whole.
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A short write is resumed from done, not started again.
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Only lines under a header matching store.section, or before any header, are kept. Values are
// trimmed before they are unescaped, so "k = \sx " yields " x".
void Parse(const std::string& text, SettingsFile& store) {
  bool inSection = true;  // lines before any header belong to the file's section
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      // "[Main]" matches section "main". A header with no ']' switches reading off until the next
      // header.
      inSection = close != std::string::npos && SameName(t.substr(1, close - 1), store.section);
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = TrimBlanks(line.substr(0, eq));
    if (name.empty()) continue;
    std::string value = UnescapeSettingValue(TrimBlanks(line.substr(eq + 1)));
    bool replaced = false;
    for (auto& v : store.values) {
      if (SameName(v.first, name)) {  // a later duplicate wins, as in most INI readers
        v.second = value;
        replaced = true;
      }
    }
    if (!replaced) store.values.emplace_back(name, value);
  }
}

const std::string* Find(const SettingsFile& store, const std::string& name) {
  for (const auto& v : store.values)
    if (SameName(v.first, name)) return &v.second;
  return nullptr;
}

void Put(SettingsFile& store, const std::string& name, const std::string& value) {
  // A store that failed to open ignores every set.
  if (store.disposition == 0) return;
  for (auto& v : store.values) {
    if (SameName(v.first, name)) {
      // dirty is raised only by a real change, so setting a value back to what was read does not
      // cause a rewrite.
      if (v.second != value) store.dirty = true;
      v.second = value;
      return;
    }
  }
  store.values.emplace_back(name, value);
  store.dirty = true;
}

}  // namespace

// Only blanks at the ends are escaped, because Parse trims them. For example " a b " becomes "\sa
// b\s". Backslashes are doubled so that UnescapeSettingValue reverses the encoding exactly.
std::string EscapeSettingValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  std::size_t lead = 0;
  while (lead < value.size() && IsBlank(value[lead])) ++lead;
  std::size_t trail = value.size();
  while (trail > lead && IsBlank(value[trail - 1])) --trail;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool edge = i < lead || i >= trail;  // blanks here would be trimmed on reading
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += edge ? "\\t" : "\t"; break;
      case ' ': out += edge ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeSettingValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone backslash at the very end is kept as written.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      default:  // not ours: keep it as written
        out += '\\';
        out += e;
    }
  }
  return out;
}

std::string SettingsFilePath(const std::string& section) {
  // Names holding '/' or starting with '.' are refused, so the path is always a single file
  // directly under the vendor directory.
  if (section.empty() || section.find('/') != std::string::npos || section[0] == '.') return {};
  std::string home = ConfigHome();
  if (home.empty()) return {};
  return home + "/" + kVendorDir + "/" + section + ".conf";
}

// The reset clears any earlier cycle, so every early return below leaves disposition 0.
bool SettingsFile::Open(const std::string& sectionName) {
  *this = SettingsFile{};
  section = sectionName;
  path = SettingsFilePath(sectionName);
  if (path.empty()) return false;
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (!MakeDirs(dir)) return false;

  int opened = 2;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes at most one racing process the creator, and only the creator sees disposition
    // 1.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      opened = 1;
    } else if (errno == EEXIST) {  // another process created it just now
      // The file already made by the other process is read as an existing one, so opened stays 2.
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  if (fd < 0) return false;
  std::string text;
  bool ok = ReadAll(fd, text);
  close(fd);
  // An unreadable file is left alone: rewriting it from defaults would erase
  // the user's account.
  if (!ok) return false;
  Parse(text, *this);
  // disposition is set only after a successful read and parse.
  disposition = opened;
  // A new file must exist even if no value is ever written to it.
  dirty = disposition == 1;
  return true;
}

bool SettingsFile::Close() {
  if (disposition == 0) return false;
  if (!dirty) return true;
  std::string data = "[" + section + "]\n";
  for (const auto& v : values) data += v.first + "=" + EscapeSettingValue(v.second) + "\n";

  // A settings file kept elsewhere and linked here (dotfile managers do
  // that) is replaced where it lives; renaming over the link would cut it.
  std::string target = path;
  struct stat st;
  // The symlink is resolved so that the rename replaces the real file rather than the link.
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(target.c_str(), nullptr);
    if (!real) return false;
    target = real;
    std::free(real);
  }
  std::string dir = target.substr(0, target.find_last_of('/'));
  // The temporary file sits in the target's own directory, so the rename stays within one
  // filesystem.
  std::string tmp = dir + "/." + section + ".conf.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  // The data is flushed with fsync before the rename, so the new name never points at an unwritten
  // file.
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  // The descriptor is closed even when writing failed; a failed close also fails the save.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    // The temporary file is removed on any failure, and the old file is left as it was.
    unlink(tmp.c_str());
    return false;
  }
  dirty = false;
  return true;
}

int SettingsFile::GetInt(const std::string& name, int def) {
  // On a newly created file the default is stored and returned; nothing is looked up.
  if (disposition == 1) {
    SetInt(name, def);
    return def;
  }
  const std::string* v = Find(*this, name);
  if (!v) return def;
  int value = 0;
  const char* end = v->data() + v->size();
  auto [p, ec] = std::from_chars(v->data(), end, value);
  // The whole text must parse: "12x", "", "+5" and values past int range all return def.
  if (ec != std::errc() || p != end || v->empty()) return def;
  return value;
}

void SettingsFile::SetInt(const std::string& name, int value) {
  Put(*this, name, std::to_string(value));
}

std::string SettingsFile::GetString(const std::string& name, const std::string& def,
                                   std::size_t maxLength) {
  if (disposition == 1) {
    SetString(name, def);
    return def;
  }
  const std::string* v = Find(*this, name);
  // A value longer than maxLength gives def. With the default of 1023, a 1024-byte value is
  // refused.
  if (!v || v->size() > maxLength) return def;
  return *v;
}

void SettingsFile::SetString(const std::string& name, const std::string& value) {
  Put(*this, name, value);
}
