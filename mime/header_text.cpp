#include "mime/header_text.h"

#include "net/text_encoding.h"

namespace quillet::mime {

std::u16string HeaderText(std::string_view bytes) {
  std::u16string text;
  net::RawHeaderEncoding()->Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   text);
  return text;
}

}  // namespace quillet::mime
