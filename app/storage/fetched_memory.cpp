/*
 * Turns the memory of fetched messages into a small text file and back. The file holds a header
 * line, an account line and then one line per message. Loading accepts it only whole: the first
 * line that fails a check discards the entries already parsed. Storing writes the same layout
 * through FlightFolder::Save, so the two functions must change together.
 */
#include "app/storage/fetched_memory.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace quillet::app {

namespace {

// Compared whole on loading: after a change to this text, files written earlier load as kDamaged.
constexpr char kHeader[] = "quillet fetched messages 1";

// One "fetched <id> <size> <digest> <first fetched, seconds since 1970>" line; false when
// the line is not one.
bool ParseLine(const std::string& line, std::string& id, FetchedMessage& message) {
  std::istringstream fields(line);
  std::string kind;
  std::string rest;
  fields >> kind >> id >> message.size >> message.header_digest >> message.first_fetched;
  // The failure check must come before the read of rest, which is expected to fail; a sixth field
  // makes the line invalid.
  return !fields.fail() && !(fields >> rest) && kind == "fetched" && IsUniqueId(id) &&
         message.size >= 0 && IsHeaderDigest(message.header_digest) &&
         message.first_fetched >= 0;
}

}  // namespace

LoadedFetchedMemory LoadFetchedMemory(const std::string& path, const std::string& account) {
  const StateFileText file = ReadStateFile(path);
  if (file.result == StateFileRead::kMissing) return {};
  const LoadedFetchedMemory damaged{{}, FetchedMemoryLoad::kDamaged};
  if (file.result != StateFileRead::kRead) return damaged;
  std::istringstream in(file.text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader || !std::getline(in, line)) return damaged;
  if (line != AccountLine(account)) {
    return {{}, line.rfind("account ", 0) == 0 ? FetchedMemoryLoad::kOtherAccount
                                               : FetchedMemoryLoad::kDamaged};
  }
  LoadedFetchedMemory loaded{{}, FetchedMemoryLoad::kLoaded};
  // getline also returns a last line that lacks its break, so a time cut from 1700000000 to 17000
  // still parses here; only the check after the loop rejects it.
  while (std::getline(in, line)) {
    std::string id;
    FetchedMessage message;
    if (!ParseLine(line, id, message) || loaded.memory.messages.count(id) != 0) return damaged;
    loaded.memory.messages[id] = message;
  }
  // A file cut short ends without its last line break.
  if (!file.text.empty() && file.text.back() != '\n') return damaged;
  return loaded;
}

void StoreFetchedMemory(FlightFolder& folder, const std::string& name, const std::string& account,
                        const FetchedMemory& memory) {
  if (memory.messages.empty()) {
    folder.Remove(name);
    return;
  }
  std::vector<std::pair<std::string, FetchedMessage>> kept(memory.messages.begin(),
                                                           memory.messages.end());
  if (kept.size() > kMaxFetchedMessages) {
    // Newest first, so resize drops the oldest: of 50002 messages, the two read earliest go. Equal
    // times stay in id order, so the highest ids among them go first.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.second.first_fetched > b.second.first_fetched;
    });
    kept.resize(kMaxFetchedMessages);
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::string text = std::string(kHeader) + "\n" + AccountLine(account) + "\n";
  for (const auto& [id, message] : kept) {
    text += "fetched " + id + " " + std::to_string(message.size) + " " + message.header_digest +
            " " + std::to_string(static_cast<long long>(message.first_fetched)) + "\n";
  }
  // The new file reaches stable storage only with the folder's next Sync, which is left to the
  // caller.
  folder.Save(
      name, [&text](net::Stream& file) { file.WriteBuffer(text.data(), text.size()); },
      std::nullopt);
}

}  // namespace quillet::app
