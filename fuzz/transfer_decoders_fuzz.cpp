// Feeds arbitrary text to every transfer decoder. Beyond the sanitizers' checks (BinHex
// headers that point anywhere must never be read past), base64 without padding must give
// the same bytes however the text is split into pieces, and so must quoted-printable lines
// however each line is cut.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/base64_decoder.h"
#include "mime/binhex4_decoder.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/quoted_printable_lines.h"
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

// The text's lines (split at CR and LF, as the reader splits them) through
// QuotedPrintableLines, each line in pieces of chunk bytes.
net::Bytes DecodeQuotedPrintableLines(std::string_view text, size_t chunk) {
  mime::QuotedPrintableDecoder decoder;
  net::MemoryStream out;
  decoder.DecodeBegin(out);
  mime::QuotedPrintableLines lines(decoder);
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = text.substr(start, end - start);
    size_t at = 0;
    do {
      const std::string_view piece = line.substr(at, chunk);
      at += piece.size();
      lines.Piece(piece, at == piece.size(), at < line.size());
    } while (at < line.size());
    if (end == text.size()) break;
    start = end + 1;
  }
  lines.End(text.size() % 2 == 0);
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
  if (DecodeQuotedPrintableLines(text, text.size() + 1) != DecodeQuotedPrintableLines(text, chunk))
    abort();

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
