// Waits for what another thread or process brings about, checking every few milliseconds,
// instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/file_contents.h"

namespace quillet::test {

// True once condition() holds, false when timeout_ms ran out first.
template <typename Condition>
bool WaitUntil(Condition condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether text shows at least count times in the file (a log another process writes)
// within timeout_ms.
inline bool WaitForTextInFile(const std::filesystem::path& file, const std::string& text,
                              int count, int timeout_ms) {
  return WaitUntil(
      [&] {
        const std::string data = ReadFile(file);
        int seen = 0;
        for (size_t at = data.find(text); at != std::string::npos && seen < count;
             at = data.find(text, at + 1))
          ++seen;
        return seen >= count;
      },
      timeout_ms);
}

}  // namespace quillet::test
