// The attachment folder as the poll cycle writes flight files into it: a file lands complete
// under its final name or not at all, is never written through a link, and is on stable
// storage before the server is told to delete the message it came from.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "net/error.h"
#include "net/stream.h"

namespace quillet::app {

// Why a file could not be saved; the message is the system's reason ("No space left on
// device").
QUILLET_DECLARE_EXCEPTION(SaveError, net::Error);

class FlightFolder {
 public:
  // Opens the folder at path (UTF-8). Raises SaveError when it cannot be opened as a folder.
  explicit FlightFolder(const std::string& path);
  ~FlightFolder();
  FlightFolder(const FlightFolder&) = delete;
  FlightFolder& operator=(const FlightFolder&) = delete;

  // Writes a file's bytes into the stream it is given, which takes writes only.
  using Writer = std::function<void(net::Stream& file)>;

  // Saves what write writes under name: into a temporary file created exclusively in the
  // folder, with its modification time set to mtime when given, flushed and closed with
  // every error checked, then renamed onto name. A file of that name stays whole until the
  // rename replaces it; a link of that name is replaced, never followed. On any failure the
  // temporary file is removed; the file system's failures raise SaveError, and what write
  // raises goes on unchanged.
  void Save(const std::string& name, const Writer& write, std::optional<std::time_t> mtime);
  // Save of the whole of source, from its start.
  void Save(const std::string& name, net::Stream& source, std::optional<std::time_t> mtime);

  // Flushes the folder itself, so that the renames of every saved file survive a crash.
  // Raises SaveError.
  void Sync();

  // Removes the file (or link) name from the folder; a name that is not there is no error.
  // Raises SaveError.
  void Remove(const std::string& name);

 private:
  int OpenTemporary(std::string& temp_name);

  int dir_fd_ = -1;
};

}  // namespace quillet::app
