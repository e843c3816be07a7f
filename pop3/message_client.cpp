#include "pop3/message_client.h"

#include <functional>

#include "mime/charsets.h"
#include "mime/header_values.h"
#include "mime/mime_part_decoder.h"
#include "mime/uue_part_decoder.h"
#include "pop3/tcp_stream.h"
#include "net/buffered_write_stream.h"
#include "net/stream.h"

namespace quillet {

namespace {

void DropTrailingEmptyLine(StringList& lines) {
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// Where a stored part takes its header values from: the message's own header block for a
// message that is one part, otherwise the part's "name=value" lines.
using HeaderSource = std::function<std::u16string(std::u16string_view)>;

HeaderSource HeaderSourceFor(const Message& msg, const PartDecoder& decoder) {
  if (msg.IsMsgSinglePartMime()) {
    return [&msg](std::u16string_view name) { return msg.Headers().Values(name); };
  }
  return [&decoder](std::u16string_view name) { return NameValueOf(decoder.Headers(), name); };
}

// The part's header lines that its content fields did not take up.
void AddExtraHeaders(const Message& msg, const PartDecoder& decoder,
                     MessagePart& part) {
  if (msg.IsMsgSinglePartMime()) return;
  part.ExtraHeaders().SetNameValueSeparator(u"=");
  for (const std::u16string& line : decoder.Headers()) {
    const std::u16string_view name = std::u16string_view(line).substr(0, line.find(u'='));
    if (part.Headers().IndexOfName(name) < 0) part.ExtraHeaders().Add(line);
  }
}

// A multipart part belongs to the multipart that enclosed it before its own header pushed
// its boundary; any other part to the innermost open multipart.
void SetParent(MessagePart& part, int parent_before_header, int parent_after_header) {
  if (HasMediaType(part.ContentType(), u"multipart")) {
    part.SetParentPart(parent_before_header);
    if (!IsIdentityTransferEncoding(part.ContentTransfer(), true)) part.SetContentTransfer(u"");
  } else {
    part.SetParentPart(parent_after_header);
  }
}

}  // namespace

IoHandler& MessageClient::Connection() const {
  CheckIOHandler();
  return *io_handler_;
}

std::u16string MessageClient::ReadMessageHeader(Message& msg, std::u16string_view alt_term) {
  IoHandler& io = Connection();
  std::u16string line;
  for (;;) {
    bool msg_end = false;
    line = io.ReadLnRFC(msg_end, u"\n", u".");
    if ((alt_term.empty() && msg_end) || line == alt_term) break;
    if (!line.empty()) msg.Headers().Add(line);
  }
  msg.ProcessHeaders();
  return line;
}

void MessageClient::ReadMessageBody(Message& msg, std::u16string_view delim) {
  if (HasMediaType(msg.ContentType(), u"multipart") &&
      !IsIdentityTransferEncoding(msg.ContentTransferEncoding(), true)) {
    msg.SetContentTransferEncoding(u"");
  }
  if (msg.NoDecode()) {
    CaptureUndecodedBody(msg, delim);
    return;
  }
  const std::u16string transfer =
      LowerAscii(NormalizedTransferEncoding(msg.ContentTransferEncoding()));
  const bool encoded_whole = transfer == u"base64" || transfer == u"quoted-printable";
  if ((msg.Encoding() == MessageEncoding::kMime && msg.MIMEBoundary().Count() > 0) ||
      (msg.Encoding() == MessageEncoding::kPlainText && !encoded_whole)) {
    ReadBodyLines(msg, delim);
  } else {
    ReadSinglePartBody(msg, delim);
  }
}

void MessageClient::CaptureUndecodedBody(Message& msg, std::u16string_view delim) {
  const std::u16string transfer =
      LowerAscii(NormalizedTransferEncoding(msg.ContentTransferEncoding()));
  const bool ascii =
      transfer == u"7bit" || transfer == u"quoted-printable" || transfer == u"base64";
  MemoryStream captured;
  Connection().Capture(captured, delim, true, ascii ? AsciiEncoding() : EightBitEncoding());
  captured.SetPosition(0);
  LoadStringsWithCharset(captured, msg.Body(), msg.CharSet());
}

void MessageClient::ReadBodyLines(Message& msg, std::u16string_view delim) {
  IoHandler& io = Connection();
  const TextEncodingPtr encoding = EncodingForCharset(msg.CharSet());
  bool msg_end = false;
  while (!msg_end) {
    std::u16string line = io.ReadLnRFC(msg_end, u"\n", delim, encoding);
    if (msg_end) break;
    std::unique_ptr<PartDecoder> decoder = PartDecoderList::CheckForStart(msg, line);
    if (!decoder) {
      msg.Body().push_back(std::move(line));
      continue;
    }
    DropTrailingEmptyLine(msg.Body());
    while (decoder)
      decoder = ReadPart(msg, std::move(decoder), msg_end, false);
  }
  DropTrailingEmptyLine(msg.Body());
}

void MessageClient::ReadSinglePartBody(Message& msg, std::u16string_view delim) {
  msg.SetIsMsgSinglePartMime(true);
  auto decoder = std::make_unique<MimePartDecoder>(&msg);
  decoder->SetBodyEncoded(true);
  bool msg_end = false;
  // A decoder returned here met a boundary line of a body that is not multipart; it is
  // dropped with the part.
  ReadPart(msg, std::move(decoder), msg_end, true);
  // Such a boundary line stops the part before the message's end. The rest must still be
  // read: left on the connection it would be taken for the server's next replies.
  IoHandler& io = Connection();
  while (!msg_end) {
    std::u16string line = io.ReadLnRFC(msg_end, u"\n", delim, EncodingForCharset(msg.CharSet()));
    if (!msg_end) msg.Body().push_back(std::move(line));
  }
}

std::unique_ptr<PartDecoder> MessageClient::ReadPart(
    Message& msg, std::unique_ptr<PartDecoder> decoder, bool& msg_end,
    bool single_part) {
  auto stream = std::make_unique<TcpStream>(Connection());
  LineSource& lines = *stream;
  decoder->AdoptSourceStream(std::move(stream));
  decoder->SetLineSource(&lines);
  const int parent_before_header = msg.MIMEBoundary().ParentPart();
  decoder->ReadHeader();
  switch (decoder->PartType()) {
    case MessageCoderPartType::kText:
      return ReadTextPart(msg, std::move(decoder), msg_end, single_part, parent_before_header);
    case MessageCoderPartType::kAttachment:
      return ReadAttachmentPart(msg, std::move(decoder), msg_end, parent_before_header);
    case MessageCoderPartType::kIgnore:
      return nullptr;
    case MessageCoderPartType::kEof:
      if (!single_part) msg_end = true;
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<PartDecoder> MessageClient::ReadTextPart(
    Message& msg, std::unique_ptr<PartDecoder> decoder, bool& msg_end, bool single_part,
    int parent_before_header) {
  const int parent_after_header = msg.MIMEBoundary().ParentPart();
  MemoryStream content;
  std::unique_ptr<PartDecoder> next = decoder->ReadBody(content, msg_end);
  content.SetPosition(0);

  if (single_part) {
    if (msg.IsMsgSinglePartMime()) {
      LoadStringsWithCharset(content, msg.Body(), msg.CharSet());
    } else {
      LoadStringsWithContentType(content, msg.Body(),
                                 NameValueOf(decoder->Headers(), u"Content-Type"), HeaderQuotingType::kMime);
    }
    return next;
  }

  const HeaderSource header = HeaderSourceFor(msg, *decoder);
  const std::u16string content_type = header(u"Content-Type");
  // The part joins MessageParts as it is made; destroying it takes it out again.
  auto* text = new TextPart(&msg.MessageParts());
  try {
    LoadStringsWithContentType(content, text->Body(), content_type, HeaderQuotingType::kMime);
    DropTrailingEmptyLine(text->Body());
    text->SetContentType(text->ResolveContentType(content_type));
    text->SetCharSet(MessagePart::GetCharSet(content_type));
    text->SetContentTransfer(header(u"Content-Transfer-Encoding"));
    text->SetContentID(header(u"Content-ID"));
    text->SetContentLocation(header(u"Content-Location"));
    text->SetContentDescription(header(u"Content-Description"));
    text->SetContentDisposition(header(u"Content-Disposition"));
    AddExtraHeaders(msg, *decoder, *text);
    text->SetFileName(decoder->Filename());
    SetParent(*text, parent_before_header, parent_after_header);
  } catch (...) {
    delete text;
    throw;
  }
  return next;
}

std::unique_ptr<PartDecoder> MessageClient::ReadAttachmentPart(
    Message& msg, std::unique_ptr<PartDecoder> decoder, bool& msg_end,
    int parent_before_header) {
  const int parent_after_header = msg.MIMEBoundary().ParentPart();
  Attachment* attachment = nullptr;
  msg.DoCreateAttachment(decoder->Headers(), attachment);
  std::unique_ptr<PartDecoder> next;
  try {
    Stream& storage = attachment->PrepareTempStream();
    try {
      // Decoders write a line's worth at a time; the buffer turns that into large writes.
      BufferedWriteStream buffered(storage);
      next = decoder->ReadBody(buffered, msg_end);
      buffered.Flush();
    } catch (...) {
      try {
        attachment->FinishTempStream();
      } catch (...) {
        // The failure that got us here is the one to report.
      }
      throw;
    }
    attachment->FinishTempStream();

    const HeaderSource header = HeaderSourceFor(msg, *decoder);
    const std::u16string content_type = header(u"Content-Type");
    attachment->SetContentType(attachment->ResolveContentType(content_type));
    attachment->SetCharSet(MessagePart::GetCharSet(content_type));
    if (const auto* uue = dynamic_cast<const UuePartDecoder*>(decoder.get())) {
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
    AddExtraHeaders(msg, *decoder, *attachment);
    attachment->SetFileName(decoder->Filename());
    SetParent(*attachment, parent_before_header, parent_after_header);
  } catch (...) {
    // Destroying the part deletes its temporary file and takes it out of MessageParts.
    delete attachment;
    throw;
  }
  return next;
}

}  // namespace quillet
