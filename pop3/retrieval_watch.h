// What the client learns of a retrieved message while its lines are read: its size as a
// listing counts it, and a digest of its header block that a later session can compare with
// what TOP n 0 gives. It also bounds the message: a server that goes on sending long past
// what its listing announced is no longer answering the command it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/io_handler.h"
#include "net/stream.h"

namespace quillet::pop3 {

class RetrievalWatch : public net::DataLineObserver {
 public:
  RetrievalWatch();
  ~RetrievalWatch();
  RetrievalWatch(const RetrievalWatch&) = delete;
  RetrievalWatch& operator=(const RetrievalWatch&) = delete;

  // Starts counting a new message that may have at most bound octets (negative: no bound);
  // what is raised beyond it is described by what.
  void Start(int64_t bound, std::u16string what);
  // Raises Pop3OutOfStepError when the message goes past its bound.
  void DataLine(std::string_view bytes, bool piece) override;
  // Every data line from now on also goes to copy as it is read (nullptr: to nothing): its
  // bytes, then CR LF unless it is a piece of a longer line, so that the copy holds the
  // message as the server holds it. The copy must not raise: a failing write would end the
  // reading of a message that could still be read.
  void SetCopy(net::Stream* copy) { copy_ = copy; }

  // The octets so far: every line with CR LF, whatever line break it came with, with
  // dot-stuffing undone and without the end line.
  int64_t Octets() const { return octets_; }
  // The SHA-256 digest, in lower-case hexadecimal, of the header lines (each followed by
  // CR LF) up to the empty line that ends them, or of every line when none did.
  std::string HeaderDigest() const;

 private:
  // Counts, bounds and copies a line or piece.
  void Count(std::string_view bytes, bool piece);
  struct Digest;
  std::unique_ptr<Digest> digest_;
  int64_t octets_ = 0;
  int64_t bound_ = -1;
  bool in_header_ = true;
  bool line_start_ = true;  // the next line or piece begins a line
  std::u16string what_;
  net::Stream* copy_ = nullptr;
};

// Hands the watch every data line the handler reads while the guard lives.
class WatchedReading {
 public:
  WatchedReading(net::IoHandler& io, RetrievalWatch& watch) : io_(io) {
    io_.SetDataLineObserver(&watch);
  }
  ~WatchedReading() { io_.SetDataLineObserver(nullptr); }
  WatchedReading(const WatchedReading&) = delete;
  WatchedReading& operator=(const WatchedReading&) = delete;

 private:
  net::IoHandler& io_;
};

}  // namespace quillet::pop3
