#include "mime/uue_part_decoder.h"

#include <algorithm>

#include "mime/message.h"
#include "mime/uu_decoder.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

bool IsEndLine(std::u16string_view line) {
  return net::SameTextIgnoringCase(net::TrimBlanks(line), u"end");
}

// A file mode such as "644", read as a plain decimal number; 0 when it is not one.
int FileModeOf(std::u16string_view text) {
  const std::u16string digits = net::TrimBlanks(text);
  if (digits.empty()) return 0;
  int value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The decoder for a block whose first encoded line starts with first: a full XXE line
// starts with "h"; anything from space to "U" is a UUE length byte. Raises Error for any
// other.
std::unique_ptr<Decoder00e> DecoderFor(char16_t first) {
  if (first >= u' ' && first <= u'U') return std::make_unique<UuDecoder>();
  if (first == u'h') return std::make_unique<XxDecoder>();
  throw net::Error(u"Unrecognized UUE encoding scheme.");
}

// Blank lines and the lone fill character before "end" carry no bytes.
bool IsDataLine(std::u16string_view line, const Decoder00e& decoder) {
  return !net::TrimBlanks(line).empty() &&
         !(line.size() == 1 && line.front() == char16_t(decoder.FillChar()));
}

}  // namespace

std::unique_ptr<PartDecoder> UuePartDecoder::ReadBody(net::Stream& dest_stream, bool& msg_end) {
  msg_end = false;
  const net::TextEncodingPtr eight_bit = net::EightBitEncoding();
  std::u16string line = ReadLnRFC(msg_end, eight_bit);
  if (msg_end || line.empty()) return nullptr;

  std::unique_ptr<Decoder00e> decoder = DecoderFor(line.front());
  coding_type_ = dynamic_cast<const XxDecoder*>(decoder.get()) != nullptr ? u"XXE" : u"UUE";
  decoder->DecodeBegin(dest_stream);
  for (;;) {
    if (IsDataLine(line, *decoder)) decoder->Decode(line);
    line = ReadLnRFC(msg_end, eight_bit);
    if (msg_end || IsEndLine(line)) break;
  }
  decoder->DecodeEnd();
  return nullptr;
}

namespace {

bool IsOctalDigit(char16_t c) {
  return c >= u'0' && c <= u'7';
}

// Where the file name of a "begin" line starts, 0 when the line starts no block. The mode
// either fills the 7th to 9th characters ("begin 644 name", blanks around it allowed) or is
// four octal digits ("begin 0644 name", as many encoders write it); a space follows it.
size_t NameStart(std::u16string_view line) {
  if (line.size() < 10 || !net::StartsWithIgnoringCase(line, u"begin ")) return 0;
  if (line[9] == u' ' && FileModeOf(line.substr(6, 3)) > 0) return 10;
  const std::u16string_view four = line.substr(6, 4);
  if (line.size() >= 11 && line[10] == u' ' &&
      std::all_of(four.begin(), four.end(), IsOctalDigit) && FileModeOf(four) > 0) {
    return 11;
  }
  return 0;
}

}  // namespace

std::optional<std::u16string> UueBeginName(std::u16string_view line) {
  const size_t name_at = NameStart(line);
  if (name_at == 0) return std::nullopt;
  return std::u16string(line.substr(name_at));
}

void UuencodedLines::Line(std::u16string_view line) {
  switch (state_) {
    case State::kBeforeBegin:
      if (std::optional<std::u16string> name = UueBeginName(line)) {
        file_name_ = *std::move(name);
        state_ = State::kFirstLine;
      }
      return;
    case State::kFirstLine:
      if (line.empty()) return;
      decoder_ = DecoderFor(line.front());
      coding_type_ = dynamic_cast<const XxDecoder*>(decoder_.get()) != nullptr ? u"XXE" : u"UUE";
      decoder_->DecodeBegin(dest_stream_);
      state_ = State::kData;
      [[fallthrough]];
    case State::kData:
      if (IsEndLine(line)) {
        state_ = State::kAfterEnd;
      } else if (IsDataLine(line, *decoder_)) {
        decoder_->Decode(line);
      }
      return;
    case State::kAfterEnd:
      return;
  }
}

void UuencodedLines::End() {
  if (decoder_) decoder_->DecodeEnd();
  decoder_.reset();
}

std::unique_ptr<PartDecoder> UuePartDecoderInfo::CheckForStart(Message& sender,
                                                               std::u16string_view line) {
  const size_t name_at = NameStart(line);
  if (name_at == 0) return nullptr;
  auto decoder = std::make_unique<UuePartDecoder>(&sender);
  decoder->SetPartType(MessageCoderPartType::kAttachment);
  decoder->SetFilename(std::u16string(line.substr(name_at)));
  return decoder;
}

}  // namespace quillet::mime
