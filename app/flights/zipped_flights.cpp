/*
 * Walks a zip archive held in a stream and reads its IGC entries in memory. ForEachIgcEntry opens
 * the archive through libzip, which calls back into Serve for each access to the stream, and hands
 * matching entries to a visitor. Both public functions supply such a visitor and use ReadEntry,
 * which unpacks an entry in chunks and feeds the same bytes to the IGC reader, the digest and, if
 * asked, a copy. A byte budget passed by reference limits the unpacking.
 */
#include "app/flights/zipped_flights.h"

#include <zip.h>

#include <memory>

#include "app/flights/content_digest.h"

namespace quillet::app {

namespace {

// libzip reads the archive through the stream: seekable, so only the central directory and
// the entries asked for are read. The stream's errors stay on this side of the C library.
struct StreamSource {
  net::Stream& stream;
  int64_t size = 0;
  zip_error_t error{};
};

zip_int64_t Fail(StreamSource& source) {
  zip_error_set(&source.error, ZIP_ER_READ, 0);
  return -1;
}

// The callback libzip drives the source with. An exception must not unwind through C frames, so a
// std::exception from the stream is turned into a read error and -1.
zip_int64_t Serve(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<StreamSource*>(user);
  try {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        source.stream.SetPosition(0);
        return 0;
      case ZIP_SOURCE_READ:
        return zip_int64_t(source.stream.Read(data, size_t(length)));
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        // Nothing to release: the StreamSource lives on ForEachIgcEntry's stack and the stream
        // belongs to the caller.
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        // The zip directory sits at the end of the archive, so libzip needs the size to find it.
        stat->size = zip_uint64_t(source.size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
      case ZIP_SOURCE_SEEK: {
        // Turns an offset and its origin into an absolute position and refuses one outside the
        // source: 22 bytes back from the end of 1000 gives 978.
        const zip_int64_t at =
            zip_source_seek_compute_offset(zip_uint64_t(source.stream.Position()),
                                           zip_uint64_t(source.size), data, length, &source.error);
        if (at < 0) return -1;
        source.stream.SetPosition(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return source.stream.Position();
      case ZIP_SOURCE_SUPPORTS:
        // libzip opens an archive only from a source that declares seek and tell; the -1 ends the
        // argument list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const std::exception&) {
    return Fail(source);
  }
}

bool IsIgcName(const std::string& name) {
  // Keeps the subtraction below from wrapping round on short names.
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension)
    c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".igc";
}

// Both separators count, as archives may use either: "day1\C:07.igc" is shown as "C_07.igc".
std::string ShownName(const std::string& entry) {
  const size_t separator = entry.find_last_of("/\\");
  std::string name =
      TextAsUtf8(separator == std::string::npos ? entry : entry.substr(separator + 1));
  for (char& c : name) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return name;
}

// The entry read through the IGC reader and the digest; false when it cannot be read whole
// within the bounds.
bool ReadEntry(zip_t* archive, zip_uint64_t index, int64_t& budget, ZippedFlight& flight,
               std::string* content) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return false;
  struct Close {
    zip_file_t* file;
    ~Close() { zip_fclose(file); }
  } close{file};
  // Built with no room for fixes: they are counted in the summary but not stored.
  IgcReader reader;
  Sha256 digest;
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) return false;
    // Reading on to the end matters, since libzip reports a checksum mismatch only once the
    // entry's data is used up.
    if (n == 0) break;
    flight.bytes += n;
    // Counts bytes as they come out, not the size the archive states, and keeps the charge even
    // when the entry then fails, so damaged entries use up the budget too.
    budget -= n;
    if (flight.bytes > kMaxZippedFlightBytes || budget < 0) return false;
    reader.Feed(std::string_view(buffer, size_t(n)));
    if (content) content->append(buffer, size_t(n));
    digest.Update(std::string_view(buffer, size_t(n)));
  }
  flight.summary = reader.Finish();
  flight.sha256 = digest.HexDigest();
  return true;
}

// Calls visit(archive, index, name) for each "*.igc" entry within the bounds, until it
// returns false.
template <class Visit>
void ForEachIgcEntry(net::Stream& zip, const Visit& visit) {
  StreamSource source{zip, zip.Size()};
  zip_error_init(&source.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* from = zip_source_function_create(Serve, &source, &error);
  zip_t* archive = from ? zip_open_from_source(from, ZIP_RDONLY, &error) : nullptr;
  // A successful open takes over the source; after a failed one it is still ours to free.
  if (from && !archive) zip_source_free(from);
  const zip_int64_t entries = archive ? zip_get_num_entries(archive, 0) : 0;
  // The limit applies to entries of any name, not just the matching ones.
  for (zip_int64_t i = 0; i < entries && i < kMaxZipEntries; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (name != nullptr && IsIgcName(name) && !visit(archive, zip_uint64_t(i), ShownName(name)))
      break;
  }
  // Closes without writing anything back. Closing still calls Serve, so source and its error must
  // outlive this line.
  if (archive) zip_discard(archive);
  zip_error_fini(&error);
  zip_error_fini(&source.error);
}

}  // namespace

std::vector<ZippedFlight> ReadZippedFlights(net::Stream& zip) {
  std::vector<ZippedFlight> flights;
  int64_t budget = kMaxZipBytesRead;
  ForEachIgcEntry(zip, [&](zip_t* archive, zip_uint64_t index, std::string name) {
    ZippedFlight flight;
    flight.name = std::move(name);
    if (ReadEntry(archive, index, budget, flight, nullptr)) flights.push_back(std::move(flight));
    // Ends the walk once the shared budget is spent; at 256 MiB it covers four entries of the full
    // 64 MiB.
    return budget > 0;
  });
  return flights;
}

std::optional<std::string> ZippedFlightBytes(net::Stream& zip, const std::string& name) {
  std::optional<std::string> bytes;
  ForEachIgcEntry(zip, [&](zip_t* archive, zip_uint64_t index, const std::string& shown) {
    if (shown != name) return true;
    int64_t budget = kMaxZippedFlightBytes;
    ZippedFlight flight;
    std::string content;
    // Moved out only after a complete read, so a partly unpacked entry is never returned.
    if (ReadEntry(archive, index, budget, flight, &content)) bytes = std::move(content);
    return false;
  });
  return bytes;
}

}  // namespace quillet::app
