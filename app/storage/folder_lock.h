// The attachment folder held by one Quillet for one cycle: its leftover state, its log and
// the temporary files in it are then this cycle's alone. An advisory lock on the folder
// itself, so no lock file is left behind, and it goes with the process however that ends.
#pragma once

#include <string>

namespace quillet::app {

class FolderLock {
 public:
  // Locks the folder at path (UTF-8) without waiting. Another process, or another
  // FolderLock of this one, may hold it: InUse() then. A folder that cannot be opened is
  // neither locked nor in use; whatever uses it next says why.
  explicit FolderLock(const std::string& path);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool InUse() const { return in_use_; }

 private:
  int fd_ = -1;
  bool in_use_ = false;
};

}  // namespace quillet::app
