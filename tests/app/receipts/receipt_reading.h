// A receipt read back as a mail program reads it: its header lines in a header list (which
// unfolds them), its subject and names with their encoded words decoded, its body decoded
// from quoted-printable by the project's own decoder.
#pragma once

#include <string>

#include "mime/encoded_words.h"
#include "mime/header_list.h"
#include "mime/quoted_printable_decoder.h"
#include "net/stream.h"
#include "net/text_encoding.h"

namespace quillet::test {

struct ReadReceipt {
  mime::HeaderList headers{mime::HeaderQuotingType::kRfc822};
  std::string text;  // the body, decoded (UTF-8)

  explicit ReadReceipt(const std::string& data) {
    const size_t end = data.find("\r\n\r\n");
    size_t start = 0;
    while (start < end) {
      const size_t line_end = data.find("\r\n", start);
      headers.Add(net::FromUtf8(data.substr(start, line_end - start)));
      start = line_end + 2;
    }
    net::MemoryStream decoded;
    mime::QuotedPrintableDecoder decoder;
    decoder.DecodeBegin(decoded);
    for (size_t line = end + 4; line < data.size();) {
      const size_t next = std::min(data.find("\r\n", line), data.size());
      const std::string piece = data.substr(line, next + 2 - line);
      net::MemoryStream source;
      source.WriteBuffer(piece.data(), piece.size());
      source.SetPosition(0);
      decoder.Decode(source);
      line = next + 2;
    }
    decoder.DecodeEnd();
    text.assign(decoded.Bytes().begin(), decoded.Bytes().end());
  }

  std::string Value(std::u16string_view name) const { return net::ToUtf8(headers.Values(name)); }
  std::string Decoded(std::u16string_view name) const {
    return net::ToUtf8(mime::DecodeEncodedWords(headers.Values(name)));
  }
};

}  // namespace quillet::test
