/*
 * Keeps a map from message id to size, header digest and time of first reading. Load replaces the
 * whole map from the file, so it has to come before Read, whose additions it would discard. Known
 * and Expired only consult the map. Read changes it in memory alone, and nothing it notes outlasts
 * the cycle until Store writes the map back.
 */
#include "app/cycle/fetched_messages.h"

#include <set>

#include "net/error.h"

namespace quillet::app {

namespace {

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

FetchedMessages::FetchedMessages(Setup setup) : setup_(std::move(setup)) {}

void FetchedMessages::Load(const std::string& account) {
  const LoadedFetchedMemory loaded = LoadFetchedMemory(setup_.path, account);
  memory_ = loaded.memory;
  switch (loaded.result) {
    case FetchedMemoryLoad::kNone:
    case FetchedMemoryLoad::kLoaded:
      return;
    case FetchedMemoryLoad::kOtherAccount:
      setup_.log.WriteLog(u"  the memory of messages read is another account's: every message"
                          u" is read as new");
      return;
    case FetchedMemoryLoad::kDamaged:
      setup_.log.WriteLog(u"  the memory of messages read is damaged: every message is read"
                          u" as new, and none is deleted by it");
      return;
  }
}

const FetchedMessage* FetchedMessages::Known(const std::string& uid, int64_t listed_size) const {
  const auto found = memory_.messages.find(uid);
  // An id listed with another size is taken for a different message and read as new.
  if (uid.empty() || found == memory_.messages.end() || listed_size < 0 ||
      found->second.size != listed_size) {
    return nullptr;
  }
  return &found->second;
}

bool FetchedMessages::Expired(const FetchedMessage& message, std::time_t now) const {
  // Strictly more than the days given: with 7, a message first read exactly 604800 seconds ago
  // stays, and is due one second later.
  return setup_.delete_after_days > 0 &&
         now - message.first_fetched > std::time_t(setup_.delete_after_days) * kSecondsPerDay;
}

void FetchedMessages::Read(const std::string& uid, int64_t size, const std::string& header_digest,
                           std::time_t now) {
  // Without an id or a size, the message could not be told from another one next time.
  if (uid.empty() || size < 0 || !IsHeaderDigest(header_digest)) return;
  FetchedMessage& entry = memory_.messages[uid];
  // A known id with another size or digest is a new message, so its age starts again at now.
  const bool known = entry.size == size && entry.header_digest == header_digest;
  entry = {size, header_digest, known ? entry.first_fetched : now};
}

void FetchedMessages::Store(const std::string& account, const std::vector<std::string>& listed) {
  const std::set<std::string> ids(listed.begin(), listed.end());
  // Ids gone from the server are forgotten; an empty listing empties the memory.
  std::erase_if(memory_.messages, [&ids](const auto& entry) { return ids.count(entry.first) == 0; });
  try {
    StoreFetchedMemory(setup_.folder, setup_.name, account, memory_);
    setup_.folder.Sync();
  } catch (const net::Error& error) {
    setup_.log.WriteLog(u"  memory of messages read not stored: " + error.Message());
  }
}

}  // namespace quillet::app
