/*
 * Reads dot-stuffed lines for the part decoders and keeps the list of start checks that picks a
 * decoder for a body line. Reading prefers the line source and falls back on the source stream, so
 * one of the two must be set first. Registration fills a process-wide list; CheckForStart then
 * asks its entries in turn and stops at the first decoder returned.
 */
#include "mime/part_decoder.h"

#include <algorithm>

#include "net/io_handler.h"

namespace quillet::mime {

std::u16string NameValueOf(const net::StringList& lines, std::u16string_view name) {
  for (const auto& line : lines) {
    // Only the first "=" splits, so "Content-Type=text/plain; charset=utf-8" keeps its parameter
    // whole.
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    if (net::SameTextIgnoringCase(std::u16string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

PartDecoder::PartDecoder(Message* owner) : owner_(owner) {}

PartDecoder::~PartDecoder() {
  // Only the stream can be owned; the line source must be freed elsewhere.
  if (free_source_stream_) delete source_stream_;
}

void PartDecoder::SetSourceStream(net::Stream* value) {
  // Setting the same stream again must not go on, or the delete below would free the stream that
  // is being kept.
  if (value == source_stream_) return;
  line_source_ = nullptr;
  if (free_source_stream_) delete source_stream_;
  source_stream_ = value;
}

void PartDecoder::AdoptSourceStream(std::unique_ptr<net::Stream> value) {
  // The old stream is let go under the old ownership flag. Setting the flag first would delete a
  // stream that the decoder does not own.
  SetSourceStream(nullptr);
  free_source_stream_ = true;
  source_stream_ = value.release();
}

std::u16string PartDecoder::ReadLn(std::u16string_view terminator,
                                   const net::TextEncodingPtr& byte_encoding) {
  if (terminator.empty()) terminator = u"\n";
  if (line_source_ != nullptr) return line_source_->ReadLn(terminator, byte_encoding);
  if (source_stream_ == nullptr) throw net::Error(u"No source stream to read from");
  return ReadLnFromStream(terminator, byte_encoding);
}

std::u16string PartDecoder::ReadLnFromStream(std::u16string_view terminator,
                                             const net::TextEncodingPtr& byte_encoding) {
  const net::TextEncodingPtr encoding = net::ResolveEncoding(byte_encoding);
  const net::Bytes terminator_bytes = net::EncodeText(terminator, encoding);
  net::Bytes line;
  uint8_t b = 0;
  bool any = false;
  // One byte is read at a time so that the stream stands right after the terminator when the line
  // is returned.
  while (source_stream_->Read(&b, 1) == 1) {
    any = true;
    line.push_back(b);
    if (line.size() >= terminator_bytes.size() &&
        std::equal(terminator_bytes.begin(), terminator_bytes.end(),
                   line.end() - long(terminator_bytes.size()))) {
      line.resize(line.size() - terminator_bytes.size());
      // As on the connection: a CR before a terminating LF is not part of the line.
      if (terminator == u"\n" && !line.empty() && line.back() == '\r') line.pop_back();
      return net::DecodeText(line, encoding);
    }
  }
  // Reached only at the stream's end. A last line without terminator is still returned, and the
  // next call raises the error.
  if (!any) throw net::ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  return net::DecodeText(line, encoding);
}

std::u16string PartDecoder::ReadLnRFC(bool& msg_end, const net::TextEncodingPtr& byte_encoding) {
  return ReadLnRFC(msg_end, u"\n", u".", byte_encoding);
}

std::u16string PartDecoder::ReadLnRFC(bool& msg_end, std::u16string_view line_terminator,
                                      std::u16string_view delim,
                                      const net::TextEncodingPtr& byte_encoding) {
  if (line_source_ != nullptr) {
    return line_source_->ReadLnRFC(msg_end, line_terminator, delim, byte_encoding);
  }
  std::u16string line = ReadLn(line_terminator, byte_encoding);
  // The delimiter is compared before the dot is removed, so a stuffed ".." becomes the data line
  // "." without ending the message, and "..a" becomes ".a".
  msg_end = line == delim;
  if (!msg_end && line.starts_with(u"..")) line.erase(0, 1);
  return line;
}

void PartDecoderList::Add(std::u16string_view name, std::unique_ptr<PartDecoderInfo> info) {
  items_.emplace_back(std::u16string(name), std::move(info));
}

std::unique_ptr<PartDecoder> PartDecoderList::Check(Message& sender,
                                                    std::u16string_view line) const {
  // A check may change sender, as the MIME one does when it pops a boundary, so no further check
  // is asked once one has answered.
  for (const auto& item : items_) {
    if (auto decoder = item.second->CheckForStart(sender, line)) return decoder;
  }
  return nullptr;
}

PartDecoderInfo& PartDecoderList::Find(std::u16string_view name) const {
  for (const auto& item : items_) {
    // The reference stays valid when more checks are added, because the list holds pointers and
    // growing it moves only those.
    if (net::SameTextIgnoringCase(item.first, name)) return *item.second;
  }
  throw net::Error(u"Message decoder not found: " + std::u16string(name));
}

namespace {

// Made at the first registration and freed, with every start check, at program end.
std::unique_ptr<PartDecoderList>& ProcessList() {
  // A local static is created on first use, so registration also works during the start-up of
  // other files.
  static std::unique_ptr<PartDecoderList> list;
  return list;
}

}  // namespace

void PartDecoderList::RegisterDecoder(std::u16string_view message_coder_name,
                                      std::unique_ptr<PartDecoderInfo> message_coder_info) {
  auto& list = ProcessList();
  if (!list) list = std::make_unique<PartDecoderList>();
  list->Add(message_coder_name, std::move(message_coder_info));
}

std::unique_ptr<PartDecoder> PartDecoderList::CheckForStart(Message& sender,
                                                            std::u16string_view line) {
  const auto& list = ProcessList();
  return list ? list->Check(sender, line) : nullptr;
}

PartDecoderInfo& PartDecoderList::ByName(std::u16string_view name) {
  // Before any registration, the empty list lets Find raise its usual error.
  static const PartDecoderList empty;
  const auto& list = ProcessList();
  return (list ? *list : empty).Find(name);
}

}  // namespace quillet::mime
