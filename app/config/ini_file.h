// A reader and writer for INI files that leaves the file's other lines exactly as they were
// (byte for byte), unlike a parse-and-rewrite settings store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/secret_text.h"

namespace quillet::app {

QUILLET_DECLARE_EXCEPTION(IniFileError, net::Error);

// Section and key names match without regard to case; the first matching section and the
// first matching key in it count. Text is stored as UTF-8. Every call reads the file afresh,
// so several objects (or programs) may share one file.
// A section header (key empty) or a key line, in file order; values are never taken.
struct IniEntry {
  std::u16string section;
  std::u16string key;
};

class IniFile {
 public:
  // The longest value that a read returns; longer values are cut.
  static constexpr size_t kMaxValueLength = 2047;

  explicit IniFile(std::string utf8_path);
  const std::string& FileName() const { return file_name_; }

  // The key's value with surrounding blanks (and one pair of enclosing quotes) removed,
  // cut at MaxValueLength; the default when the file, section or key is missing or the
  // file cannot be read.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view default_value) const;
  // ReadString for a secret (a password): read, and given back, without leaving copies in
  // freed memory. Empty when the file, section or key is missing or cannot be read.
  net::SecretText ReadSecret(std::u16string_view section, std::u16string_view key) const;
  // Every section header and key line, for checking a file by hand; empty when the file is
  // missing or cannot be read.
  std::vector<IniEntry> Entries() const;
  // Sets the key, creating file, section and key as needed; all other lines are kept.
  // Raises IniFileError "Unable to write to %s" when the file cannot be written.
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // Removes the key's line; a missing file, section or key is left alone.
  // Raises IniFileError "Unable to write to %s" when the file cannot be written.
  void DeleteKey(std::u16string_view section, std::u16string_view key);

 private:
  std::string file_name_;
};

}  // namespace quillet::app
