// The MIME part decoder: recognises boundary lines, reads each part's header block, tells
// text parts from attachments, and decodes a part's body with the byte decoder that its
// transfer encoding names, straight into the stream the message reader hands it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "message/message_decoder.h"
#include "net/stream.h"
#include "net/string_helpers.h"

namespace quillet {

// A transfer encoding as it selects a decoder: without the blanks and control characters
// that some mailers leave around it ("base64 "), which would otherwise select no decoder
// and store the part still encoded.
std::u16string NormalizedTransferEncoding(std::u16string_view AValue);
// Whether a transfer encoding leaves the bytes as they are ("7bit", "8bit", "binary");
// an empty value counts only when AEmptyIsIdentity is set.
bool IsIdentityTransferEncoding(std::u16string_view AValue, bool AEmptyIsIdentity);

class TIdMessageDecoderMIME : public TIdMessageDecoder {
 public:
  // With a TIdMessage as owner, MIMEBoundary is the innermost open boundary, and the part
  // is the whole body (BodyEncoded) when the message has a real transfer encoding.
  explicit TIdMessageDecoderMIME(TIdMessage* AOwner);
  // ALine was read before the decoder existed and becomes the first body line.
  TIdMessageDecoderMIME(TIdMessage* AOwner, std::u16string_view ALine);

  // Reads the part's header lines into Headers (or nothing when BodyEncoded) and sets
  // PartType and Filename; a multipart header pushes its boundary onto the owner's stack.
  // Raises only the connection's errors.
  void ReadHeader() override;
  // Decodes the body up to the next boundary line (returning the decoder of the next
  // part), the closing boundary line (popping the boundary) or the message's end. Raises
  // the connection's errors and EIdMissingColon for malformed BinHex.
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream& ADestStream, bool& VMsgEnd) override;

  // Filename from the header values; PartType text for "text" and "multipart" parts that
  // are not marked "attachment", attachment for everything else.
  void CheckAndSetType(std::u16string_view AContentType, std::u16string_view AContentDisposition);
  // The "filename" of the disposition, else the "name" of the type, with encoded words
  // decoded and reduced to a safe file name; empty when neither is given.
  std::u16string GetAttachmentFilename(std::u16string_view AContentType,
                                       std::u16string_view AContentDisposition) const;
  // Keeps the text after the last slash or backslash and replaces the characters that a
  // file name cannot hold by "_". Nothing else changes.
  static std::u16string RemoveInvalidCharsFromFilename(std::u16string_view AFilename);

  const std::u16string& MIMEBoundary() const { return FMIMEBoundary; }
  void SetMIMEBoundary(std::u16string AValue) { FMIMEBoundary = std::move(AValue); }
  bool BodyEncoded() const { return FBodyEncoded; }
  void SetBodyEncoded(bool AValue) { FBodyEncoded = AValue; }

 protected:
  std::u16string FMIMEBoundary;
  bool FBodyEncoded = false;
  std::u16string FFirstLine;
  bool FProcessFirstLine = false;

 private:
  // One part header line as "name=value".
  static std::u16string HeaderLineToNameValue(std::u16string_view ALine);
  // The header lines up to the empty line; false when the message ended first.
  bool ReadHeaderLines();
  void PushOwnBoundary();
  // Writes characters 0 to 255 as the bytes of the same value.
  void WriteEightBit(TIdStream& ADestStream, std::u16string_view AText);

  TIdBytes FLineBytes;  // reused for every line written without a byte decoder
};

// Stands for a closing boundary line met between parts: it keeps nothing.
class TIdMessageDecoderMIMEIgnore : public TIdMessageDecoder {
 public:
  using TIdMessageDecoder::TIdMessageDecoder;
  void ReadHeader() override { FPartType = mcptIgnore; }
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream& ADestStream, bool& VMsgEnd) override;
};

// Recognises the boundary lines of the innermost open multipart, and the first body line
// of a message whose whole body is in base64 or quoted-printable.
class TIdMessageDecoderInfoMIME : public TIdMessageDecoderInfo {
 public:
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                   std::u16string_view ALine) override;
};

}  // namespace quillet
