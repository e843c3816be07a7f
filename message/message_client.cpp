/*
 * Reads one message off the connection in two steps: the header block first, whose processed
 * fields then decide how the body is read. The body is either captured undecoded, scanned line by
 * line for the start of parts, or handed whole to one MIME decoder. Each part goes through
 * ReadPart, which reads its header and stores its content as text or as an attachment; the decoder
 * it returns is the next part to read. The end-of-message flag is passed by reference through all
 * of these, so that no reader asks for a line past the delimiter.
 */
#include "message/message_client.h"

#include <functional>

#include "message/charsets.h"
#include "message/header_values.h"
#include "message/message_decoder_mime.h"
#include "message/message_decoder_uue.h"
#include "message/tcp_stream.h"
#include "net/buffered_write_stream.h"
#include "net/stream.h"

namespace quillet {

namespace {

void DropTrailingEmptyLine(TIdStrings& ALines) {
  // Removes one line at most: a text ending in two empty lines keeps one of them.
  if (!ALines.empty() && ALines.back().empty()) ALines.pop_back();
}

// Where a stored part takes its header values from: the message's own header block for a
// message that is one part, otherwise the part's "name=value" lines.
using THeaderSource = std::function<std::u16string(std::u16string_view)>;

// The returned function holds references to the message and the decoder, so it must not outlive
// either of them.
THeaderSource HeaderSourceFor(const TIdMessage& AMsg, const TIdMessageDecoder& ADecoder) {
  if (AMsg.IsMsgSinglePartMime()) {
    return [&AMsg](std::u16string_view AName) { return AMsg.Headers().Values(AName); };
  }
  return [&ADecoder](std::u16string_view AName) { return NameValueOf(ADecoder.Headers(), AName); };
}

// The part's header lines that its content fields did not take up.
void AddExtraHeaders(const TIdMessage& AMsg, const TIdMessageDecoder& ADecoder,
                     TIdMessagePart& APart) {
  // A message that is one part has these lines in its own header block already.
  if (AMsg.IsMsgSinglePartMime()) return;
  APart.ExtraHeaders().SetNameValueSeparator(u"=");
  for (const std::u16string& line : ADecoder.Headers()) {
    // A line without "=" is taken as a name in full, because substr accepts npos as its length.
    const std::u16string_view name = std::u16string_view(line).substr(0, line.find(u'='));
    // Call this after the content fields are set: a name already present in the part's headers is
    // skipped here.
    if (APart.Headers().IndexOfName(name) < 0) APart.ExtraHeaders().Add(line);
  }
}

// A multipart part belongs to the multipart that enclosed it before its own header pushed
// its boundary; any other part to the innermost open multipart.
void SetParent(TIdMessagePart& APart, int AParentBeforeHeader, int AParentAfterHeader) {
  if (HasMediaType(APart.ContentType(), u"multipart")) {
    APart.SetParentPart(AParentBeforeHeader);
    // MIME allows a multipart only an identity encoding such as 7bit or 8bit; the encoded content
    // sits in its inner parts. Any other value is therefore cleared.
    if (!IsIdentityTransferEncoding(APart.ContentTransfer(), true)) APart.SetContentTransfer(u"");
  } else {
    APart.SetParentPart(AParentAfterHeader);
  }
}

}  // namespace

TIdIOHandler& TIdMessageClient::Connection() const {
  CheckIOHandler();
  return *FIOHandler;
}

std::u16string TIdMessageClient::ReadMessageHeader(TIdMessage& AMsg, std::u16string_view AAltTerm) {
  TIdIOHandler& io = Connection();
  std::u16string line;
  for (;;) {
    bool msgEnd = false;
    line = io.ReadLnRFC(msgEnd, u"\n", u".");
    // With an empty AAltTerm the block ends at the first empty line, which equals AAltTerm, or at
    // the message's end. With a non-empty one neither stops the loop, and empty lines are skipped
    // without being stored.
    if ((AAltTerm.empty() && msgEnd) || line == AAltTerm) break;
    if (!line.empty()) AMsg.Headers().Add(line);
  }
  // Runs once the block is complete. ReadMessageBody depends on the content type, encoding and
  // boundary found here, so the header must be read first.
  AMsg.ProcessHeaders();
  return line;
}

void TIdMessageClient::ReadMessageBody(TIdMessage& AMsg, std::u16string_view ADelim) {
  // A multipart labelled base64, for example, must not be decoded as a whole, so the label is
  // dropped before the choices below look at it.
  if (HasMediaType(AMsg.ContentType(), u"multipart") &&
      !IsIdentityTransferEncoding(AMsg.ContentTransferEncoding(), true)) {
    AMsg.SetContentTransferEncoding(u"");
  }
  if (AMsg.NoDecode()) {
    CaptureUndecodedBody(AMsg, ADelim);
    return;
  }
  const std::u16string transfer =
      LowerAscii(NormalizedTransferEncoding(AMsg.ContentTransferEncoding()));
  const bool encodedWhole = transfer == u"base64" || transfer == u"quoted-printable";
  // Line-by-line reading needs either a MIME message with a known boundary or plain text that is
  // not encoded as a whole. The rest is read as a single part: base64 text/plain, a MIME message
  // without a boundary, or an encoding still at meDefault.
  if ((AMsg.Encoding() == meMIME && AMsg.MIMEBoundary().Count() > 0) ||
      (AMsg.Encoding() == mePlainText && !encodedWhole)) {
    ReadBodyLines(AMsg, ADelim);
  } else {
    ReadSinglePartBody(AMsg, ADelim);
  }
}

void TIdMessageClient::CaptureUndecodedBody(TIdMessage& AMsg, std::u16string_view ADelim) {
  const std::u16string transfer =
      LowerAscii(NormalizedTransferEncoding(AMsg.ContentTransferEncoding()));
  // These three transfer encodings use ASCII characters only. For others, an empty one included,
  // the eight-bit encoding is used, and the message's charset is applied only when the captured
  // stream is loaded into Body.
  const bool ascii =
      transfer == u"7bit" || transfer == u"quoted-printable" || transfer == u"base64";
  TIdMemoryStream captured;
  Connection().Capture(captured, ADelim, true, ascii ? AsciiEncoding() : EightBitEncoding());
  captured.SetPosition(0);
  LoadStringsWithCharset(captured, AMsg.Body(), AMsg.CharSet());
}

void TIdMessageClient::ReadBodyLines(TIdMessage& AMsg, std::u16string_view ADelim) {
  TIdIOHandler& io = Connection();
  const IIdTextEncoding encoding = EncodingForCharset(AMsg.CharSet());
  bool msgEnd = false;
  while (!msgEnd) {
    std::u16string line = io.ReadLnRFC(msgEnd, u"\n", ADelim, encoding);
    // The delimiter line itself is not part of the body and is not checked as a part start.
    if (msgEnd) break;
    std::unique_ptr<TIdMessageDecoder> decoder = TIdMessageDecoderList::CheckForStart(AMsg, line);
    if (!decoder) {
      AMsg.Body().push_back(std::move(line));
      continue;
    }
    DropTrailingEmptyLine(AMsg.Body());
    // One part's end may be the next part's start, so parts are followed from decoder to decoder
    // until none is returned. Then line reading goes on, unless a part has set msgEnd.
    while (decoder)
      decoder = ReadPart(AMsg, std::move(decoder), msgEnd, false);
  }
  DropTrailingEmptyLine(AMsg.Body());
}

void TIdMessageClient::ReadSinglePartBody(TIdMessage& AMsg, std::u16string_view ADelim) {
  // Must come before ReadPart: the storing code checks this flag to choose Body and the message's
  // own headers.
  AMsg.SetIsMsgSinglePartMime(true);
  auto decoder = std::make_unique<TIdMessageDecoderMIME>(&AMsg);
  decoder->SetBodyEncoded(true);
  bool msgEnd = false;
  // A decoder returned here met a boundary line of a body that is not multipart; it is
  // dropped with the part.
  ReadPart(AMsg, std::move(decoder), msgEnd, true);
  // Such a boundary line stops the part before the message's end. The rest must still be
  // read: left on the connection it would be taken for the server's next replies.
  TIdIOHandler& io = Connection();
  while (!msgEnd) {
    std::u16string line = io.ReadLnRFC(msgEnd, u"\n", ADelim, EncodingForCharset(AMsg.CharSet()));
    if (!msgEnd) AMsg.Body().push_back(std::move(line));
  }
}

std::unique_ptr<TIdMessageDecoder> TIdMessageClient::ReadPart(
    TIdMessage& AMsg, std::unique_ptr<TIdMessageDecoder> ADecoder, bool& VMsgEnd,
    bool ASinglePart) {
  ADecoder->AdoptSourceStream(std::make_unique<TIdTCPStream>(Connection()));
  // Taken before ReadHeader, because the header of a multipart pushes its own boundary and would
  // change the answer.
  const int parentBeforeHeader = AMsg.MIMEBoundary().ParentPart();
  ADecoder->ReadHeader();
  switch (ADecoder->PartType()) {
    case mcptText:
      return ReadTextPart(AMsg, std::move(ADecoder), VMsgEnd, ASinglePart, parentBeforeHeader);
    case mcptAttachment:
      return ReadAttachmentPart(AMsg, std::move(ADecoder), VMsgEnd, parentBeforeHeader);
    case mcptIgnore:
      return nullptr;
    case mcptEOF:
      // In a single part the flag is left alone, so ReadSinglePartBody goes on reading up to the
      // delimiter.
      if (!ASinglePart) VMsgEnd = true;
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageClient::ReadTextPart(
    TIdMessage& AMsg, std::unique_ptr<TIdMessageDecoder> ADecoder, bool& VMsgEnd, bool ASinglePart,
    int AParentBeforeHeader) {
  // Taken between header and body, so nothing ReadBody does to the boundary stack can change this
  // part's parent.
  const int parentAfterHeader = AMsg.MIMEBoundary().ParentPart();
  TIdMemoryStream content;
  std::unique_ptr<TIdMessageDecoder> next = ADecoder->ReadBody(content, VMsgEnd);
  content.SetPosition(0);

  if (ASinglePart) {
    if (AMsg.IsMsgSinglePartMime()) {
      LoadStringsWithCharset(content, AMsg.Body(), AMsg.CharSet());
    } else {
      LoadStringsWithContentType(content, AMsg.Body(),
                                 NameValueOf(ADecoder->Headers(), u"Content-Type"), QuoteMIME);
    }
    return next;
  }

  const THeaderSource header = HeaderSourceFor(AMsg, *ADecoder);
  const std::u16string contentType = header(u"Content-Type");
  // The part joins MessageParts as it is made; destroying it takes it out again.
  auto* text = new TIdText(&AMsg.MessageParts());
  try {
    LoadStringsWithContentType(content, text->Body(), contentType, QuoteMIME);
    DropTrailingEmptyLine(text->Body());
    text->SetContentType(text->ResolveContentType(contentType));
    text->SetCharSet(TIdMessagePart::GetCharSet(contentType));
    text->SetContentTransfer(header(u"Content-Transfer-Encoding"));
    text->SetContentID(header(u"Content-ID"));
    text->SetContentLocation(header(u"Content-Location"));
    text->SetContentDescription(header(u"Content-Description"));
    text->SetContentDisposition(header(u"Content-Disposition"));
    AddExtraHeaders(AMsg, *ADecoder, *text);
    text->SetFileName(ADecoder->Filename());
    // Comes after the content type and transfer encoding are set, since SetParent reads both and
    // may clear the latter.
    SetParent(*text, AParentBeforeHeader, parentAfterHeader);
  } catch (...) {
    delete text;
    throw;
  }
  return next;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageClient::ReadAttachmentPart(
    TIdMessage& AMsg, std::unique_ptr<TIdMessageDecoder> ADecoder, bool& VMsgEnd,
    int AParentBeforeHeader) {
  const int parentAfterHeader = AMsg.MIMEBoundary().ParentPart();
  TIdAttachment* attachment = nullptr;
  // Created before the body is read, unlike a text part, so that the content can go straight to
  // storage without being held in memory.
  AMsg.DoCreateAttachment(ADecoder->Headers(), attachment);
  std::unique_ptr<TIdMessageDecoder> next;
  try {
    TIdStream& storage = attachment->PrepareTempStream();
    try {
      // Decoders write a line's worth at a time; the buffer turns that into large writes.
      TIdBufferedWriteStream buffered(storage);
      next = ADecoder->ReadBody(buffered, VMsgEnd);
      // The buffer may still hold the last bytes, so it is emptied before FinishTempStream ends
      // the writing.
      buffered.Flush();
    } catch (...) {
      try {
        // PrepareTempStream is paired with this call on failure too, before the outer handler
        // destroys the attachment.
        attachment->FinishTempStream();
      } catch (...) {
        // The failure that got us here is the one to report.
      }
      throw;
    }
    attachment->FinishTempStream();

    const THeaderSource header = HeaderSourceFor(AMsg, *ADecoder);
    const std::u16string contentType = header(u"Content-Type");
    attachment->SetContentType(attachment->ResolveContentType(contentType));
    attachment->SetCharSet(TIdMessagePart::GetCharSet(contentType));
    // For UUE the coding comes from the decoder, and for BinHex from the content type. Only the
    // remaining parts take it from a Content-Transfer-Encoding header.
    if (const auto* uue = dynamic_cast<const TIdMessageDecoderUUE*>(ADecoder.get())) {
      attachment->SetContentTransfer(uue->CodingType());
    } else if (HasMediaType(attachment->ContentType(), u"application/mac-binhex40")) {
      attachment->SetContentTransfer(u"binhex40");
    } else {
      attachment->SetContentTransfer(header(u"Content-Transfer-Encoding"));
    }
    attachment->SetContentDisposition(header(u"Content-Disposition"));
    attachment->SetContentID(header(u"Content-ID"));
    attachment->SetContentLocation(header(u"Content-Location"));
    attachment->SetContentDescription(header(u"Content-Description"));
    AddExtraHeaders(AMsg, *ADecoder, *attachment);
    attachment->SetFileName(ADecoder->Filename());
    SetParent(*attachment, AParentBeforeHeader, parentAfterHeader);
  } catch (...) {
    // Destroying the part deletes its temporary file and takes it out of MessageParts.
    delete attachment;
    throw;
  }
  return next;
}

}  // namespace quillet
