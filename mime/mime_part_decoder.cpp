#include "mime/mime_part_decoder.h"

#include <algorithm>
#include <optional>

#include "mime/base64_decoder.h"
#include "mime/binhex4_decoder.h"
#include "mime/encoded_words.h"
#include "mime/header_values.h"
#include "mime/message.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/uue_part_decoder.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

std::unique_ptr<Decoder> MakeByteDecoder(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::kBase64:
      return std::make_unique<Base64LineDecoder>();
    case TransferEncoding::kQuotedPrintable:
      return std::make_unique<QuotedPrintableDecoder>();
    case TransferEncoding::kBinHex:
      return std::make_unique<BinHex4Decoder>();
    case TransferEncoding::kNone:
    case TransferEncoding::k7Bit:
    case TransferEncoding::k8Bit:
    case TransferEncoding::kUuencode:  // decoded a block at a time, see UuencodedLines
    case TransferEncoding::kOther:
      break;
  }
  return nullptr;
}

// "--" + boundary, ignoring case; checked cheaply first since nearly every line fails.
// Whether a line read as bytes has the start of a boundary line and room for one; only
// such a line needs to become text for the check itself.
bool MayBeBoundaryLine(std::string_view line, std::u16string_view boundary) {
  return line.size() >= boundary.size() + 2 && line[0] == '-' && line[1] == '-';
}

// Transport may pad a boundary line with blanks and TABs, which are no part of it.
std::u16string_view WithoutPadding(std::u16string_view line) {
  while (!line.empty() && (line.back() == u' ' || line.back() == u'\t'))
    line.remove_suffix(1);
  return line;
}

bool IsBoundaryLine(std::u16string_view line, std::u16string_view boundary, bool closing) {
  // Nearly every line fails here, before any padding is looked at.
  if (line.size() < boundary.size() + 2 || line[0] != u'-' || line[1] != u'-') return false;
  line = WithoutPadding(line);
  const size_t length = boundary.size() + (closing ? 4 : 2);
  if (line.size() != length || !line.starts_with(u"--")) return false;
  if (closing && !line.ends_with(u"--")) return false;
  return net::SameTextIgnoringCase(line.substr(2, boundary.size()), boundary);
}

}  // namespace

// ---- MimePartDecoder ---------------------------------------------------------------

MimePartDecoder::MimePartDecoder(Message* owner) : PartDecoder(owner) {
  if (owner == nullptr) return;
  mime_boundary_ = owner->MIMEBoundary().Boundary();
  body_encoded_ = !IsIdentity(owner->TransferEncoding());
}

MimePartDecoder::MimePartDecoder(Message* owner, std::u16string_view line)
    : MimePartDecoder(owner) {
  first_line_ = line;
  process_first_line_ = true;
}

std::u16string MimePartDecoder::HeaderLineToNameValue(std::u16string_view line) {
  const size_t colon = line.find(u':');
  if (colon == std::u16string_view::npos) return std::u16string(line);
  std::u16string_view name = line.substr(0, colon);
  std::u16string_view value = line.substr(colon + 1);
  while (!name.empty() && name.back() == u' ')
    name.remove_suffix(1);
  while (!value.empty() && value.front() == u' ')
    value.remove_prefix(1);
  std::u16string result(name);
  result += u'=';
  result += value;
  return result;
}

namespace {

// Whether a line can stand in a header block: a field name of visible characters other
// than ":" and its colon, or a continuation that starts with a blank. Blanks between the
// name and the colon are the obsolete form that RFC 5322 still reads (Python does not):
// taking such a line for body text would lose the field it carries.
bool IsHeaderLine(std::u16string_view line) {
  if (line.front() == u' ' || line.front() == u'\t') return true;
  const size_t colon = line.find(u':');
  if (colon == std::u16string_view::npos) return false;
  std::u16string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == u' ' || name.back() == u'\t'))
    name.remove_suffix(1);
  for (char16_t c : name) {
    if (c <= u' ' || c >= 0x7F) return false;
  }
  return true;
}

// Header text as mailers write it (the line read one character a byte): UTF-8 where its
// bytes are valid UTF-8, as RFC 6532 allows and Apple Mail names files, one character a
// byte where they are not.
std::u16string HeaderText(std::u16string_view line) {
  std::string bytes(line.size(), '\0');
  std::transform(line.begin(), line.end(), bytes.begin(), [](char16_t c) { return char(c); });
  return net::DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         net::RawHeaderEncoding());
}

}  // namespace

MimePartDecoder::HeaderEnd MimePartDecoder::ReadHeaderLines() {
  const ReadLimits limits = owner_ != nullptr ? owner_->Limits() : ReadLimits();
  int64_t bytes = 0;
  for (;;) {
    bool msg_end = false;
    // Read in 8 bits, so that a body line met here keeps its bytes.
    std::u16string line = ReadLnRFC(msg_end, net::EightBitEncoding());
    if (msg_end) return HeaderEnd::kMessageEnd;
    if (line.empty()) return HeaderEnd::kEmptyLine;
    std::u16string text = HeaderText(line);
    // Without the empty line, a boundary line or a line that cannot be a header line ends
    // the block, as Python's parser ends it. ReadBody takes that line first, so a boundary
    // line still ends the part (with an empty body). A body line read here ended at a line
    // feed, which an 8-bit body would keep unless a CR came before it: that is not known.
    const bool boundary = !mime_boundary_.empty() && (IsBoundaryLine(text, mime_boundary_, false) ||
                                                      IsBoundaryLine(text, mime_boundary_, true));
    if (boundary || !IsHeaderLine(text)) {
      first_line_ =
          boundary || ReadsAsciiLines(BodyTransferEncoding()) ? std::move(text) : std::move(line);
      process_first_line_ = true;
      return boundary ? HeaderEnd::kBoundaryLine : HeaderEnd::kBodyLine;
    }
    bytes += int64_t(text.size()) + 2;
    CheckHeaderBytes(limits, bytes);
    AddHeaderLine(text);
  }
}

void MimePartDecoder::AddHeaderLine(std::u16string_view line) {
  if (line.front() != u' ' && line.front() != u'\t') {
    headers_.push_back(HeaderLineToNameValue(line));
  } else if (headers_.empty()) {
    headers_.push_back(HeaderLineToNameValue(line.substr(1)));
  } else {
    headers_.back() += u' ';
    headers_.back().append(line.substr(1));
  }
}

void MimePartDecoder::PushOwnBoundary() {
  const std::u16string content_type = NameValueOf(headers_, u"Content-Type");
  if (owner_ == nullptr || !HasMediaType(content_type, u"multipart")) return;
  const std::u16string boundary = HeaderParam(content_type, u"boundary", HeaderQuotingType::kMime);
  // The index this multipart part will get, so that its own parts name it as parent.
  const int parent = owner_->MessageParts().Count();
  if (!boundary.empty()) mime_boundary_ = boundary;
  CheckMultipartDepth(owner_->Limits(), owner_->MIMEBoundary().Count());
  owner_->MIMEBoundary().Push(mime_boundary_, parent);
}

void MimePartDecoder::ReadHeader() {
  if (body_encoded_) {
    if (owner_ != nullptr) CheckAndSetType(owner_->ContentType(), owner_->ContentDisposition());
    return;
  }
  const HeaderEnd end = ReadHeaderLines();
  if (end == HeaderEnd::kMessageEnd) {
    part_type_ = MessageCoderPartType::kEof;
    return;
  }
  // A multipart header cut off by the enclosing boundary opens no multipart.
  if (end != HeaderEnd::kBoundaryLine) PushOwnBoundary();
  CheckAndSetType(NameValueOf(headers_, u"Content-Type"),
                  NameValueOf(headers_, u"Content-Disposition"));
  // A uuencoded part is a file whatever its type says, and may name it only on its
  // "begin" line.
  if (BodyTransferEncoding() == TransferEncoding::kUuencode)
    part_type_ = MessageCoderPartType::kAttachment;
}

void MimePartDecoder::CheckAndSetType(std::u16string_view content_type,
                                      std::u16string_view content_disposition) {
  filename_ = GetAttachmentFilename(content_type, content_disposition);
  static const net::StringList kTextTypes{u"text", u"multipart"};
  const bool text = HasAnyMediaType(content_type, kTextTypes) &&
                    !HeaderMainValueIs(content_disposition, u"attachment");
  part_type_ = text ? MessageCoderPartType::kText : MessageCoderPartType::kAttachment;
}

std::u16string MimePartDecoder::GetAttachmentFilename(
    std::u16string_view content_type, std::u16string_view content_disposition) const {
  // The extended form (RFC 2231), which long and non-ASCII names need, wins over the plain
  // one of the same header; the disposition's name wins over the content type's.
  std::u16string extended = ExtendedHeaderParam(content_disposition, u"filename");
  if (extended.empty()) {
    std::u16string name = HeaderParam(content_disposition, u"filename", HeaderQuotingType::kMime);
    if (!name.empty()) return RemoveInvalidCharsFromFilename(DecodeEncodedWords(name));
    extended = ExtendedHeaderParam(content_type, u"name");
  }
  if (!extended.empty()) return RemoveInvalidCharsFromFilename(extended);
  std::u16string name = HeaderParam(content_type, u"name", HeaderQuotingType::kMime);
  if (name.empty()) return {};
  return RemoveInvalidCharsFromFilename(DecodeEncodedWords(name));
}

std::u16string MimePartDecoder::RemoveInvalidCharsFromFilename(std::u16string_view filename) {
  const size_t slash = filename.find_last_of(u"/\\");
  std::u16string result(slash == std::u16string_view::npos ? filename : filename.substr(slash + 1));
  for (char16_t& c : result) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
  }
  return result;
}

void MimePartDecoder::WriteEightBit(net::Stream& dest_stream, std::u16string_view text) {
  line_bytes_.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    line_bytes_[i] = uint8_t(text[i]);
  if (!line_bytes_.empty()) dest_stream.WriteBuffer(line_bytes_.data(), line_bytes_.size());
}

TransferEncoding MimePartDecoder::BodyTransferEncoding() const {
  std::u16string content_type;
  TransferEncoding encoding;
  if (body_encoded_ && owner_ != nullptr) {
    content_type = owner_->ContentType();
    encoding = owner_->TransferEncoding();
  } else {
    content_type = NameValueOf(headers_, u"Content-Type");
    encoding = ParseTransferEncoding(NameValueOf(headers_, u"Content-Transfer-Encoding"));
  }
  if (encoding == TransferEncoding::kNone &&
      HasMediaType(content_type, u"application/mac-binhex40"))
    return TransferEncoding::kBinHex;
  if (IsIgnoredOnMultipart(content_type, encoding)) return TransferEncoding::kNone;
  return encoding;
}

std::unique_ptr<PartDecoder> MimePartDecoder::ReadBody(net::Stream& dest_stream, bool& msg_end) {
  msg_end = false;
  std::unique_ptr<PartDecoder> next;

  const TransferEncoding encoding = BodyTransferEncoding();
  std::unique_ptr<Decoder> decoder = MakeByteDecoder(encoding);
  if (decoder) decoder->DecodeBegin(dest_stream);

  const bool ascii_lines = ReadsAsciiLines(encoding);
  // Character n stands for byte n all the way to the decoders and the file: a raw 8-bit
  // byte in a quoted-printable or "7bit" part is the sender's, and stays as it came.
  const net::TextEncodingPtr line_encoding = net::EightBitEncoding();
  const std::u16string_view terminator = ascii_lines ? u"\n" : u"\r\n";
  std::u16string bin_hex_text;
  bool first_line = true;
  // A quoted-printable line goes to the decoder with its line break once the next line
  // has come: the line break before a boundary belongs to the boundary, not to the part.
  std::u16string held_qp_line;
  bool holding_qp_line = false;
  bool at_boundary = false;
  // Base64 lines are read in pieces, so that a file sent as one line of any length is
  // decoded as it comes; only a piece that starts a line can be a boundary line.
  bool piece = false;
  bool line_continues = false;
  std::unique_ptr<UuencodedLines> uuencoded;
  if (encoding == TransferEncoding::kUuencode)
    uuencoded = std::make_unique<UuencodedLines>(dest_stream);

  for (;;) {
    std::u16string line;
    std::optional<std::string_view> bytes;
    if (process_first_line_) {
      // Already read (and un-stuffed) by the reader, so it cannot be the delimiter.
      line = std::move(first_line_);
      first_line_.clear();
      process_first_line_ = false;
    } else if (encoding == TransferEncoding::kBase64 && (bytes = ReadLnRFCBytes(msg_end, &piece))) {
      // Base64 lines go to the decoder as the bytes they arrived as; text is made only of
      // a line that may be a boundary line.
      if (msg_end) break;
      const bool line_start = !line_continues;
      line_continues = piece;
      if (line_start && !piece && !mime_boundary_.empty() &&
          MayBeBoundaryLine(*bytes, mime_boundary_)) {
        line_encoding->Decode(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), line);
        bytes.reset();
      }
    } else {
      line = ReadLnRFC(msg_end, terminator, u".", line_encoding);
      if (msg_end) break;
    }
    if (bytes) {
      if (!bytes->empty()) decoder->DecodeBytes(*bytes);
      first_line = false;
      continue;
    }

    if (!mime_boundary_.empty()) {
      if (IsBoundaryLine(line, mime_boundary_, false)) {
        next = std::make_unique<MimePartDecoder>(owner_);
        at_boundary = true;
        break;
      }
      if (IsBoundaryLine(line, mime_boundary_, true)) {
        if (owner_ != nullptr) owner_->MIMEBoundary().Pop();
        at_boundary = true;
        break;
      }
    }

    switch (encoding) {
      case TransferEncoding::kQuotedPrintable:
        if (holding_qp_line) {
          held_qp_line += u"\r\n";
          decoder->Decode(held_qp_line);
        }
        // Swapped, not copied: the two buffers serve line after line.
        held_qp_line.swap(line);
        holding_qp_line = true;
        break;
      case TransferEncoding::kBinHex:
        bin_hex_text += line;
        break;
      case TransferEncoding::kUuencode:
        uuencoded->Line(line);
        break;
      case TransferEncoding::kBase64:
        if (!line.empty()) decoder->Decode(line);
        break;
      case TransferEncoding::kNone:
      case TransferEncoding::k7Bit:
      case TransferEncoding::k8Bit:
      case TransferEncoding::kOther:
        if (ascii_lines) {
          line += u"\r\n";
          WriteEightBit(dest_stream, line);
        } else {
          // The CR LF before a boundary line belongs to the boundary, so a line break is
          // written only between lines and the part's bytes come out unchanged.
          if (!first_line) WriteEightBit(dest_stream, u"\r\n");
          WriteEightBit(dest_stream, line);
        }
        break;
    }
    first_line = false;
  }

  if (holding_qp_line) {
    if (!at_boundary) held_qp_line += u"\r\n";
    decoder->Decode(held_qp_line);
  }
  // A body that ends with the message, not at a boundary, keeps its last line break: the
  // end line of the retrieval follows it.
  if (!ascii_lines && !at_boundary && msg_end && !first_line && DataEndedWithLineBreak())
    WriteEightBit(dest_stream, u"\r\n");
  if (uuencoded) {
    uuencoded->End();
    if (filename_.empty()) filename_ = RemoveInvalidCharsFromFilename(uuencoded->FileName());
  }
  if (decoder) {
    if (encoding == TransferEncoding::kBinHex) decoder->Decode(bin_hex_text);
    decoder->DecodeEnd();
  }
  // A part inside a multipart ends at a boundary line; the message's end before it means
  // the message was cut. Inside or not, the decoder must have met a whole encoding.
  incomplete_ = (msg_end && !body_encoded_ && !mime_boundary_.empty()) ||
                (decoder != nullptr && decoder->Incomplete()) || (uuencoded && !uuencoded->Whole());
  return next;
}

// ---- MimeIgnorePartDecoder -----------------------------------------------------------

std::unique_ptr<PartDecoder> MimeIgnorePartDecoder::ReadBody(net::Stream& /*dest_stream*/,
                                                             bool& msg_end) {
  msg_end = false;
  return nullptr;
}

// ---- MimePartDecoderInfo -------------------------------------------------------------

std::unique_ptr<PartDecoder> MimePartDecoderInfo::CheckForStart(Message& sender,
                                                                std::u16string_view line) {
  const std::u16string boundary = sender.MIMEBoundary().Boundary();
  if (!boundary.empty()) {
    if (IsBoundaryLine(line, boundary, false)) {
      return std::make_unique<MimePartDecoder>(&sender);
    }
    if (IsBoundaryLine(line, boundary, true)) {
      sender.MIMEBoundary().Pop();
      return std::make_unique<MimeIgnorePartDecoder>(&sender);
    }
  }
  if (EncodesWholeBody(sender.TransferEncoding())) {
    return std::make_unique<MimePartDecoder>(&sender, line);
  }
  return nullptr;
}

}  // namespace quillet::mime
