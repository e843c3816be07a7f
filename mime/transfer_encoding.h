// The Content-Transfer-Encoding of a message or a part, parsed once into the distinctions
// the reader makes: which byte decoder runs, and whether the
// value leaves the bytes as they are.
#pragma once

#include <string_view>

namespace quillet::mime {

enum class TransferEncoding {
  kNone,             // no value, or only blanks
  k7Bit,             // "7bit"
  k8Bit,             // "8bit" or "binary": the reader treats the two alike
  kBase64,           // "base64"
  kQuotedPrintable,  // "quoted-printable"
  kBinHex,           // "binhex40"
  kUuencode,         // "x-uuencode", "uuencode", "x-uue": a "begin" block (UUE or XXE)
  kOther,            // any other name: read in the 8-bit way and stored undecoded
};

// Case is ignored, and so are the blanks and control characters that some mailers leave
// around the value ("base64 "), which would otherwise store the part still encoded.
TransferEncoding ParseTransferEncoding(std::u16string_view value);

// Nothing to decode: no value, "7bit", "8bit" or "binary".
bool IsIdentity(TransferEncoding encoding);

// "base64" and "quoted-printable" encode the whole text, so a message body in them is
// decoded as one part whatever its lines look like.
bool EncodesWholeBody(TransferEncoding encoding);

// A multipart body is split at its boundaries, never decoded: an encoding other than an
// identity one means nothing on it and is dropped.
bool IsIgnoredOnMultipart(std::u16string_view content_type, TransferEncoding encoding);

}  // namespace quillet::mime
