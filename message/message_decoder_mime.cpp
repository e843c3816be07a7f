/*
 * Turns the lines of a MIME body into parts, one decoder per part. The start check creates a
 * decoder at an opening boundary line or at the first line of a body encoded as a whole.
 * ReadHeader has to run before ReadBody, since the header lines it collects name the encoding and
 * may open a nested multipart. ReadBody stops at a boundary line and returns the next part's
 * decoder, so sibling parts chain without the start check. They share the owner's boundary stack:
 * a multipart header pushes, a closing line pops, and a new decoder copies the innermost boundary.
 */
#include "message/message_decoder_mime.h"

#include "message/decoder_binhex4.h"
#include "message/decoder_mime.h"
#include "message/decoder_quoted_printable.h"
#include "message/encoded_words.h"
#include "message/header_values.h"
#include "message/message.h"
#include "message/tcp_stream.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

enum class TByteDecoderKind { bdNone, bdBase64, bdQuotedPrintable, bdBinHex };

// Expects a value already stripped of blanks, as ReadBody passes it. An unknown name falls through
// to bdNone, so such a body is stored as it arrived instead of failing.
TByteDecoderKind ByteDecoderFor(std::u16string_view ATransferEncoding) {
  const std::u16string te = LowerAscii(ATransferEncoding);
  if (te == u"base64") return TByteDecoderKind::bdBase64;
  if (te == u"quoted-printable") return TByteDecoderKind::bdQuotedPrintable;
  if (te == u"binhex40") return TByteDecoderKind::bdBinHex;
  return TByteDecoderKind::bdNone;
}

std::unique_ptr<TIdDecoder> MakeByteDecoder(TByteDecoderKind AKind) {
  switch (AKind) {
    case TByteDecoderKind::bdBase64:
      return std::make_unique<TIdDecoderMIMELineByLine>();
    case TByteDecoderKind::bdQuotedPrintable:
      return std::make_unique<TIdDecoderQuotedPrintable>();
    case TByteDecoderKind::bdBinHex:
      return std::make_unique<TIdDecoderBinHex4>();
    case TByteDecoderKind::bdNone:
      break;
  }
  return nullptr;
}

// Encodings whose text is plain ASCII on the wire: read a byte above 127 as "?" and end a
// line at LF. Every other encoding keeps every byte and ends a line only at CR LF.
bool ReadsAsciiLines(std::u16string_view ATransferEncoding) {
  const std::u16string te = LowerAscii(ATransferEncoding);
  return te == u"7bit" || te == u"quoted-printable" || te == u"base64";
}

// "--" + boundary, ignoring case; checked cheaply first since nearly every line fails.
bool IsBoundaryLine(std::u16string_view ALine, std::u16string_view ABoundary, bool AClosing) {
  // For the boundary "abc" an opening line has 5 characters ("--abc") and a closing one 7
  // ("--abc--"). The exact length keeps "--abcd" from matching as a mere prefix and keeps the
  // substr below in range.
  const size_t length = ABoundary.size() + (AClosing ? 4 : 2);
  if (ALine.size() != length || !ALine.starts_with(u"--")) return false;
  if (AClosing && !ALine.ends_with(u"--")) return false;
  return SameTextIgnoringCase(ALine.substr(2, ABoundary.size()), ABoundary);
}

}  // namespace

std::u16string NormalizedTransferEncoding(std::u16string_view AValue) {
  return TrimBlanks(AValue);
}

bool IsIdentityTransferEncoding(std::u16string_view AValue, bool AEmptyIsIdentity) {
  const std::u16string te = LowerAscii(NormalizedTransferEncoding(AValue));
  if (te.empty()) return AEmptyIsIdentity;
  return te == u"7bit" || te == u"8bit" || te == u"binary";
}

// ---- TIdMessageDecoderMIME ---------------------------------------------------------------

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* AOwner) : TIdMessageDecoder(AOwner) {
  // Without an owner the boundary stays empty and BodyEncoded false, so ReadBody runs to the
  // message's end unless SetMIMEBoundary is called.
  if (AOwner == nullptr) return;
  FMIMEBoundary = AOwner->MIMEBoundary().Boundary();
  FBodyEncoded = !IsIdentityTransferEncoding(AOwner->ContentTransferEncoding(), true);
}

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* AOwner, std::u16string_view ALine)
    : TIdMessageDecoderMIME(AOwner) {
  FFirstLine = ALine;
  FProcessFirstLine = true;
}

// "Content-Type: text/plain" becomes "Content-Type=text/plain", the form NameValueOf searches.
// Only the first colon splits, so later colons stay in the value; a line without a colon is kept
// whole.
std::u16string TIdMessageDecoderMIME::HeaderLineToNameValue(std::u16string_view ALine) {
  const size_t colon = ALine.find(u':');
  if (colon == std::u16string_view::npos) return std::u16string(ALine);
  std::u16string_view name = ALine.substr(0, colon);
  std::u16string_view value = ALine.substr(colon + 1);
  while (!name.empty() && name.back() == u' ')
    name.remove_suffix(1);
  while (!value.empty() && value.front() == u' ')
    value.remove_prefix(1);
  std::u16string result(name);
  result += u'=';
  result += value;
  return result;
}

bool TIdMessageDecoderMIME::ReadHeaderLines() {
  for (;;) {
    bool msgEnd = false;
    std::u16string line = ReadLnRFC(msgEnd);
    if (msgEnd) return false;
    if (line.empty()) return true;
    if (line.front() != u' ' && line.front() != u'\t') {
      FHeaders.push_back(HeaderLineToNameValue(line));
    } else if (FHeaders.empty()) {
      // A continuation line with no header before it starts an entry of its own, because back() on
      // an empty list is undefined.
      FHeaders.push_back(HeaderLineToNameValue(std::u16string_view(line).substr(1)));
    } else {
      // Unfolds a continued header: its leading space or tab is replaced by one space, so
      // "multipart/mixed;" followed by a tab and "boundary=x" gives "multipart/mixed; boundary=x".
      FHeaders.back() += u' ';
      FHeaders.back().append(line, 1);
    }
  }
}

void TIdMessageDecoderMIME::PushOwnBoundary() {
  const std::u16string contentType = NameValueOf(FHeaders, u"Content-Type");
  if (FOwner == nullptr || !HasMediaType(contentType, u"multipart")) return;
  const std::u16string boundary = HeaderParam(contentType, u"boundary", QuoteMIME);
  // The index this multipart part will get, so that its own parts name it as parent.
  const int parent = FOwner->MessageParts().Count();
  // From here ReadBody stops at this multipart's own first boundary line, so the part's body is
  // just the text before its first inner part. Without a boundary parameter the enclosing boundary
  // is pushed a second time.
  if (!boundary.empty()) FMIMEBoundary = boundary;
  FOwner->MIMEBoundary().Push(FMIMEBoundary, parent);
}

void TIdMessageDecoderMIME::ReadHeader() {
  if (FBodyEncoded) {
    // The body is encoded as a whole, so no part header precedes it: the next line is already data
    // and must not be read here. Type and file name come from the message's own header.
    if (FOwner != nullptr) CheckAndSetType(FOwner->ContentType(), FOwner->ContentDisposition());
    return;
  }
  if (!ReadHeaderLines()) {
    FPartType = mcptEOF;
    return;
  }
  PushOwnBoundary();
  CheckAndSetType(NameValueOf(FHeaders, u"Content-Type"),
                  NameValueOf(FHeaders, u"Content-Disposition"));
}

void TIdMessageDecoderMIME::CheckAndSetType(std::u16string_view AContentType,
                                            std::u16string_view AContentDisposition) {
  FFilename = GetAttachmentFilename(AContentType, AContentDisposition);
  static const TIdStrings kTextTypes{u"text", u"multipart"};
  // A multipart counts as text because its own body is the plain text ahead of its inner parts. A
  // file name does not matter here: a text part that has one stays text unless its disposition is
  // "attachment".
  const bool text = HasAnyMediaType(AContentType, kTextTypes) &&
                    !HeaderMainValueIs(AContentDisposition, u"attachment");
  FPartType = text ? mcptText : mcptAttachment;
}

std::u16string TIdMessageDecoderMIME::GetAttachmentFilename(
    std::u16string_view AContentType, std::u16string_view AContentDisposition) const {
  std::u16string name = HeaderParam(AContentDisposition, u"filename", QuoteMIME);
  if (name.empty()) name = HeaderParam(AContentType, u"name", QuoteMIME);
  if (name.empty()) return {};
  // Encoded words are decoded first, since the decoded text can itself contain slashes or other
  // characters that have to be replaced.
  return RemoveInvalidCharsFromFilename(DecodeEncodedWords(name));
}

std::u16string TIdMessageDecoderMIME::RemoveInvalidCharsFromFilename(
    std::u16string_view AFilename) {
  // "C:\docs\a?.txt" is cut to "a?.txt" and then becomes "a_.txt". A name that ends in a slash
  // comes out empty.
  const size_t slash = AFilename.find_last_of(u"/\\");
  std::u16string result(slash == std::u16string_view::npos ? AFilename
                                                           : AFilename.substr(slash + 1));
  for (char16_t& c : result) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
  }
  return result;
}

void TIdMessageDecoderMIME::WriteEightBit(TIdStream& ADestStream, std::u16string_view AText) {
  FLineBytes.resize(AText.size());
  for (size_t i = 0; i < AText.size(); ++i)
    FLineBytes[i] = uint8_t(AText[i]);
  if (!FLineBytes.empty()) ADestStream.WriteBuffer(FLineBytes.data(), FLineBytes.size());
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderMIME::ReadBody(TIdStream& ADestStream,
                                                                   bool& VMsgEnd) {
  VMsgEnd = false;
  std::unique_ptr<TIdMessageDecoder> next;

  std::u16string contentType, transfer;
  if (FBodyEncoded && FOwner != nullptr) {
    contentType = FOwner->ContentType();
    transfer = FOwner->ContentTransferEncoding();
  } else {
    contentType = NameValueOf(FHeaders, u"Content-Type");
    transfer = NameValueOf(FHeaders, u"Content-Transfer-Encoding");
  }
  transfer = NormalizedTransferEncoding(transfer);
  // BinHex is often announced by the media type alone; an explicit transfer encoding takes
  // precedence.
  if (transfer.empty() && HasMediaType(contentType, u"application/mac-binhex40")) {
    transfer = u"binhex40";
  }
  // A multipart that claims an encoding such as base64 is read as plain lines, because decoding
  // would garble the text between its boundaries. The cleared value selects bdNone and eight-bit
  // lines ended by CR LF.
  if (HasMediaType(contentType, u"multipart") && !IsIdentityTransferEncoding(transfer, true)) {
    transfer.clear();
  }

  const TByteDecoderKind kind = ByteDecoderFor(transfer);
  std::unique_ptr<TIdDecoder> decoder = MakeByteDecoder(kind);
  // Ties the decoder to the destination stream, so it must precede the first Decode; DecodeEnd
  // after the loop completes the pair.
  if (decoder) decoder->DecodeBegin(ADestStream);

  const bool asciiLines = ReadsAsciiLines(transfer);
  const IIdTextEncoding lineEncoding = asciiLines ? AsciiEncoding() : EightBitEncoding();
  const std::u16string_view terminator = asciiLines ? u"\n" : u"\r\n";
  std::u16string binHexText;
  bool firstLine = true;
  // Asking the connection directly saves a type check on every line of a large part.
  auto* tcp = dynamic_cast<TIdTCPStream*>(FSourceStream);

  for (;;) {
    std::u16string line;
    if (FProcessFirstLine) {
      // Already read (and un-stuffed) by the reader, so it cannot be the delimiter.
      line = std::move(FFirstLine);
      FFirstLine.clear();
      FProcessFirstLine = false;
    } else {
      line = tcp != nullptr ? tcp->Connection().ReadLnRFC(VMsgEnd, terminator, u".", lineEncoding)
                            : ReadLnRFC(VMsgEnd, terminator, u".", lineEncoding);
      // The delimiter line comes back as text, so leaving here keeps the final "." out of the
      // part.
      if (VMsgEnd) break;
    }

    // With an empty boundary a body line "--" would pass as an opening line and "----" as a
    // closing one, so the checks are skipped.
    if (!FMIMEBoundary.empty()) {
      if (IsBoundaryLine(line, FMIMEBoundary, false)) {
        // The new decoder takes its boundary from the owner's stack. Its header is still unread in
        // the stream, so the caller has to call ReadHeader on it next.
        next = std::make_unique<TIdMessageDecoderMIME>(FOwner);
        break;
      }
      if (IsBoundaryLine(line, FMIMEBoundary, true)) {
        // Uncovers the enclosing multipart's boundary. No decoder is returned, so the next outer
        // boundary line is left for the start check to recognise.
        if (FOwner != nullptr) FOwner->MIMEBoundary().Pop();
        break;
      }
    }

    switch (kind) {
      case TByteDecoderKind::bdQuotedPrintable:
        // The line reader removed the line end, but quoted-printable needs it: "=" before a line
        // end joins two lines, while a bare line end is a real break.
        line += u"\r\n";
        decoder->Decode(line);
        break;
      case TByteDecoderKind::bdBinHex:
        // Collected without line breaks and decoded in one call after the loop, so memory use
        // grows with the size of the part.
        binHexText += line;
        break;
      case TByteDecoderKind::bdBase64:
        if (!line.empty()) decoder->Decode(line);
        break;
      case TByteDecoderKind::bdNone:
        // For the lines "a" and "b" this branch writes 6 bytes, with CR LF after both; the other
        // branch writes 4, with CR LF only between them.
        if (asciiLines) {
          line += u"\r\n";
          WriteEightBit(ADestStream, line);
        } else {
          // The CR LF before a boundary line belongs to the boundary, so a line break is
          // written only between lines and the part's bytes come out unchanged.
          if (!firstLine) WriteEightBit(ADestStream, u"\r\n");
          WriteEightBit(ADestStream, line);
        }
        break;
    }
    firstLine = false;
  }

  if (decoder) {
    if (kind == TByteDecoderKind::bdBinHex) decoder->Decode(binHexText);
    decoder->DecodeEnd();
  }
  return next;
}

// ---- TIdMessageDecoderMIMEIgnore -----------------------------------------------------------

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderMIMEIgnore::ReadBody(TIdStream& /*ADestStream*/,
                                                                         bool& VMsgEnd) {
  // The start check has already consumed the closing line, so nothing is read here and the
  // following line stays in the stream.
  VMsgEnd = false;
  return nullptr;
}

// ---- TIdMessageDecoderInfoMIME -------------------------------------------------------------

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoMIME::CheckForStart(
    TIdMessage& ASender, std::u16string_view ALine) {
  const std::u16string boundary = ASender.MIMEBoundary().Boundary();
  if (!boundary.empty()) {
    if (IsBoundaryLine(ALine, boundary, false)) {
      return std::make_unique<TIdMessageDecoderMIME>(&ASender);
    }
    if (IsBoundaryLine(ALine, boundary, true)) {
      // ReadBody pops for a closing line that ends a part; this pop serves one met outside a part,
      // for instance an outer closing line after an inner multipart has ended. Either way one line
      // pops once.
      ASender.MIMEBoundary().Pop();
      return std::make_unique<TIdMessageDecoderMIMEIgnore>(&ASender);
    }
  }
  const std::u16string transfer =
      LowerAscii(NormalizedTransferEncoding(ASender.ContentTransferEncoding()));
  // Any line not recognised as a boundary starts the decoder here. The line is already data and
  // gone from the stream, so it is passed along; otherwise the start of the content would be lost.
  if (transfer == u"base64" || transfer == u"quoted-printable") {
    return std::make_unique<TIdMessageDecoderMIME>(&ASender, ALine);
  }
  return nullptr;
}

}  // namespace quillet
