// The attachment folder as the poll cycle writes flight files into it: a file lands complete
// under its final name or not at all, is never written through a link, and is on stable
// storage before the session that deletes its message ends (Sync, once, before QUIT).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "app/config/clash_rule.h"
#include "net/error.h"
#include "net/stream.h"

namespace quillet::app {

// Why a file could not be saved; the message is the system's reason ("No space left on
// device").
QUILLET_DECLARE_EXCEPTION(SaveError, net::Error);

// The longest file name, in bytes, that Linux file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// name (UTF-8) cut to at most max_bytes: its extension (from the last ".") is kept, and
// the cut falls between whole characters.
std::string ShortenedFileName(const std::string& name, size_t max_bytes = kMaxFileNameBytes);
// name with " (number)" before its extension, shortened as above: "a.igc" -> "a (2).igc".
std::string NumberedFileName(const std::string& name, int number);

// Where a saved file ended up.
struct SavedFile {
  enum class Placement {
    kNew,        // under the name asked for, which was free
    kReplaced,   // under the name asked for, over an older file of that name
    kBeside,     // the name was taken by other content: under a numbered name
    kIdentical,  // a file with the same content was there already: nothing new written
  };
  std::string name;  // the name the content is under
  Placement placement = Placement::kNew;
};

// A file being written into the folder under a hidden temporary name (".quillet-N.part"),
// created exclusively and never through a link. Unless FlightFolder::Commit gives it a
// name, it is removed when it goes; the folder must outlive it.
class PendingFile {
 public:
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The file open for writing: a stream that takes writes only, each one checked (the
  // system's failure raises SaveError).
  net::Stream& Output() { return *output_; }
  // Ends the writing and closes the file. A failing close is where network and
  // quota-limited file systems report late write errors: it is kept, and raised as
  // SaveError where the content is used (OpenInput, FlightFolder::Commit).
  void EndWriting();
  // The content from its start, once the writing is ended (it ends it). Raises SaveError.
  std::unique_ptr<net::Stream> OpenInput();
  // The temporary name in the folder.
  const std::string& Name() const { return name_; }

 private:
  friend class FlightFolder;
  PendingFile(int dir_fd, int fd, std::string name, mode_t saved_mode);
  // Sets the modification time when given and the saved mode, and closes, every error
  // checked; a file whose writing was ended is opened again for it.
  void Finish(std::optional<std::time_t> mtime);
  // Puts the finished file's content on stable storage. Raises SaveError.
  void FlushContent();

  int dir_fd_;
  int fd_;
  std::string name_;
  std::unique_ptr<net::Stream> output_;
  mode_t saved_mode_;     // what Commit makes it
  int close_error_ = 0;   // errno of a failed close after writing
  bool renamed_ = false;  // the temporary name is gone: nothing is left to remove
};

// Whether name has the form of a pending file's name: ".quillet-", one to nine decimal
// digits without a leading zero, ".part".
bool IsPendingFileName(const std::string& name);

class FlightFolder {
 public:
  // Opens the folder at path (UTF-8). Raises SaveError when it cannot be opened as a folder.
  explicit FlightFolder(const std::string& path);
  // The folder name inside this one, never opened through a link; when it is not there,
  // made owner-only (0700) with create, else nothing. The files saved into it stay
  // owner-only (0600): they may hold private mail. Raises SaveError.
  std::unique_ptr<FlightFolder> OpenPrivateSubfolder(const std::string& name, bool create);
  ~FlightFolder();
  FlightFolder(const FlightFolder&) = delete;
  FlightFolder& operator=(const FlightFolder&) = delete;

  // Writes a file's bytes into the stream it is given, which takes writes only.
  using Writer = std::function<void(net::Stream& file)>;

  // A new pending file in the folder, created exclusively and owner-only (Commit gives it
  // the mode of saved files, 0644 under the umask). Raises SaveError.
  std::unique_ptr<PendingFile> CreatePending();
  // Gives a pending file of this folder the name: its modification time set to mtime when
  // given and closed with every error checked, then renamed onto name; it is on stable
  // storage after the next Sync. With kReplace a file of that name stays whole until the
  // rename replaces it, and the new content is flushed before that rename, so that a crash
  // before the next Sync leaves the old file or the new one, never an empty one; a link of
  // that name is replaced, never followed. With kKeep nothing is ever replaced: content that
  // differs from the file of that name goes under the first free NumberedFileName (2, 3,
  // ...), and content that some file of those names already holds is not written twice.
  // A name "sub/name" goes into the subfolder sub, made when missing and never reached
  // through a link; the SavedFile then names it so too.
  // Unless the file was renamed, the pending file still removes its temporary name when it
  // goes. Raises SaveError.
  SavedFile Commit(PendingFile& file, const std::string& name, std::optional<std::time_t> mtime,
                   ClashRule rule = ClashRule::kReplace);
  // Saves what write writes under name: into a new pending file, then Commit. On any
  // failure the temporary file is removed; the file system's failures raise SaveError, and
  // what write raises goes on unchanged.
  SavedFile Save(const std::string& name, const Writer& write, std::optional<std::time_t> mtime,
                 ClashRule rule = ClashRule::kReplace);
  // Save of the whole of source, from its start.
  SavedFile Save(const std::string& name, net::Stream& source, std::optional<std::time_t> mtime,
                 ClashRule rule = ClashRule::kReplace);

  // Appends bytes to the file name, made (with the mode of saved files) when missing and
  // never written through a link; on stable storage after the next Sync, as a saved file
  // is. Raises SaveError.
  void Append(const std::string& name, std::string_view bytes);
  // The file name (a path below this folder) from its start, the last part never reached
  // through a link; nothing when it is not there. Raises SaveError.
  std::unique_ptr<net::Stream> OpenFile(const std::string& name);

  // Puts every file saved since the last Sync, with its name, on stable storage (nothing to do
  // when none was): one flush
  // of the folder's file system (syncfs, which reports write errors from Linux 5.8 on), far
  // cheaper than a flush per file when a session saves many small ones. Once a flush has
  // failed every later one fails as well: the file system reports a write error only once,
  // and the files it spoilt are not safe whatever a later flush says. Raises SaveError.
  void Sync();
  // The names given by Commit since the last Sync that succeeded, in order: what a failed
  // Sync leaves unsafe.
  const std::vector<std::string>& Unflushed() const { return unflushed_; }

  // Removes the file (or link) name from the folder; a name that is not there is no error.
  // Raises SaveError.
  void Remove(const std::string& name);

  // Removes the pending files that earlier runs left behind (a crash, a kill): entries whose
  // name has the form CreatePending gives, that are regular files owned by this user. Links
  // and anything else stay. Only while no other process writes into the folder (a
  // FolderLock), and before this process makes pending files of its own. Returns how many
  // went; an entry that cannot be removed is left as it is.
  int RemoveLeftoverPending();
  // Removes the regular files of this user, never links or anything else, for which which
  // (given the name and the modification time) says so; returns how many went. An entry
  // that cannot be removed is left as it is.
  int RemoveOwnFiles(const std::function<bool(const std::string& name, std::time_t mtime)>& which);

  // The regular files of this user in the folder, never links or anything else.
  struct OwnFile {
    std::string name;
    std::time_t mtime = 0;
    int64_t size = 0;
  };
  std::vector<OwnFile> OwnFiles() const;
  // The content of the file name, never read through a link. Raises SaveError when it
  // cannot be read or is larger than max_bytes.
  std::string ReadOwnFile(const std::string& name, size_t max_bytes) const;

 private:
  FlightFolder(int dir_fd, mode_t saved_mode) : dir_fd_(dir_fd), saved_mode_(saved_mode) {}
  // Commit's rename of file into the folder to_fd.
  static SavedFile CommitInto(int to_fd, PendingFile& file, const std::string& name,
                              ClashRule rule);

  int dir_fd_ = -1;
  mode_t saved_mode_;  // of the files saved here
  std::vector<std::string> unflushed_;
  std::u16string sync_error_;  // of the first Sync that failed
};

}  // namespace quillet::app
