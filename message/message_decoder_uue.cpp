#include "message/message_decoder_uue.h"

#include "message/decoder_uue.h"
#include "message/message.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

bool IsEndLine(std::u16string_view ALine) {
  return SameTextIgnoringCase(TrimBlanks(ALine), u"end");
}

// A file mode such as "644", read as a plain decimal number; 0 when it is not one.
int FileModeOf(std::u16string_view AText) {
  const std::u16string digits = TrimBlanks(AText);
  if (digits.empty()) return 0;
  int value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderUUE::ReadBody(TIdStream& ADestStream,
                                                                  bool& VMsgEnd) {
  VMsgEnd = false;
  const IIdTextEncoding eightBit = EightBitEncoding();
  std::u16string line = ReadLnRFC(VMsgEnd, eightBit);
  if (VMsgEnd || line.empty()) return nullptr;

  // A full XXE line starts with "h"; anything from space to "U" is a UUE length byte.
  std::unique_ptr<TIdDecoder00E> decoder;
  const char16_t first = line.front();
  if (first >= u' ' && first <= u'U') {
    decoder = std::make_unique<TIdDecoderUUE>();
    FCodingType = u"UUE";
  } else if (first == u'h') {
    decoder = std::make_unique<TIdDecoderXXE>();
    FCodingType = u"XXE";
  } else {
    throw EIdException(u"Unrecognized UUE encoding scheme.");
  }

  decoder->DecodeBegin(ADestStream);
  const char16_t fill = char16_t(decoder->FillChar());
  for (;;) {
    if (!TrimBlanks(line).empty() && !(line.size() == 1 && line.front() == fill)) {
      decoder->Decode(line);
    }
    line = ReadLnRFC(VMsgEnd, eightBit);
    if (VMsgEnd || IsEndLine(line)) break;
  }
  decoder->DecodeEnd();
  return nullptr;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoUUE::CheckForStart(
    TIdMessage& ASender, std::u16string_view ALine) {
  // "begin 644 name": the mode fills the 7th to 9th characters and a space follows it.
  if (ALine.size() < 10 || !StartsWithIgnoringCase(ALine, u"begin ") || ALine[9] != u' ') {
    return nullptr;
  }
  if (FileModeOf(ALine.substr(6, 3)) <= 0) return nullptr;
  auto decoder = std::make_unique<TIdMessageDecoderUUE>(&ASender);
  decoder->SetPartType(mcptAttachment);
  decoder->SetFilename(std::u16string(ALine.substr(10)));
  return decoder;
}

}  // namespace quillet
