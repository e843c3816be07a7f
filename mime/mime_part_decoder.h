// The MIME part decoder: recognises boundary lines, reads each part's header block, tells
// text parts from attachments, and decodes a part's body with the byte decoder that its
// transfer encoding names, straight into the stream the message reader hands it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/part_decoder.h"
#include "mime/transfer_encoding.h"
#include "net/stream.h"
#include "net/string_helpers.h"

namespace quillet::mime {

class MimePartDecoder : public PartDecoder {
 public:
  // With a Message as owner, MIMEBoundary is the innermost open boundary, and the part
  // is the whole body (BodyEncoded) when the message has a real transfer encoding.
  explicit MimePartDecoder(Message* owner);
  // line (bytes, without its line break) was read before the decoder existed and becomes
  // the first body line.
  MimePartDecoder(Message* owner, std::string_view line);

  // Reads the part's header lines into Headers (or nothing when BodyEncoded) and sets
  // PartType and Filename; a multipart header pushes its boundary onto the owner's stack.
  // Raises the connection's errors, and MessageLimitError for a header block or a nesting
  // of multiparts beyond the owner's limits.
  void ReadHeader() override;
  // Decodes the body up to the next boundary line (returning the decoder of the next
  // part), the closing boundary line (popping the boundary) or the message's end. Raises
  // the connection's errors and MissingColonError for malformed BinHex.
  std::unique_ptr<PartDecoder> ReadBody(net::Stream& dest_stream, bool& msg_end) override;

  // Filename from the header values; PartType text for "text" and "multipart" parts that
  // are not marked "attachment", attachment for everything else.
  void CheckAndSetType(std::u16string_view content_type, std::u16string_view content_disposition);
  // The "filename" of the disposition, else the "name" of the type, with encoded words
  // decoded and reduced to a safe file name; empty when neither is given.
  std::u16string GetAttachmentFilename(std::u16string_view content_type,
                                       std::u16string_view content_disposition) const;
  // Keeps the text after the last slash or backslash and replaces the characters that a
  // file name cannot hold by "_". Nothing else changes.
  static std::u16string RemoveInvalidCharsFromFilename(std::u16string_view filename);

  const std::u16string& MIMEBoundary() const { return mime_boundary_; }
  void SetMIMEBoundary(std::u16string value);
  bool BodyEncoded() const { return body_encoded_; }
  void SetBodyEncoded(bool value) { body_encoded_ = value; }

 protected:
  std::u16string mime_boundary_;
  std::string boundary_bytes_;  // mime_boundary_ as the bytes a boundary line holds
  bool body_encoded_ = false;
  std::string first_line_;        // bytes
  std::string first_line_break_;  // what ended first_line_; CR LF when it was not read here
  bool process_first_line_ = false;
  // The header block's lines as they came, and whether one of them is in a code page.
  std::vector<std::string> raw_header_lines_;
  bool code_page_header_ = false;

 private:
  // The encoding the body is decoded with: the part's own (or, for BodyEncoded, the
  // message's), BinHex for a BinHex type that names none, none for a multipart body.
  TransferEncoding BodyTransferEncoding() const;
  // One part header line as "name=value".
  static std::u16string HeaderLineToNameValue(std::u16string_view line);
  // What ended a part's header block. Without the empty line, the line that ended it is
  // kept as the first body line.
  enum class HeaderEnd { kMessageEnd, kEmptyLine, kBodyLine, kBoundaryLine };
  // The header lines up to the empty line, a line that cannot be a header line or a
  // boundary line of MIMEBoundary.
  HeaderEnd ReadHeaderLines();
  // Makes Headers again of the block's lines when one of them is in a code page: in the
  // part's charset, else the message's (see HeaderText).
  void ReadCodePageHeaders();
  // A header line, or a continuation joined to the line before it with one space.
  void AddHeaderLine(std::u16string_view line);
  void PushOwnBoundary();
  // Keeps line as the first body line, to be taken before anything more is read.
  void HoldFirstLine(std::string_view line, std::string_view line_break);
};

// Stands for a closing boundary line met between parts: it keeps nothing.
class MimeIgnorePartDecoder : public PartDecoder {
 public:
  using PartDecoder::PartDecoder;
  void ReadHeader() override { part_type_ = MessageCoderPartType::kIgnore; }
  std::unique_ptr<PartDecoder> ReadBody(net::Stream& dest_stream, bool& msg_end) override;
};

// Recognises the boundary lines of the innermost open multipart, and the first body line
// of a message whose whole body is in base64 or quoted-printable.
class MimePartDecoderInfo : public PartDecoderInfo {
 public:
  std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::string_view line) override;
};

}  // namespace quillet::mime
