// What a session that ended without a clean QUIT leaves to the next one, by the messages'
// unique ids (UIDL): the messages whose flight files were saved and flushed but whose
// deletion may not have been committed, each with what proves it is still the same message
// (its listed size and the digest of its header block), and the messages whose retrieval
// ended a session. It is kept in a small file beside the activity log, for one account only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "app/storage/flight_folder.h"
#include "app/storage/state_file.h"

namespace quillet::app {

// A message as it was when its flight files were saved.
struct SavedMessage {
  int64_t size = -1;          // as LIST gave it
  std::string header_digest;  // of its header block as RETR gave it (pop3::RetrievalWatch)

  bool operator==(const SavedMessage&) const = default;
};

struct LeftoverState {
  // Delete without fetching again, once the server shows the same size and header digest.
  std::map<std::string, SavedMessage> saved;
  std::set<std::string> stalled;  // fetch after every other message, once per cycle

  bool Empty() const { return saved.empty() && stalled.empty(); }
};

// The state stored at path for account. A missing or unreadable file, one written for
// another account, or one too large to be ours gives an empty state; raises nothing. A file
// of the first format, whose saved ids carry no proof, gives only its stalled ids: the
// messages it names as saved are fetched again.
LeftoverState LoadLeftoverState(const std::string& path, const std::string& account);

// Stores state under name in folder, replacing the earlier file whole (see
// FlightFolder::Save); an empty state removes the file. Raises SaveError.
void StoreLeftoverState(FlightFolder& folder, const std::string& name, const std::string& account,
                        const LeftoverState& state);

}  // namespace quillet::app
