// What a cycle that leaves mail on the server (DELETE=0, --keep) knows of the messages it
// read in earlier cycles: which of this session's messages are new, which are old enough
// to go (DELETE_AFTER_DAYS), and, once the session's files are safe, what the next cycle
// is to know.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/storage/activity_log.h"
#include "app/storage/fetched_memory.h"
#include "app/storage/flight_folder.h"

namespace quillet::app {

class FetchedMessages {
 public:
  struct Setup {
    FlightFolder& folder;
    ActivityLog& log;
    std::string path;  // the memory's file in the folder
    std::string name;  // and its name there
    int delete_after_days = 0;  // 0: never
    bool refetch = false;       // --refetch: every message is new this once
  };

  explicit FetchedMessages(Setup setup);

  // Reads the memory for account. A damaged file, or one of another account, is logged
  // and not used: every message is read once more and none is deleted by it.
  void Load(const std::string& account);

  // What was remembered under uid, when it is the message of the listed size (a size of -1
  // matches nothing); nothing for a message to read as new.
  const FetchedMessage* Known(const std::string& uid, int64_t listed_size) const;
  // Whether a message first read at first_fetched is due for deletion at now.
  bool Expired(const FetchedMessage& message, std::time_t now) const;
  bool Refetch() const { return setup_.refetch; }

  // The message under uid was read cleanly at now and left on the server; its first
  // reading is kept when it was read before.
  void Read(const std::string& uid, int64_t size, const std::string& header_digest,
            std::time_t now);

  // Stores the memory for account, keeping only the ids of the listing (all of them, by
  // index - 1; ids that are empty are not the server's). Call only once the session's files
  // are flushed; the memory is flushed before this returns. A failure is logged: the worst
  // outcome is a message read once more.
  void Store(const std::string& account, const std::vector<std::string>& listed);

 private:
  Setup setup_;
  FetchedMemory memory_;
};

}  // namespace quillet::app
