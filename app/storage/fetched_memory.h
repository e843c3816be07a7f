// What a cycle that leaves mail on the server remembers of it: the messages already read
// (their flights saved, or nothing in them to save), by unique id (UIDL), each with what
// tells it from another message under a reused id and the time it was first read. It is
// kept in a small file beside the activity log, for one account only, so that the next
// cycle retrieves only what is new.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "app/storage/flight_folder.h"
#include "app/storage/state_file.h"

namespace quillet::app {

struct FetchedMessage {
  int64_t size = -1;          // as LIST gave it
  std::string header_digest;  // of its header block as RETR gave it (pop3::RetrievalWatch)
  std::time_t first_fetched = 0;

  bool operator==(const FetchedMessage&) const = default;
};

// The most messages remembered; beyond it the ones read first are forgotten (and read
// once more should the server still hold them), so the file stays small.
inline constexpr size_t kMaxFetchedMessages = 50000;

struct FetchedMemory {
  std::map<std::string, FetchedMessage> messages;
};

enum class FetchedMemoryLoad {
  kNone,          // no file yet
  kLoaded,
  kOtherAccount,  // written for another account: not used, replaced at the next store
  kDamaged,       // unreadable or not in its format: not used, replaced at the next store
};

struct LoadedFetchedMemory {
  FetchedMemory memory;
  FetchedMemoryLoad result = FetchedMemoryLoad::kNone;
};

// The memory stored at path for account; raises nothing. Anything short of a whole, well
// formed file for this account gives an empty memory, so that a damaged file can make the
// cycle read messages again but never skip or delete one.
LoadedFetchedMemory LoadFetchedMemory(const std::string& path, const std::string& account);

// Stores memory under name in folder, replacing the earlier file whole (see
// FlightFolder::Save); an empty memory removes the file. Keeps the kMaxFetchedMessages
// read last. Raises SaveError.
void StoreFetchedMemory(FlightFolder& folder, const std::string& name, const std::string& account,
                        const FetchedMemory& memory);

}  // namespace quillet::app
