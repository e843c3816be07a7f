// Feeds arbitrary text to every transfer decoder. Beyond the sanitizers' checks (BinHex
// headers that point anywhere must never be read past), base64 without padding must give
// the same bytes however the text is split into pieces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/base64_decoder.h"
#include "mime/binhex4_decoder.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/uu_decoder.h"

using namespace quillet;

namespace {

net::Bytes DecodePieces(mime::Decoder& decoder, std::string_view text, size_t chunk) {
  net::MemoryStream out;
  decoder.DecodeBegin(out);
  for (size_t i = 0; i < text.size(); i += chunk)
    decoder.Decode(text.substr(i, chunk));
  decoder.DecodeEnd();
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = size_t(data[0] % 16) + 1;
  const std::string text(data + 1, data + size);

  // Padding decides per piece (an "=" ends the piece's data), so the split cannot matter
  // only for text without one.
  std::string unpadded = text;
  std::erase(unpadded, '=');
  mime::Base64LineDecoder whole, split, padded;
  if (DecodePieces(whole, unpadded, unpadded.size() + 1) != DecodePieces(split, unpadded, chunk)) {
    abort();
  }
  DecodePieces(padded, text, chunk);

  mime::Base64Decoder mime;
  mime::QuotedPrintableDecoder qp;
  mime::UuDecoder uue;
  mime::XxDecoder xxe;
  for (mime::Decoder* d : {static_cast<mime::Decoder*>(&mime), static_cast<mime::Decoder*>(&qp),
                           static_cast<mime::Decoder*>(&uue), static_cast<mime::Decoder*>(&xxe)}) {
    DecodePieces(*d, text, chunk);
  }
  try {
    mime::BinHex4Decoder binhex;
    DecodePieces(binhex, text, text.size() + 1);
  } catch (const mime::MissingColonError&) {
  }
  return 0;
}
