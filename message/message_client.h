// The reading side of a mail client: turns one retrieved message, as it arrives on the
// connection after the server accepted the retrieve command, into a TIdMessage.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "message/message.h"
#include "message/message_decoder.h"
#include "net/explicit_tls_client.h"

namespace quillet {

class TIdMessageClient : public TIdExplicitTLSClient {
 public:
  TIdMessageClient() = default;

  // Reads the body up to and including the delimiter line ADelim into AMsg: lines outside
  // parts into Body, text parts and attachments (in temporary files) into MessageParts.
  // Raises the connection's errors, the attachment storage's errors, EIdException
  // "Unrecognized UUE encoding scheme." and EIdMissingColon for malformed BinHex; what was
  // stored before the failure stays, the part being read is dropped with its file.
  virtual void ReadMessageBody(TIdMessage& AMsg, std::u16string_view ADelim = u".");
  // Reads the header block into AMsg.Headers, processes it, and returns the line that ended
  // it: "" after the empty line, "." when the message ended inside its header (then the body
  // must not be read). A non-empty AAltTerm ends the block at that line instead. Raises the
  // connection's errors.
  virtual std::u16string ReadMessageHeader(TIdMessage& AMsg, std::u16string_view AAltTerm = u"");

 protected:
  // Body lines are matched against the registered start checks; parts are read by the
  // decoders they return.
  void ReadBodyLines(TIdMessage& AMsg, std::u16string_view ADelim);
  // The whole body is one part whose type and transfer encoding are the message's own.
  // Lines after a boundary line that ended the part early go to Body.
  void ReadSinglePartBody(TIdMessage& AMsg, std::u16string_view ADelim);
  // Keeps the whole body undecoded in AMsg.Body.
  void CaptureUndecodedBody(TIdMessage& AMsg, std::u16string_view ADelim);

  // Reads a part's body into memory and stores it as a TIdText (or, with ASinglePart, as
  // AMsg.Body). AParentBeforeHeader is the boundary stack's parent index before the part's
  // header was read. Returns the decoder of the next part, or none.
  std::unique_ptr<TIdMessageDecoder> ReadTextPart(TIdMessage& AMsg,
                                                  std::unique_ptr<TIdMessageDecoder> ADecoder,
                                                  bool& VMsgEnd, bool ASinglePart,
                                                  int AParentBeforeHeader);
  // Reads a part's body straight into a new attachment's temporary file.
  std::unique_ptr<TIdMessageDecoder> ReadAttachmentPart(TIdMessage& AMsg,
                                                        std::unique_ptr<TIdMessageDecoder> ADecoder,
                                                        bool& VMsgEnd, int AParentBeforeHeader);

  // Gives the decoder its own view of this connection, reads its header and lets the part
  // be stored; returns the decoder of the next part, or none.
  std::unique_ptr<TIdMessageDecoder> ReadPart(TIdMessage& AMsg,
                                              std::unique_ptr<TIdMessageDecoder> ADecoder,
                                              bool& VMsgEnd, bool ASinglePart);

  // The I/O handler; raises EIdNotConnected "Not Connected" without one.
  TIdIOHandler& Connection() const;
};

}  // namespace quillet
