// Whole files as byte strings, for fixtures and for what the code under test wrote.
// Header-only and free of GoogleTest, so that benchmarks can use it too.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace quillet::test {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> ReadFileIfAny(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes; empty when it cannot be opened, which the comparison with the expected
// content then shows.
inline std::string ReadFile(const std::filesystem::path& path) {
  return ReadFileIfAny(path).value_or("");
}

// Replaces the file's content with bytes, unchanged.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// WriteFile for a file only its owner may read, as a settings file holding a password must be.
inline void WritePrivateFile(const std::filesystem::path& path, const std::string& bytes) {
  WriteFile(path, bytes);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace quillet::test
