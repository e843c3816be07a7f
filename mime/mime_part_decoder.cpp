#include "mime/mime_part_decoder.h"

#include <algorithm>

#include "mime/base64_decoder.h"
#include "mime/binhex4_decoder.h"
#include "mime/byte_text.h"
#include "mime/encoded_words.h"
#include "mime/header_text.h"
#include "mime/header_values.h"
#include "mime/message.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/quoted_printable_lines.h"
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

// "--" + boundary (+ "--" when closing), the boundary's letters in either case.
bool IsBoundaryLine(std::string_view line, std::string_view boundary, bool closing) {
  // Nearly every line fails here, before any padding is looked at.
  if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-') return false;
  // Transport may pad a boundary line with blanks and TABs, which are no part of it.
  line = WithoutTrailingBlanks(line);
  const size_t length = boundary.size() + (closing ? 4 : 2);
  if (line.size() != length) return false;
  if (closing && !line.ends_with("--")) return false;
  return SameBytesIgnoringCase(line.substr(2, boundary.size()), boundary);
}

// A boundary as the bytes of its line: a boundary is ASCII (RFC 2046), and one that is
// not was read from its header as UTF-8 where it could be.
std::string BoundaryBytes(std::u16string_view boundary) {
  return net::ToUtf8(boundary);
}

}  // namespace

// ---- MimePartDecoder ---------------------------------------------------------------

MimePartDecoder::MimePartDecoder(Message* owner) : PartDecoder(owner) {
  if (owner == nullptr) return;
  SetMIMEBoundary(owner->MIMEBoundary().Boundary());
  body_encoded_ = !IsIdentity(owner->TransferEncoding());
}

MimePartDecoder::MimePartDecoder(Message* owner, std::string_view line) : MimePartDecoder(owner) {
  HoldFirstLine(line, "\r\n");
}

void MimePartDecoder::SetMIMEBoundary(std::u16string value) {
  mime_boundary_ = std::move(value);
  boundary_bytes_ = BoundaryBytes(mime_boundary_);
}

void MimePartDecoder::HoldFirstLine(std::string_view line, std::string_view line_break) {
  first_line_ = line;
  first_line_break_ = line_break;
  process_first_line_ = true;
}

std::u16string MimePartDecoder::HeaderLineToNameValue(std::u16string_view line) {
  // Only the first colon splits, so a value may hold more of them. "Content-Type : text/plain"
  // becomes "Content-Type=text/plain", the form that NameValueOf searches.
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
bool IsHeaderLine(std::string_view line) {
  if (IsBlank(line.front())) return true;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = WithoutTrailingBlanks(line.substr(0, colon));
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return uint8_t(c) > ' ' && uint8_t(c) < 0x7F; });
}

}  // namespace

MimePartDecoder::HeaderEnd MimePartDecoder::ReadHeaderLines() {
  const ReadLimits limits = owner_ != nullptr ? owner_->Limits() : ReadLimits();
  int64_t bytes = 0;
  raw_header_lines_.clear();
  code_page_header_ = false;
  std::string joined;
  for (;;) {
    bool msg_end = false;
    const std::string_view line = ReadWholeLine(msg_end, joined, limits.header_bytes);
    if (msg_end) return HeaderEnd::kMessageEnd;
    if (line.empty()) return HeaderEnd::kEmptyLine;
    // Without the empty line, a boundary line or a line that cannot be a header line ends
    // the block, as Python's parser ends it. ReadBody takes that line first, so a boundary
    // line still ends the part (with an empty body).
    const bool boundary =
        !boundary_bytes_.empty() && (IsBoundaryLine(line, boundary_bytes_, false) ||
                                     IsBoundaryLine(line, boundary_bytes_, true));
    if (boundary || !IsHeaderLine(line)) {
      HoldFirstLine(line, LineBreak());
      return boundary ? HeaderEnd::kBoundaryLine : HeaderEnd::kBodyLine;
    }
    bytes += int64_t(line.size()) + 2;
    CheckHeaderBytes(limits, bytes);
    code_page_header_ = code_page_header_ || IsCodePageText(line);
    raw_header_lines_.emplace_back(line);
    AddHeaderLine(HeaderText(line));
  }
}

void MimePartDecoder::ReadCodePageHeaders() {
  if (!code_page_header_) return;
  std::u16string charset =
      HeaderParam(NameValueOf(headers_, u"Content-Type"), u"charset", HeaderQuotingType::kMime);
  if (charset.empty() && owner_ != nullptr) charset = owner_->CharSet();
  headers_.clear();
  for (const std::string& raw : raw_header_lines_)
    AddHeaderLine(HeaderText(raw, charset));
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
  if (!boundary.empty()) SetMIMEBoundary(boundary);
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
  ReadCodePageHeaders();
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
  // Both conditions are needed: a "text/plain" part marked "attachment" is stored as an
  // attachment.
  const bool text = HasAnyMediaType(content_type, kTextTypes) &&
                    !HeaderMainValueIs(content_disposition, u"attachment");
  part_type_ = text ? MessageCoderPartType::kText : MessageCoderPartType::kAttachment;
}

std::u16string MimePartDecoder::GetAttachmentFilename(
    std::u16string_view content_type, std::u16string_view content_disposition) const {
  // The extended form (RFC 2231), which long and non-ASCII names need, wins over the plain
  // one of the same header; the disposition's name wins over the content type's.
  std::u16string extended = ExtendedHeaderParam(content_disposition, u"filename");
  // The order is the disposition's extended name, its plain name, the type's extended name, then
  // its plain name. The type is therefore consulted only when the disposition gives no name at
  // all.
  if (extended.empty()) {
    std::u16string name = HeaderParam(content_disposition, u"filename", HeaderQuotingType::kMime);
    // Encoded words are decoded before the cleaning, because decoding can bring out slashes and
    // other characters that must be replaced.
    if (!name.empty()) return RemoveInvalidCharsFromFilename(DecodeEncodedWords(name));
    extended = ExtendedHeaderParam(content_type, u"name");
  }
  if (!extended.empty()) return RemoveInvalidCharsFromFilename(extended);
  std::u16string name = HeaderParam(content_type, u"name", HeaderQuotingType::kMime);
  if (name.empty()) return {};
  return RemoveInvalidCharsFromFilename(DecodeEncodedWords(name));
}

std::u16string MimePartDecoder::RemoveInvalidCharsFromFilename(std::u16string_view filename) {
  // The path is cut off first, then the rest is cleaned: "C:\docs\a?b.txt" becomes "a_b.txt". A
  // name that ends in a slash comes out empty.
  const size_t slash = filename.find_last_of(u"/\\");
  std::u16string result(slash == std::u16string_view::npos ? filename : filename.substr(slash + 1));
  for (char16_t& c : result) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
  }
  return result;
}

TransferEncoding MimePartDecoder::BodyTransferEncoding() const {
  std::u16string content_type;
  TransferEncoding encoding;
  // headers_ is empty for an encoded whole body, so type and encoding have to come from the
  // message.
  if (body_encoded_ && owner_ != nullptr) {
    content_type = owner_->ContentType();
    encoding = owner_->TransferEncoding();
  } else {
    content_type = NameValueOf(headers_, u"Content-Type");
    encoding = ParseTransferEncoding(NameValueOf(headers_, u"Content-Transfer-Encoding"));
  }
  // Only a missing encoding is replaced; one that the part names itself is kept even for a BinHex
  // type.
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
  // Lines may come in pieces, so that a file sent as one line of any length is decoded as
  // it comes; a uuencoded line is decoded whole: it cannot be that long.
  const bool in_pieces = encoding != TransferEncoding::kUuencode;
  std::string bin_hex_text;
  std::unique_ptr<QuotedPrintableLines> quoted_printable;
  if (encoding == TransferEncoding::kQuotedPrintable)
    quoted_printable = std::make_unique<QuotedPrintableLines>(*decoder);
  // Likewise the line break after a line of a part that is its own bytes: written before
  // the next line, and not at all before a boundary.
  std::string held_line_break;
  bool at_boundary = false;
  bool piece = false;
  bool line_continues = false;
  std::unique_ptr<UuencodedLines> uuencoded;
  if (encoding == TransferEncoding::kUuencode)
    uuencoded = std::make_unique<UuencodedLines>(dest_stream);

  for (;;) {
    std::string_view line;
    std::string_view line_break;
    if (process_first_line_) {
      // Already read (and un-stuffed) by the reader, so it cannot be the delimiter.
      line = first_line_;
      line_break = first_line_break_;
      process_first_line_ = false;
      piece = false;
    } else {
      line = ReadLine(msg_end, in_pieces ? &piece : nullptr);
      if (msg_end) break;
      line_break = LineBreak();
    }
    // Only a whole line can be a boundary line; a piece that goes on with a line is data.
    const bool line_start = !line_continues;
    line_continues = piece;
    if (line_start && !piece && !boundary_bytes_.empty()) {
      if (IsBoundaryLine(line, boundary_bytes_, false)) {
        next = std::make_unique<MimePartDecoder>(owner_);
        at_boundary = true;
        break;
      }
      if (IsBoundaryLine(line, boundary_bytes_, true)) {
        if (owner_ != nullptr) owner_->MIMEBoundary().Pop();
        at_boundary = true;
        break;
      }
    }

    switch (encoding) {
      case TransferEncoding::kQuotedPrintable:
        quoted_printable->Piece(line, line_start, piece);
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
        // The part's bytes come out as they came, each line break as it was.
        if (!held_line_break.empty())
          dest_stream.WriteBuffer(held_line_break.data(), held_line_break.size());
        if (!line.empty()) dest_stream.WriteBuffer(line.data(), line.size());
        held_line_break.assign(line_break);
        break;
    }
  }

  if (quoted_printable) quoted_printable->End(at_boundary);
  // A body that ends with the message, not at a boundary, keeps its last line break: the
  // end line of the retrieval follows it.
  if (!at_boundary && msg_end && !held_line_break.empty() && DataEndedWithLineBreak())
    dest_stream.WriteBuffer(held_line_break.data(), held_line_break.size());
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
  damaged_ = decoder != nullptr && decoder->Damaged();
  return next;
}

// ---- MimeIgnorePartDecoder -----------------------------------------------------------

std::unique_ptr<PartDecoder> MimeIgnorePartDecoder::ReadBody(net::Stream& /*dest_stream*/,
                                                             bool& msg_end) {
  // The closing line was already consumed by the start check, so there is nothing to read or
  // write, and no part follows directly.
  msg_end = false;
  return nullptr;
}

// ---- MimePartDecoderInfo -------------------------------------------------------------

std::unique_ptr<PartDecoder> MimePartDecoderInfo::CheckForStart(Message& sender,
                                                                std::string_view line) {
  const std::string boundary = BoundaryBytes(sender.MIMEBoundary().Boundary());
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
