// Where attachment contents wait between decoding and saving: the system temporary folder,
// unique "Pelk" file names, and the copy that saves a file under its final name.
#pragma once

#include <memory>
#include <string>

#include "net/stream.h"

namespace quillet::mime {

// The system temporary folder (TMPDIR, else /tmp) with a trailing "/". It is read once and
// then kept, so a later change of TMPDIR does not move files of a running program.
const std::u16string& SystemTempFolder();
// Start-up calls this so that the folder is fixed before any message is read.
void InitSystemTempFolder();
// Test hook: replaces the folder that SystemTempFolder reports.
void SetSystemTempFolderForTesting(const std::u16string& folder);

// Creates a new file "Pelk", a counter as 8 upper-case hex digits, ".tmp" in folder (when
// it names an existing folder, else the current folder; SystemTempFolder when it is empty),
// with an exclusive, owner-only create that does not follow links: when another process
// takes a name between the test and the create, the next counter value is tried. path
// receives the path.
// Raises StreamError when the folder does not allow the file to be created.
std::unique_ptr<net::FileStream> CreateTempFileExclusive(const std::u16string& folder,
                                                         std::u16string& path);

// Copies source to target, replacing the content of an existing target. Returns false when
// the source cannot be read or the target cannot be written; the source is never touched.
bool CopyFileOver(const std::u16string& source, const std::u16string& target);

}  // namespace quillet::mime
