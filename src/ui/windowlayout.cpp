#include "windowlayout.h"

#include "settings.h"
#include "settingsfile.h"
#include "strutil.h"

namespace {

// Value names in the settings file; new names only, so an older program
// reading the file finds everything it knows where it was.
constexpr const char kGeometryName[] = "windowGeometry";
constexpr const char kTopSplitterName[] = "folderSplitter";
constexpr const char kLogSplitterName[] = "logSplitter";
constexpr const char kFolderName[] = "lastFolder";

QByteArray Unpack(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
}

std::string Pack(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// A value the file does not hold stays out of it: GetString would write the
// default into a store it has just created. The store has unescaped the
// values already.
std::string Value(const SettingsFile& store, const char* name) {
  for (const auto& [key, value] : store.values)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

}  // namespace

WindowLayout LoadWindowLayout() {
  SettingsFile store;
  WindowLayout layout;
  if (!store.Open(Settings::kSection)) return layout;
  layout.geometry = Unpack(Value(store, kGeometryName));
  layout.topSplitter = Unpack(Value(store, kTopSplitterName));
  layout.logSplitter = Unpack(Value(store, kLogSplitterName));
  layout.folder = Value(store, kFolderName);
  store.Close();
  return layout;
}

bool SaveWindowLayout(const WindowLayout& layout) {
  SettingsFile store;
  if (!store.Open(Settings::kSection)) return false;
  store.SetString(kGeometryName, Pack(layout.geometry));
  store.SetString(kTopSplitterName, Pack(layout.topSplitter));
  store.SetString(kLogSplitterName, Pack(layout.logSplitter));
  store.SetString(kFolderName, layout.folder);
  return store.Close();
}
