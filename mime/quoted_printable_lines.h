// Quoted-printable lines on their way to the decoder, as the part decoder reads them: a
// line may come in pieces (a line longer than the connection's limit), and its line break
// waits until the next line shows whether it was the boundary's.
#pragma once

#include <string>
#include <string_view>

#include "mime/decoder.h"

namespace quillet::mime {

class QuotedPrintableLines {
 public:
  // decoder must be started and outlive this; it is not owned.
  explicit QuotedPrintableLines(Decoder& decoder) : decoder_(decoder) {}

  // A piece of a line as its bytes came, without its line break: line_start when it starts
  // a line, more when the line goes on after it. Inline: it runs for every line of a part.
  void Piece(std::string_view bytes, bool line_start, bool more) {
    if (line_start && line_open_) {
      held_ += "\r\n";
      decoder_.Decode(held_);
      held_.clear();
    }
    held_ += bytes;
    line_open_ = true;
    if (more) FeedSettled();
  }
  // The part's data ended: at a boundary the last line break was the boundary's.
  void End(bool at_boundary);

 private:
  // Feeds what of the held bytes the rest of their line cannot change.
  void FeedSettled();

  Decoder& decoder_;
  std::string held_;  // the line's bytes not yet fed
  bool line_open_ = false;
};

}  // namespace quillet::mime
