// A reader and writer for INI files that leaves the file's other lines exactly as they were
// (byte for byte), unlike a parse-and-rewrite settings store.
#pragma once

#include <string>
#include <string_view>

#include "net/exceptions.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIniFileException, EIdException);

// Section and key names match without regard to case; the first matching section and the
// first matching key in it count. Text is stored as UTF-8. Every call reads the file afresh,
// so several objects (or programs) may share one file.
class TIniFile {
 public:
  // The longest value that a read returns; longer values are cut.
  static constexpr size_t MaxValueLength = 2047;

  explicit TIniFile(std::string utf8Path);
  const std::string& FileName() const { return FFileName; }

  // The key's value with surrounding blanks (and one pair of enclosing quotes) removed,
  // cut at MaxValueLength; the default when the file, section or key is missing or the
  // file cannot be read.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view defaultValue) const;
  // Sets the key, creating file, section and key as needed; all other lines are kept.
  // Raises EIniFileException "Unable to write to %s" when the file cannot be written.
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // Removes the key's line; a missing file, section or key is left alone.
  // Raises EIniFileException "Unable to write to %s" when the file cannot be written.
  void DeleteKey(std::u16string_view section, std::u16string_view key);

 private:
  std::string FFileName;
};

}  // namespace quillet
