// Why the attachment folder cannot be used, in words for the status line and the box: the
// cycle only says that it could not be made.
#pragma once

#include <string>

namespace quillet::app {

// "cannot create folders in /srv: Permission denied", "/srv/flights is a file, not a
// folder"...; empty when nothing found is wrong.
std::u16string FolderProblemReason(const std::u16string& folder);

}  // namespace quillet::app
