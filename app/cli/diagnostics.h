// The lines the program writes on standard error (and, for a service, the log echo on
// standard output). Under systemd, a stream connected to the journal (JOURNAL_STREAM names
// its device and inode) takes each line with the sd-daemon priority prefix, so that
// `journalctl -p warning` finds the failures.
#pragma once

#include <cstdio>
#include <string_view>

namespace quillet::app {

enum class Priority {
  kError = 3,
  kWarning = 4,
  kInfo = 6,
};

// Whether the stream is the journal's own (JOURNAL_STREAM is "device:inode" of it).
bool IsJournalStream(std::FILE* stream);

// Writes the line (UTF-8, no line break of its own) and a line break, after "<N>" when the
// stream is the journal's, and flushes. False when the stream refused it.
bool WriteLine(std::FILE* stream, Priority priority, std::string_view line);

// WriteLine with "quillet: " before the text, as every message of the program starts.
void WriteDiagnostic(std::FILE* stream, Priority priority, std::string_view text);

}  // namespace quillet::app
