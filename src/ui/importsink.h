// What the import dialog needs from the background manager: queue an
// import addressed to a window, drop that window's queued imports, and read
// and release the work item a result message hands over.
#pragma once

#include <string>
#include <type_traits>

#include "messages.h"

class ImportSink {
 public:
  virtual ~ImportSink() = default;
  // False when the import was not queued; no result will come for it.
  virtual bool QueueImport(TargetId window, MessageId message, const std::string& localPath,
                           const std::string& folder, int flags) = 0;
  virtual void CancelForWindow(TargetId window) = 0;
  // payload of a result message is the work item; the receiver owns it.
  virtual std::string LocalPathOf(MessagePayload work) = 0;
  virtual void FreeWork(MessagePayload work) = 0;
};

// Adapts the background manager (and its work item type) without this unit
// depending on its header: any class with these members will do.
template <class Workers, class Work>
class WorkersImportSink : public ImportSink {
 public:
  explicit WorkersImportSink(Workers& background) : workers_(background) {}

  bool QueueImport(TargetId window, MessageId message, const std::string& localPath,
                   const std::string& folder, int flags) override {
    using Result = decltype(workers_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags));
    if constexpr (std::is_void_v<Result>) {
      workers_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags);
      return true;
    } else {
      return static_cast<bool>(
          workers_.QueueImport(window, message, localPath.c_str(), folder.c_str(), flags));
    }
  }
  void CancelForWindow(TargetId window) override { workers_.CancelForWindow(window); }
  std::string LocalPathOf(MessagePayload work) override {
    return std::string(reinterpret_cast<Work*>(work)->localPath);
  }
  void FreeWork(MessagePayload work) override { workers_.FreeWork(reinterpret_cast<Work*>(work)); }

 private:
  Workers& workers_;
};
