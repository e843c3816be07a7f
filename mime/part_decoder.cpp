#include "mime/part_decoder.h"

#include "net/error.h"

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

LineSource& PartDecoder::Lines() const {
  if (line_source_ != nullptr) return *line_source_;
  if (auto* lines = dynamic_cast<LineSource*>(source_stream_)) return *lines;
  throw net::Error(u"No line source to read from");
}

std::string_view PartDecoder::ReadLine(bool& msg_end, bool* piece) {
  return Lines().ReadLine(msg_end, piece);
}

std::string_view PartDecoder::ReadWholeLine(bool& msg_end, std::string& joined,
                                            int64_t max_bytes) {
  return mime::ReadWholeLine(Lines(), msg_end, joined, max_bytes);
}

void PartDecoderList::Add(std::u16string_view name, std::unique_ptr<PartDecoderInfo> info) {
  items_.emplace_back(std::u16string(name), std::move(info));
}

std::unique_ptr<PartDecoder> PartDecoderList::Check(Message& sender, std::string_view line) const {
  for (const auto& item : items_) {
    if (auto decoder = item.second->CheckForStart(sender, line)) return decoder;
  }
  return nullptr;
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
                                                            std::string_view line) {
  const auto& list = ProcessList();
  return list ? list->Check(sender, line) : nullptr;
}

}  // namespace quillet::mime
