/*
 * Turns the header's text into an enum value once, so that the other functions here decide from
 * that value how a body is treated, without comparing names again.
 */
#include "mime/transfer_encoding.h"

#include <string>

#include "mime/header_values.h"
#include "net/string_helpers.h"

namespace quillet::mime {

TransferEncoding ParseTransferEncoding(std::u16string_view value) {
  // ASCII folding only: the names are ASCII, and a look-alike letter must not match.
  const std::u16string name = net::LowerAscii(net::TrimBlanks(value));
  if (name.empty()) return TransferEncoding::kNone;
  if (name == u"7bit") return TransferEncoding::k7Bit;
  if (name == u"8bit" || name == u"binary") return TransferEncoding::k8Bit;
  if (name == u"base64") return TransferEncoding::kBase64;
  if (name == u"quoted-printable") return TransferEncoding::kQuotedPrintable;
  if (name == u"binhex40") return TransferEncoding::kBinHex;
  // Never registered, but Eudora and others send these names.
  if (name == u"x-uuencode" || name == u"uuencode" || name == u"x-uue")
    return TransferEncoding::kUuencode;
  // An unknown name stays distinct from kNone, so IsIdentity is false for it and a multipart drops
  // it like base64.
  return TransferEncoding::kOther;
}

bool IsIdentity(TransferEncoding encoding) {
  return encoding == TransferEncoding::kNone || encoding == TransferEncoding::k7Bit ||
         encoding == TransferEncoding::k8Bit;
}

bool EncodesWholeBody(TransferEncoding encoding) {
  // kUuencode is left out: its data is only the block between a "begin" and an "end" line.
  return encoding == TransferEncoding::kBase64 || encoding == TransferEncoding::kQuotedPrintable;
}

bool IsIgnoredOnMultipart(std::u16string_view content_type, TransferEncoding encoding) {
  // For "multipart/mixed", base64 gives true and 7bit false; identity values skip the media type
  // test.
  return !IsIdentity(encoding) && HasMediaType(content_type, u"multipart");
}

}  // namespace quillet::mime
