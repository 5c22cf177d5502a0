// What the import dialog needs from the background manager: queue an
// import addressed to a window, drop that window's queued imports, and read
// and release the work item a result message hands over.
#pragma once

#include <string>
#include <type_traits>

#include "winmsg.h"

class TImportSink {
 public:
  virtual ~TImportSink() = default;
  // False when the import was not queued; no result will come for it.
  virtual bool QueueImport(HWND window, UINT message, const std::string& localPath,
                           const std::string& folder, int flags) = 0;
  virtual void CancelForWindow(HWND window) = 0;
  // lParam of a result message is the work item; the receiver owns it.
  virtual std::string LocalPathOf(LPARAM work) = 0;
  virtual void FreeWork(LPARAM work) = 0;
};

// Adapts the background manager (and its work item type) without this unit
// depending on its header: any class with these members will do.
template <class BackMan, class Work>
class TBackManImportSink : public TImportSink {
 public:
  explicit TBackManImportSink(BackMan& backMan) : backMan_(backMan) {}

  bool QueueImport(HWND window, UINT message, const std::string& localPath,
                   const std::string& folder, int flags) override {
    using Result = decltype(backMan_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags));
    if constexpr (std::is_void_v<Result>) {
      backMan_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags);
      return true;
    } else {
      return static_cast<bool>(
          backMan_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags));
    }
  }
  void CancelForWindow(HWND window) override { backMan_.CancelForWindow(window); }
  std::string LocalPathOf(LPARAM work) override {
    return std::string(reinterpret_cast<Work*>(work)->localPath);
  }
  void FreeWork(LPARAM work) override { backMan_.FreeWork(reinterpret_cast<Work*>(work)); }

 private:
  BackMan& backMan_;
};
