/*
 * Writes message lines to a stream, with a priority prefix when the stream's device and inode
 * match those in JOURNAL_STREAM. WriteDiagnostic goes through WriteLine, which asks
 * IsJournalStream anew for each line.
 */
#include "app/cli/diagnostics.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <string>

namespace quillet::app {

bool IsJournalStream(std::FILE* stream) {
  const char* names = std::getenv("JOURNAL_STREAM");
  if (names == nullptr || *names == '\0') return false;
  uintmax_t device = 0, inode = 0;
  // Both numbers must parse: "8:1234" gives device 8 and inode 1234, while "8" alone is rejected.
  if (std::sscanf(names, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  // A child that inherited the variable may write elsewhere: only the stream itself counts.
  struct stat info {};
  return ::fstat(::fileno(stream), &info) == 0 && uintmax_t(info.st_dev) == device &&
         uintmax_t(info.st_ino) == inode;
}

bool WriteLine(std::FILE* stream, Priority priority, std::string_view line) {
  // Prefix, text and line break share one buffer and one fwrite: kError with "x" gives "<3>x".
  std::string text;
  if (IsJournalStream(stream)) text = "<" + std::to_string(int(priority)) + ">";
  text.append(line);
  text += '\n';
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

void WriteDiagnostic(std::FILE* stream, Priority priority, std::string_view text) {
  WriteLine(stream, priority, "quillet: " + std::string(text));
}

}  // namespace quillet::app
