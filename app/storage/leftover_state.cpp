#include "app/storage/leftover_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace quillet::app {

namespace {

constexpr char kHeader[] = "quillet leftover state 2";
// Its saved ids carry no size or digest.
constexpr char kFirstHeader[] = "quillet leftover state 1";
// Far more than the ids of any mailbox this program empties; a larger file is not ours.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxUniqueIdLength = 70;
constexpr size_t kDigestLength = 64;

// The file's bytes, read without following a link; nothing when it cannot be read whole.
std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 || data.size() + size_t(n) > kMaxFileSize) {
      data.clear();
      break;
    }
    data.append(chunk, size_t(n));
  }
  ::close(fd);
  return data;
}

// The account on one line: a line break in a setting cannot start a line of its own.
std::string AccountLine(const std::string& account) {
  std::string line = "account " + account;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return line;
}

// A SHA-256 digest as RetrievalWatch writes it.
bool IsDigest(const std::string& text) {
  if (text.size() != kDigestLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsUniqueId(const std::string& text) {
  if (text.empty() || text.size() > kMaxUniqueIdLength) return false;
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

LeftoverState LoadLeftoverState(const std::string& path, const std::string& account) {
  std::istringstream in(ReadSmallFile(path));
  std::string line;
  LeftoverState state;
  if (!std::getline(in, line) || (line != kHeader && line != kFirstHeader)) return {};
  const bool with_proof = line == kHeader;
  if (!std::getline(in, line) || line != AccountLine(account)) return {};
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    std::string id;
    fields >> kind >> id;
    if (!IsUniqueId(id)) continue;
    if (kind == "stalled") state.stalled.insert(id);
    if (kind != "saved" || !with_proof) continue;
    SavedMessage saved;
    fields >> saved.size >> saved.header_digest;
    if (fields.fail() || saved.size < 0 || !IsDigest(saved.header_digest)) continue;
    state.saved[id] = saved;
  }
  return state;
}

void StoreLeftoverState(FlightFolder& folder, const std::string& name, const std::string& account,
                        const LeftoverState& state) {
  if (state.Empty()) {
    folder.Remove(name);
    return;
  }
  std::string text = std::string(kHeader) + "\n" + AccountLine(account) + "\n";
  for (const auto& [id, saved] : state.saved)
    text += "saved " + id + " " + std::to_string(saved.size) + " " + saved.header_digest + "\n";
  for (const std::string& id : state.stalled)
    text += "stalled " + id + "\n";
  folder.Save(
      name, [&text](net::Stream& file) { file.WriteBuffer(text.data(), text.size()); },
      std::nullopt);
}

}  // namespace quillet::app
