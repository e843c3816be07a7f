// The message reader: turns one message, as its lines come from a line source (the
// connection after the server accepted RETR, or a forwarded message's stored bytes), into a
// Message. It reads through the handler it is given and owns nothing of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mime/message.h"
#include "mime/part_decoder.h"
#include "mime/tcp_stream.h"
#include "net/io_handler.h"

namespace quillet::mime {

class MessageReader {
 public:
  // lines must outlive the reader.
  explicit MessageReader(net::IoHandler& lines) : io_(lines), lines_(lines) {}

  // Reads the body up to and including the end line into msg: lines outside
  // parts into Body, text parts and attachments (in temporary files) into MessageParts, and
  // a forwarded message (message/rfc822) also into the attachment's NestedMessage.
  // Raises the connection's errors, the attachment storage's errors, Error
  // "Unrecognized UUE encoding scheme.", MissingColonError for malformed BinHex and
  // MessageLimitError beyond msg's limits; what was stored before the failure stays, the part
  // being read is dropped with its file.
  void ReadMessageBody(Message& msg);
  // Reads the header block into msg.Headers, processes it, and returns the line that ended
  // it: "" after the empty line, "." when the message ended inside its header (then the body
  // must not be read). A non-empty alt_term ends the block at that line instead. Raises the
  // connection's errors, and MessageLimitError for a block beyond msg's limits.
  std::u16string ReadMessageHeader(Message& msg, std::u16string_view alt_term = u"");

 private:
  // Body lines are matched against the registered start checks; parts are read by the
  // decoders they return.
  void ReadBodyLines(Message& msg);
  // The whole body is one part whose type and transfer encoding are the message's own.
  // Lines after a boundary line that ended the part early go to Body.
  void ReadSinglePartBody(Message& msg);
  // Keeps the whole body undecoded in msg.Body.
  void CaptureUndecodedBody(Message& msg);

  // Reads a part's body into memory and stores it as a TextPart (or, with single_part, as
  // msg.Body). parent_before_header is the boundary stack's parent index before the part's
  // header was read. Returns the decoder of the next part, or none.
  std::unique_ptr<PartDecoder> ReadTextPart(Message& msg, std::unique_ptr<PartDecoder> decoder,
                                            bool& msg_end, bool single_part,
                                            int parent_before_header);
  // The "begin" blocks (uuencode, xxencode) that a mailer put into a text part without a
  // file name (its decoded bytes), as files of their own after it; parent is the text
  // part's parent.
  void AddUuencodedFiles(Message& msg, const net::Bytes& text, int parent);
  // Reads a part's body straight into a new attachment's temporary file.
  std::unique_ptr<PartDecoder> ReadAttachmentPart(Message& msg,
                                                  std::unique_ptr<PartDecoder> decoder,
                                                  bool& msg_end, int parent_before_header);

  // Gives the decoder its own view of the lines, reads its header and lets the part be
  // stored; returns the decoder of the next part, or none.
  std::unique_ptr<PartDecoder> ReadPart(Message& msg, std::unique_ptr<PartDecoder> decoder,
                                        bool& msg_end, bool single_part);

  net::IoHandler& io_;
  TcpStream lines_;  // the lines of the message's data, as bytes
};

}  // namespace quillet::mime
