// The small per-account files a cycle keeps beside the activity log (the leftover state,
// the memory of fetched messages): how they are read, and the fields they share.
#pragma once

#include <string>

namespace quillet::app {

// Far more than the ids of any mailbox this program reads; a larger file is not ours.
inline constexpr size_t kMaxStateFileSize = 16 * 1024 * 1024;

enum class StateFileRead {
  kMissing,     // no such file
  kRead,        // text holds the whole file
  kUnreadable,  // a link, a folder, too large, or a read error
};

struct StateFileText {
  StateFileRead result = StateFileRead::kMissing;
  std::string text;
};

// The file's bytes, read without following a link; raises nothing.
StateFileText ReadStateFile(const std::string& path);

// The line that ties a file to its account ("account user@host:port"): a line break in a
// setting cannot start a line of its own.
std::string AccountLine(const std::string& account);

// Whether text can be a unique id as the protocol defines one (1 to 70 printable ASCII
// characters): anything else is never stored, so a file holds one id per line.
bool IsUniqueId(const std::string& text);

// Whether text is a SHA-256 digest as pop3::RetrievalWatch writes it (64 lower-case hex).
bool IsHeaderDigest(const std::string& text);

}  // namespace quillet::app
