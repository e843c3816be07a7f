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

}  // namespace

std::unique_ptr<PartDecoder> UuePartDecoder::ReadBody(net::Stream& dest_stream, bool& msg_end) {
  msg_end = false;
  const net::TextEncodingPtr eight_bit = net::EightBitEncoding();
  std::u16string line = ReadLnRFC(msg_end, eight_bit);
  if (msg_end || line.empty()) return nullptr;

  // A full XXE line starts with "h"; anything from space to "U" is a UUE length byte.
  std::unique_ptr<Decoder00e> decoder;
  const char16_t first = line.front();
  if (first >= u' ' && first <= u'U') {
    decoder = std::make_unique<UuDecoder>();
    coding_type_ = u"UUE";
  } else if (first == u'h') {
    decoder = std::make_unique<XxDecoder>();
    coding_type_ = u"XXE";
  } else {
    throw net::Error(u"Unrecognized UUE encoding scheme.");
  }

  decoder->DecodeBegin(dest_stream);
  const char16_t fill = char16_t(decoder->FillChar());
  for (;;) {
    if (!net::TrimBlanks(line).empty() && !(line.size() == 1 && line.front() == fill)) {
      decoder->Decode(line);
    }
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
