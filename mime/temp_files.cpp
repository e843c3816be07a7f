#include "mime/temp_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "net/text_encoding.h"
#include "net/tick_count.h"

namespace quillet::mime {

namespace {

std::optional<std::u16string>& TempFolderSlot() {
  static std::optional<std::u16string> folder;
  return folder;
}

std::u16string WithTrailingDelimiter(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

std::u16string ReadSystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::u16string folder = (env != nullptr && *env != '\0') ? net::FromUtf8(env) : u"/tmp";
  return WithTrailingDelimiter(folder);
}

bool IsDirectory(const std::u16string& path) {
  struct stat st {};
  return ::stat(net::ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any directory entry counts as taken, a dangling link included: creating "through" a link
// is exactly what must not happen in a shared folder.
bool NameTaken(const std::u16string& path) {
  struct stat st {};
  return ::lstat(net::ToUtf8(path).c_str(), &st) == 0;
}

bool SameFile(const std::u16string& a, const std::u16string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(net::ToUtf8(a).c_str(), &sa) == 0 && ::stat(net::ToUtf8(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::u16string CounterText(uint32_t counter) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text(8, u'0');
  for (int i = 7; i >= 0; --i, counter >>= 4)
    text[size_t(i)] = kHex[counter & 0xF];
  return text;
}

// The fixed part of a unique name: the folder (if it exists) and the prefix.
std::u16string NameBase(const std::u16string& folder, const std::u16string& prefix) {
  if (!folder.empty() && IsDirectory(folder)) return WithTrailingDelimiter(folder) + prefix;
  return prefix;
}

// Advances counter (wrapping at 32 bits) to the first value whose name is free.
std::u16string NextFreeName(const std::u16string& base, const std::u16string& ext,
                            uint32_t& counter) {
  for (;;) {
    std::u16string candidate = base + CounterText(counter) + ext;
    if (!NameTaken(candidate)) return candidate;
    ++counter;
  }
}

std::u16string TempFolderOrSystem(const std::u16string& folder) {
  return folder.empty() ? SystemTempFolder() : folder;
}

}  // namespace

const std::u16string& SystemTempFolder() {
  auto& slot = TempFolderSlot();
  if (!slot) slot = ReadSystemTempFolder();
  return *slot;
}

void InitSystemTempFolder() {
  SystemTempFolder();
}

void SetSystemTempFolderForTesting(const std::u16string& folder) {
  TempFolderSlot() = WithTrailingDelimiter(folder);
}

std::unique_ptr<net::FileStream> CreateTempFileExclusive(const std::u16string& folder,
                                                         std::u16string& path) {
  const std::u16string base = NameBase(TempFolderOrSystem(folder), u"Pelk");
  const std::u16string ext = u".tmp";
  // The files of one message are made within a few ticks: starting each search at the tick
  // count would test every name taken before it, the square of the number of parts. In the
  // folder of its last file, the search starts after that file's name while the tick count
  // lags behind it.
  static std::u16string last_base;
  static uint32_t last_made = 0;
  uint32_t counter = net::Ticks();
  if (base == last_base && int32_t(counter - last_made) <= 0) counter = last_made + 1;
  for (;;) {
    std::u16string candidate = NextFreeName(base, ext, counter);
    try {
      auto stream =
          std::make_unique<net::FileStream>(net::ToUtf8(candidate), net::FileMode::kCreateNew);
      path = candidate;
      last_base = base;
      last_made = counter;
      return stream;
    } catch (const net::StreamError&) {
      // Someone else took the name since the test: move on. Any other failure (no write
      // access, no space) would repeat for every name, so it goes to the caller.
      if (!NameTaken(candidate)) throw;
    }
    ++counter;
  }
}

bool CopyFileOver(const std::u16string& source, const std::u16string& target) {
  // Truncating the target first would wipe a source that is the same file.
  if (SameFile(source, target)) return false;
  try {
    net::FileStream in(net::ToUtf8(source), net::FileMode::kOpenRead);
    net::FileStream out(net::ToUtf8(target), net::FileMode::kCreate);
    out.CopyFrom(in, 0);
    return true;
  } catch (const net::StreamError&) {
    return false;
  }
}

}  // namespace quillet::mime
