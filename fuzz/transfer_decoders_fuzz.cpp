// Feeds arbitrary text to every transfer decoder. Beyond the sanitizers' checks (BinHex
// headers that point anywhere must never be read past), base64 without padding must give
// the same bytes however the text is split into pieces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/decoder_binhex4.h"
#include "message/decoder_mime.h"
#include "message/decoder_quoted_printable.h"
#include "message/decoder_uue.h"

using namespace quillet;

namespace {

TIdBytes DecodePieces(TIdDecoder& ADecoder, const std::u16string& AText, size_t AChunk) {
  TIdMemoryStream out;
  ADecoder.DecodeBegin(out);
  for (size_t i = 0; i < AText.size(); i += AChunk)
    ADecoder.Decode(AText.substr(i, AChunk));
  ADecoder.DecodeEnd();
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = size_t(data[0] % 16) + 1;
  const std::u16string text(data + 1, data + size);

  // Padding decides per piece (an "=" ends the piece's data), so the split cannot matter
  // only for text without one.
  std::u16string unpadded = text;
  std::erase(unpadded, u'=');
  TIdDecoderMIMELineByLine whole, split, padded;
  if (DecodePieces(whole, unpadded, unpadded.size() + 1) != DecodePieces(split, unpadded, chunk)) {
    abort();
  }
  DecodePieces(padded, text, chunk);

  TIdDecoderMIME mime;
  TIdDecoderQuotedPrintable qp;
  TIdDecoderUUE uue;
  TIdDecoderXXE xxe;
  for (TIdDecoder* d : {static_cast<TIdDecoder*>(&mime), static_cast<TIdDecoder*>(&qp),
                        static_cast<TIdDecoder*>(&uue), static_cast<TIdDecoder*>(&xxe)}) {
    DecodePieces(*d, text, chunk);
  }
  try {
    TIdDecoderBinHex4 binhex;
    DecodePieces(binhex, text, text.size() + 1);
  } catch (const EIdMissingColon&) {
  }
  return 0;
}
