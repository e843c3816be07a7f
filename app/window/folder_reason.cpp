#include "app/window/folder_reason.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "net/text_encoding.h"

namespace quillet::app {

namespace fs = std::filesystem;

namespace {

std::u16string Name(const fs::path& path) {
  return net::FromUtf8(path.string());
}

}  // namespace

std::u16string FolderProblemReason(const std::u16string& folder) {
  fs::path path = fs::path(net::ToUtf8(folder)).lexically_normal();
  if (path.empty()) return u"no folder given";
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  // The nearest part of the path that is there: what is wrong is there. Nothing is made
  // here; the cycle has tried that.
  std::error_code ec;
  fs::path existing = path;
  while (!fs::exists(existing, ec) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  if (!fs::is_directory(existing, ec)) return Name(existing) + u" is a file, not a folder";
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return (existing == path ? u"cannot write in " : u"cannot create folders in ") +
           Name(existing) + u": " + net::FromUtf8(std::strerror(errno));
  }
  return {};
}

}  // namespace quillet::app
