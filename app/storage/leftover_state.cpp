/*
 * Turns the leftover state into lines of text and back. Both directions begin with a format header
 * and the account line, and a mismatch in either makes loading return an empty state. After that
 * each line stands alone, so a malformed one is skipped without losing the rest.
 */
#include "app/storage/leftover_state.h"

#include <sstream>

#include "app/storage/state_file.h"

namespace quillet::app {

namespace {

constexpr char kHeader[] = "quillet leftover state 2";
// Its saved ids carry no size or digest.
constexpr char kFirstHeader[] = "quillet leftover state 1";

}  // namespace

LeftoverState LoadLeftoverState(const std::string& path, const std::string& account) {
  std::istringstream in(ReadStateFile(path).text);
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
    // A blank line leaves id empty and is refused here too.
    if (!IsUniqueId(id)) continue;
    if (kind == "stalled") state.stalled.insert(id);
    if (kind != "saved" || !with_proof) continue;
    SavedMessage saved;
    fields >> saved.size >> saved.header_digest;
    // "saved abc 1200" has no digest, so the extraction fails and the id is not taken as saved.
    if (fields.fail() || saved.size < 0 || !IsHeaderDigest(saved.header_digest)) continue;
    state.saved[id] = saved;
  }
  return state;
}

void StoreLeftoverState(FlightFolder& folder, const std::string& name, const std::string& account,
                        const LeftoverState& state) {
  // Loading a missing file gives the same empty state.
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
