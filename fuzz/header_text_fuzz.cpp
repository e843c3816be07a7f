// Header texts straight from the wire: encoded words, dates and zones, and raw bytes read in
// a charset, must never crash, hang or raise, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/header_coders.h"
#include "mime/header_text.h"
#include "mime/internet_date.h"
#include "net/text_encoding.h"

namespace {

bool FixedOffset(int64_t, int32_t& offset_seconds) {
  offset_seconds = 3600;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  static bool ready = [] {
    mime::RegisterHeaderCoders();
    mime::SetLocalOffsetSource(&FixedOffset);
    return true;
  }();
  (void)ready;
  std::u16string text = net::DecodeText(data, size, net::EightBitEncoding());
  mime::DecodeEncodedWords(text);
  mime::DecodeEncodedWords(net::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)));
  mime::InternetDateToLocal(text);
  mime::ZoneOffsetToDays(text);
  mime::EncodingForCharset(text)->GetString(data, size);
  static const char16_t* const kCharsets[] = {u"windows-1252", u"koi8-r", u"shift_jis",
                                              u"ibm037",       u"utf-16", u"iso-2022-jp"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mime::HeaderText(bytes, kCharsets[size % std::size(kCharsets)]);
  return 0;
}
