// The whole messages the poll cycle keeps before it deletes them: those it could not read
// cleanly or that held no flight (or every one, ARCHIVE=all), as .eml files in the
// attachment folder's unread/ subfolder. A message is copied while RETR delivers it, so it
// is never fetched twice; the copy lands complete under its final name, owner-only, or not
// at all, with the same rules as a flight file.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/flight_folder.h"
#include "net/stream.h"

namespace quillet::app {

// The subfolder of the attachment folder that holds the kept messages.
inline constexpr char kUnreadFolder[] = "unread";

// Whether name has the form KeepCopy gives: YYYYMMDD-HHMMSS-<12 hex digits>.eml, or that
// with " (N)" before the ".eml" of a clash.
bool IsArchivedMessageName(const std::string& name);

class MessageArchive {
 public:
  // A larger message is not kept whole: it stays on the server when it would have been.
  static constexpr int64_t kMaxOctets = int64_t(256) * 1024 * 1024;

  // folder: the attachment folder, which outlives the archive. The unread/ subfolder is
  // made when a copy first needs a file. max_octets: the largest message kept whole.
  explicit MessageArchive(FlightFolder& folder, int64_t max_octets = kMaxOctets);
  ~MessageArchive();
  MessageArchive(const MessageArchive&) = delete;
  MessageArchive& operator=(const MessageArchive&) = delete;

  // Starts the copy of a message whose listing gave listed octets (negative: none): the
  // stream to hand to the retrieval, which never raises. Nothing when the message is too
  // large; a folder that cannot be used shows when the copy is kept.
  net::Stream* StartCopy(int64_t listed);
  // Drops the copy under way, if any.
  void DropCopy();
  // Whether the copy under way was given up because the message is larger than max_octets.
  bool TooLarge() const { return too_large_; }
  // Gives the copy under way its name in unread/ from when the message was retrieved and
  // its header digest, flushed, owner-only, never over another file; returns the name
  // ("unread/..."). Raises SaveError when the copy could not be written (the system's
  // reason) or there is none.
  std::string KeepCopy(std::time_t retrieved, const std::string& header_digest);
  // Removes the temporary files that earlier runs left in unread/, as
  // FlightFolder::RemoveLeftoverPending; returns how many went.
  int RemoveLeftoverPending();
  // Puts the copies kept since the last Sync on stable storage (FlightFolder::Sync of
  // unread/). Raises SaveError.
  void Sync();
  // The copies kept since the last Sync that succeeded ("unread/..."), in order.
  std::vector<std::string> Unflushed() const;
  // Removes the archived messages (IsArchivedMessageName, regular files of this user) last
  // changed more than days days before now; returns how many went.
  int RemoveOlderThan(int days, std::time_t now);

 private:
  class Copy;
  // unread/, made when create says so; nothing when it is not there. Raises SaveError.
  FlightFolder* Unread(bool create);

  FlightFolder& folder_;
  int64_t max_octets_;
  std::unique_ptr<FlightFolder> unread_;
  std::unique_ptr<Copy> copy_;
  bool too_large_ = false;
};

}  // namespace quillet::app
