#include "mime/uue_part_decoder.h"

#include <algorithm>

#include "mime/byte_text.h"
#include "mime/header_text.h"
#include "mime/message.h"
#include "mime/uu_decoder.h"

namespace quillet::mime {

namespace {

bool IsEndLine(std::string_view line) {
  return SameBytesIgnoringCase(WithoutBlanks(line), "end");
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

// A file mode such as "644", read as a plain decimal number; 0 when it is not one.
int FileModeOf(std::string_view text) {
  const std::string_view digits = WithoutBlanks(text);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return 0;
  int value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  return value;
}

// The decoder for a block whose first encoded line starts with first: a full XXE line
// starts with "h"; anything from space to "U" is a UUE length byte. Raises Error for any
// other.
std::unique_ptr<Decoder00e> DecoderFor(char first) {
  if (first >= ' ' && first <= 'U') return std::make_unique<UuDecoder>();
  if (first == 'h') return std::make_unique<XxDecoder>();
  throw net::Error(u"Unrecognized UUE encoding scheme.");
}

std::u16string CodingTypeOf(const Decoder00e& decoder) {
  return dynamic_cast<const XxDecoder*>(&decoder) != nullptr ? u"XXE" : u"UUE";
}

// Blank lines and the lone fill character before "end" carry no bytes.
bool IsDataLine(std::string_view line, const Decoder00e& decoder) {
  return !WithoutBlanks(line).empty() &&
         !(line.size() == 1 && uint8_t(line[0]) == decoder.FillChar());
}

// Where the file name of a "begin" line starts, 0 when the line starts no block. The mode
// either fills the 7th to 9th characters ("begin 644 name", blanks around it allowed) or is
// four octal digits ("begin 0644 name", as many encoders write it); a space follows it.
size_t NameStart(std::string_view line) {
  if (line.size() < 10 || !StartsWithBytesIgnoringCase(line, "begin ")) return 0;
  if (line[9] == ' ' && FileModeOf(line.substr(6, 3)) > 0) return 10;
  const std::string_view four = line.substr(6, 4);
  if (line.size() >= 11 && line[10] == ' ' && std::all_of(four.begin(), four.end(), IsOctalDigit) &&
      FileModeOf(four) > 0) {
    return 11;
  }
  return 0;
}

}  // namespace

std::unique_ptr<PartDecoder> UuePartDecoder::ReadBody(net::Stream& dest_stream, bool& msg_end) {
  msg_end = false;
  std::string_view line = ReadLine(msg_end);
  if (msg_end || line.empty()) return nullptr;

  std::unique_ptr<Decoder00e> decoder = DecoderFor(line.front());
  coding_type_ = CodingTypeOf(*decoder);
  decoder->DecodeBegin(dest_stream);
  for (;;) {
    if (IsDataLine(line, *decoder)) decoder->Decode(line);
    line = ReadLine(msg_end);
    if (msg_end || IsEndLine(line)) break;
  }
  decoder->DecodeEnd();
  return nullptr;
}

std::optional<std::string_view> UueBeginName(std::string_view line) {
  const size_t name_at = NameStart(line);
  if (name_at == 0) return std::nullopt;
  return line.substr(name_at);
}

void UuencodedLines::Line(std::string_view line) {
  switch (state_) {
    case State::kBeforeBegin:
      if (std::optional<std::string_view> name = UueBeginName(line)) {
        file_name_ = HeaderText(*name);
        state_ = State::kFirstLine;
      }
      return;
    case State::kFirstLine:
      if (line.empty()) return;
      decoder_ = DecoderFor(line.front());
      coding_type_ = CodingTypeOf(*decoder_);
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
                                                               std::string_view line) {
  const size_t name_at = NameStart(line);
  if (name_at == 0) return nullptr;
  auto decoder = std::make_unique<UuePartDecoder>(&sender);
  decoder->SetPartType(MessageCoderPartType::kAttachment);
  decoder->SetFilename(HeaderText(line.substr(name_at)));
  return decoder;
}

}  // namespace quillet::mime
