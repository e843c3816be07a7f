#include "mime/message_reader.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/charsets.h"
#include "mime/header_text.h"
#include "mime/header_values.h"
#include "mime/mime_part_decoder.h"
#include "mime/stored_message_io_handler.h"
#include "mime/tcp_stream.h"
#include "mime/transfer_encoding.h"
#include "mime/uue_part_decoder.h"
#include "net/buffered_write_stream.h"
#include "net/stream.h"

namespace quillet::mime {

namespace {

void DropTrailingEmptyLine(net::StringList& lines) {
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// A body line outside the parts is text for a person to read: it is made here, in the
// message's charset (whose 7-bit ASCII shows an 8-bit byte as "?"), and counted against the
// message's text limits before it is kept.
void AddBodyLine(mime::Message& msg, std::string_view line, const net::TextEncoding& charset) {
  std::u16string text;
  charset.Decode(reinterpret_cast<const uint8_t*>(line.data()), line.size(), text);
  msg.Usage().AddText(msg.Limits(), int64_t(text.size()) + 2, 1);
  msg.Body().push_back(std::move(text));
}

// Where a stored part takes its header values from: the message's own header block for a
// message that is one part, otherwise the part's "name=value" lines.
using HeaderSource = std::function<std::u16string(std::u16string_view)>;

HeaderSource HeaderSourceFor(const mime::Message& msg, const mime::PartDecoder& decoder) {
  if (msg.IsMsgSinglePartMime()) {
    return [&msg](std::u16string_view name) { return msg.Headers().Values(name); };
  }
  return
      [&decoder](std::u16string_view name) { return mime::NameValueOf(decoder.Headers(), name); };
}

// The part's header lines that its content fields did not take up.
void AddExtraHeaders(const mime::Message& msg, const mime::PartDecoder& decoder,
                     mime::MessagePart& part) {
  if (msg.IsMsgSinglePartMime()) return;
  part.ExtraHeaders().SetNameValueSeparator(u"=");
  for (const std::u16string& line : decoder.Headers()) {
    const std::u16string_view name = std::u16string_view(line).substr(0, line.find(u'='));
    if (part.Headers().IndexOfName(name) < 0) part.ExtraHeaders().Add(line);
  }
}

// The boundary stack's parent index before and after the part's header was read.
struct PartParents {
  int before_header;
  int after_header;
};

// A multipart part belongs to the multipart that enclosed it before its own header pushed
// its boundary; any other part to the innermost open multipart.
void SetParent(mime::MessagePart& part, const PartParents& parents) {
  if (mime::HasMediaType(part.ContentType(), u"multipart")) {
    part.SetParentPart(parents.before_header);
    if (mime::IsIgnoredOnMultipart(part.ContentType(),
                                   mime::ParseTransferEncoding(part.ContentTransfer())))
      part.SetContentTransfer(u"");
  } else {
    part.SetParentPart(parents.after_header);
  }
}

// A UUE block records the scheme it was written in, a BinHex type "binhex40"; every other
// part the encoding its header names. (Only attachments can meet the first two rules.)
std::u16string PartTransfer(const mime::MessagePart& part, const mime::PartDecoder& decoder,
                            const HeaderSource& header) {
  if (const auto* uue = dynamic_cast<const mime::UuePartDecoder*>(&decoder))
    return uue->CodingType();
  if (mime::HasMediaType(part.ContentType(), u"application/mac-binhex40")) return u"binhex40";
  return header(u"Content-Transfer-Encoding");
}

// Gives a new part, before it joins the message, everything it takes from its header and
// its decoder: content fields, extra headers, file name and parent. The file name replaces
// any that the disposition brought. Text parts take their disposition after the other
// descriptive fields, attachments before them: the order their entries have in Headers.
void SetPartHeaders(const mime::Message& msg, const mime::PartDecoder& decoder,
                    const PartParents& parents, mime::MessagePart& part) {
  const HeaderSource header = HeaderSourceFor(msg, decoder);
  const std::u16string content_type = header(u"Content-Type");
  const bool text = part.PartType() == mime::MessagePartType::kText;
  part.SetContentType(part.ResolveContentType(content_type));
  part.SetCharSet(mime::MessagePart::GetCharSet(content_type));
  part.SetContentTransfer(PartTransfer(part, decoder, header));
  if (!text) part.SetContentDisposition(header(u"Content-Disposition"));
  part.SetContentID(header(u"Content-ID"));
  part.SetContentLocation(header(u"Content-Location"));
  part.SetContentDescription(header(u"Content-Description"));
  if (text) part.SetContentDisposition(header(u"Content-Disposition"));
  AddExtraHeaders(msg, decoder, part);
  part.SetFileName(decoder.Filename());
  SetParent(part, parents);
  part.SetIncomplete(decoder.Incomplete());
  part.SetDamaged(decoder.Damaged());
}

// Decodes the part's body straight into the attachment's new temporary file, which is
// closed again however the reading ends.
std::unique_ptr<mime::PartDecoder> DecodeIntoStorage(mime::PartDecoder& decoder,
                                                     mime::Attachment& attachment, bool& msg_end) {
  net::Stream& storage = attachment.PrepareTempStream();
  std::unique_ptr<mime::PartDecoder> next;
  try {
    // Decoders write a line's worth at a time; the buffer turns that into large writes.
    net::BufferedWriteStream buffered(storage);
    next = decoder.ReadBody(buffered, msg_end);
    buffered.Flush();
  } catch (...) {
    try {
      attachment.FinishTempStream();
    } catch (...) {
      // The failure that got us here is the one to report.
    }
    throw;
  }
  attachment.FinishTempStream();
  return next;
}

// Where a text part's decoded bytes are collected: counts them, and the line breaks that
// will split them into lines, against the message's text limits as they arrive, so that a
// text that is too large is stopped before it is held.
class CountedTextStream : public net::Stream {
 public:
  CountedTextStream(mime::Message& msg, net::MemoryStream& text) : msg_(msg), text_(text) {}

  size_t Read(void* buffer, size_t count) override { return text_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t breaks = 0;
    for (size_t i = 0; i < count; ++i) {
      // CR LF, a lone CR and a lone LF each end a line.
      if (bytes[i] == '\r' || (bytes[i] == '\n' && !last_was_cr_)) ++breaks;
      last_was_cr_ = bytes[i] == '\r';
    }
    msg_.Usage().AddText(msg_.Limits(), int64_t(count), breaks);
    return text_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, net::SeekOrigin origin) override {
    return text_.Seek(offset, origin);
  }
  int64_t Size() const override { return text_.Size(); }
  void SetSize(int64_t size) override { text_.SetSize(size); }

 private:
  mime::Message& msg_;
  net::MemoryStream& text_;
  bool last_was_cr_ = false;
};

// The lines of a text part's decoded bytes, each ended by CR LF, LF or a lone CR, as the
// reader splits a message's lines.
std::vector<std::string_view> ByteLines(const net::Bytes& bytes) {
  std::vector<std::string_view> lines;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool IsForwardedMessage(const mime::MessagePart& part) {
  return mime::HeaderMainValueIs(part.ContentType(), u"message/rfc822");
}

// A forwarded message that was cut short holds nothing whole, down to the messages
// forwarded inside it.
void MarkIncomplete(mime::Message& msg) {
  for (int i = 0; i < msg.MessageParts().Count(); ++i) {
    mime::MessagePart* part = msg.MessageParts()[i];
    part->SetIncomplete(true);
    auto* attachment = dynamic_cast<mime::Attachment*>(part);
    if (attachment != nullptr && attachment->NestedMessage() != nullptr)
      MarkIncomplete(*attachment->NestedMessage());
  }
}

// Reads a forwarded message from the attachment's stored content as a message of its own,
// so that the files inside it are found like those of any message. It counts against the
// limits of the message it came in.
void ReadForwardedMessage(mime::Message& msg, mime::Attachment& attachment) {
  mime::CheckMessageDepth(msg.Limits(), msg.NestingDepth());
  auto forwarded = std::make_unique<mime::Message>();
  forwarded->SetAttachmentTempDirectory(msg.AttachmentTempDirectory());
  // Its attachments are stored where those of the outer message are.
  forwarded->on_create_attachment = msg.on_create_attachment;
  forwarded->SetLimits(msg.Limits());
  forwarded->SetNestingDepth(msg.NestingDepth() + 1);
  forwarded->Usage() = msg.Usage();
  net::Stream& stored = attachment.OpenLoadStream();
  try {
    StoredMessageIoHandler io(stored);
    io.Open();
    MessageReader reader(io);
    if (reader.ReadMessageHeader(*forwarded, u"").empty()) reader.ReadMessageBody(*forwarded);
  } catch (...) {
    attachment.CloseLoadStream();
    throw;
  }
  attachment.CloseLoadStream();
  msg.Usage() = forwarded->Usage();
  if (attachment.Incomplete()) MarkIncomplete(*forwarded);
  attachment.SetNestedMessage(std::move(forwarded));
}

}  // namespace

std::u16string MessageReader::ReadMessageHeader(mime::Message& msg, std::u16string_view alt_term) {
  const std::string alt = net::ToUtf8(alt_term);
  // A first line that ends in CR CR LF shows a message stored with CR LF and served with
  // a CR added before every LF: each of its lines carries the extra CR.
  io_.DecideExtraCrOnNextLine();
  int64_t bytes = 0;
  // Lines in a code page, by their place in Headers: which one is known only once the
  // block is read, from the message's charset.
  std::vector<std::pair<int, std::string>> code_page_lines;
  std::string joined;
  for (;;) {
    bool msg_end = false;
    const std::string_view line =
        ReadWholeLine(lines_, msg_end, joined, msg.Limits().header_bytes);
    if ((alt.empty() && msg_end) || line == alt) {
      if (!code_page_lines.empty()) {
        const std::u16string charset = mime::HeaderParam(
            msg.Headers().Values(u"Content-Type"), u"charset", mime::HeaderQuotingType::kMime);
        for (const auto& [index, raw] : code_page_lines)
          msg.Headers().SetStrings(index, HeaderText(raw, charset));
      }
      msg.ProcessHeaders();
      return HeaderText(line);
    }
    bytes += int64_t(line.size()) + 2;
    mime::CheckHeaderBytes(msg.Limits(), bytes);
    if (line.empty()) continue;
    if (mime::IsCodePageText(line)) code_page_lines.emplace_back(msg.Headers().Count(), line);
    msg.Headers().Add(HeaderText(line));
  }
}

void MessageReader::ReadMessageBody(mime::Message& msg) {
  if (mime::IsIgnoredOnMultipart(msg.ContentType(), msg.TransferEncoding()))
    msg.SetContentTransferEncoding(u"");
  if (msg.NoDecode()) {
    CaptureUndecodedBody(msg);
    return;
  }
  const bool encoded_whole = mime::EncodesWholeBody(msg.TransferEncoding());
  if ((msg.Encoding() == mime::MessageEncoding::kMime && msg.MIMEBoundary().Count() > 0) ||
      (msg.Encoding() == mime::MessageEncoding::kPlainText && !encoded_whole)) {
    ReadBodyLines(msg);
  } else {
    ReadSinglePartBody(msg);
  }
}

void MessageReader::CaptureUndecodedBody(mime::Message& msg) {
  // Kept as the bytes that came, each line with its own line break; the charset makes text
  // of them below.
  net::MemoryStream captured;
  std::string joined;
  for (bool msg_end = false;;) {
    const std::string_view line = ReadWholeLine(lines_, msg_end, joined, msg.Limits().text_bytes);
    if (msg_end) break;
    captured.WriteBuffer(line.data(), line.size());
    const std::string_view line_break = lines_.LineBreak();
    captured.WriteBuffer(line_break.data(), line_break.size());
  }
  captured.SetPosition(0);
  mime::LoadStringsWithCharset(captured, msg.Body(), msg.CharSet());
}

void MessageReader::ReadBodyLines(mime::Message& msg) {
  const net::TextEncodingPtr charset = mime::EncodingForCharset(msg.CharSet());
  bool msg_end = false;
  std::string joined;
  while (!msg_end) {
    const std::string_view line = ReadWholeLine(lines_, msg_end, joined, msg.Limits().text_bytes);
    if (msg_end) break;
    std::unique_ptr<mime::PartDecoder> decoder = mime::PartDecoderList::CheckForStart(msg, line);
    if (!decoder) {
      AddBodyLine(msg, line, *charset);
      continue;
    }
    DropTrailingEmptyLine(msg.Body());
    while (decoder)
      decoder = ReadPart(msg, std::move(decoder), msg_end, false);
  }
  DropTrailingEmptyLine(msg.Body());
}

void MessageReader::ReadSinglePartBody(mime::Message& msg) {
  msg.SetIsMsgSinglePartMime(true);
  auto decoder = std::make_unique<mime::MimePartDecoder>(&msg);
  decoder->SetBodyEncoded(true);
  bool msg_end = false;
  // A decoder returned here met a boundary line of a body that is not multipart; it is
  // dropped with the part.
  ReadPart(msg, std::move(decoder), msg_end, true);
  // Such a boundary line stops the part before the message's end. The rest must still be
  // read: left on the connection it would be taken for the server's next replies.
  const net::TextEncodingPtr charset = mime::EncodingForCharset(msg.CharSet());
  std::string joined;
  while (!msg_end) {
    const std::string_view line = ReadWholeLine(lines_, msg_end, joined, msg.Limits().text_bytes);
    if (!msg_end) AddBodyLine(msg, line, *charset);
  }
}

std::unique_ptr<mime::PartDecoder> MessageReader::ReadPart(
    mime::Message& msg, std::unique_ptr<mime::PartDecoder> decoder, bool& msg_end,
    bool single_part) {
  auto stream = std::make_unique<TcpStream>(io_);
  mime::LineSource& lines = *stream;
  decoder->AdoptSourceStream(std::move(stream));
  decoder->SetLineSource(&lines);
  const int parent_before_header = msg.MIMEBoundary().ParentPart();
  decoder->ReadHeader();
  switch (decoder->PartType()) {
    case mime::MessageCoderPartType::kText:
      if (!single_part) msg.Usage().AddPart(msg.Limits());
      return ReadTextPart(msg, std::move(decoder), msg_end, single_part, parent_before_header);
    case mime::MessageCoderPartType::kAttachment:
      msg.Usage().AddPart(msg.Limits());
      return ReadAttachmentPart(msg, std::move(decoder), msg_end, parent_before_header);
    case mime::MessageCoderPartType::kIgnore:
      return nullptr;
    case mime::MessageCoderPartType::kEof:
      if (!single_part) msg_end = true;
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<mime::PartDecoder> MessageReader::ReadTextPart(
    mime::Message& msg, std::unique_ptr<mime::PartDecoder> decoder, bool& msg_end, bool single_part,
    int parent_before_header) {
  const PartParents parents{parent_before_header, msg.MIMEBoundary().ParentPart()};
  net::MemoryStream content;
  CountedTextStream counted(msg, content);
  std::unique_ptr<mime::PartDecoder> next = decoder->ReadBody(counted, msg_end);
  content.SetPosition(0);

  // A message that is one text part is its body, unless the part has a file name: then it
  // is that file (a phone's "share by mail"), a part of its own as in a multipart.
  if (single_part && decoder->Filename().empty()) {
    if (msg.IsMsgSinglePartMime()) {
      mime::LoadStringsWithCharset(content, msg.Body(), msg.CharSet());
    } else {
      mime::LoadStringsWithContentType(content, msg.Body(),
                                       mime::NameValueOf(decoder->Headers(), u"Content-Type"),
                                       mime::HeaderQuotingType::kMime);
    }
    return next;
  }

  auto text = std::make_unique<mime::TextPart>(&msg.MessageParts());
  mime::LoadStringsWithContentType(content, text->Body(),
                                   HeaderSourceFor(msg, *decoder)(u"Content-Type"),
                                   mime::HeaderQuotingType::kMime);
  DropTrailingEmptyLine(text->Body());
  if (!decoder->Filename().empty()) text->SetDecodedBytes(content.Bytes());
  SetPartHeaders(msg, *decoder, parents, *text);
  const TextPart& added = *text;
  msg.MessageParts().Add(std::move(text));
  if (decoder->Filename().empty()) AddUuencodedFiles(msg, content.Bytes(), added.ParentPart());
  return next;
}

void MessageReader::AddUuencodedFiles(mime::Message& msg, const net::Bytes& text, int parent) {
  const std::vector<std::string_view> lines = ByteLines(text);
  for (size_t at = 0; at < lines.size(); ++at) {
    if (!mime::UueBeginName(lines[at])) continue;
    std::unique_ptr<mime::Attachment> file = msg.DoCreateAttachment({});
    mime::UuencodedLines block(file->PrepareTempStream());
    size_t last = at;
    try {
      block.Line(lines[last]);
      while (!block.Whole() && ++last < lines.size())
        block.Line(lines[last]);
      block.End();
    } catch (const net::Error&) {
      // Text that only looks like the start of a block stays text; the file goes, and the
      // search goes on after that line.
      file->FinishTempStream();
      continue;
    }
    at = last;
    file->FinishTempStream();
    file->SetFileName(block.FileName());
    file->SetContentTransfer(block.CodingType());
    file->SetParentPart(parent);
    file->SetIncomplete(!block.Whole());
    msg.Usage().AddPart(msg.Limits());
    msg.MessageParts().Add(std::move(file));
  }
}

std::unique_ptr<mime::PartDecoder> MessageReader::ReadAttachmentPart(
    mime::Message& msg, std::unique_ptr<mime::PartDecoder> decoder, bool& msg_end,
    int parent_before_header) {
  const PartParents parents{parent_before_header, msg.MIMEBoundary().ParentPart()};
  // Until it is added, a failure drops the attachment and its temporary file with it.
  std::unique_ptr<mime::Attachment> attachment = msg.DoCreateAttachment(decoder->Headers());
  std::unique_ptr<mime::PartDecoder> next = DecodeIntoStorage(*decoder, *attachment, msg_end);
  SetPartHeaders(msg, *decoder, parents, *attachment);
  if (IsForwardedMessage(*attachment)) ReadForwardedMessage(msg, *attachment);
  msg.MessageParts().Add(std::move(attachment));
  return next;
}

}  // namespace quillet::mime
