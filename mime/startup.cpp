/*
 * Runs the registrations and table set-up that reading mail depends on, as one block behind a once
 * flag.
 */
#include "mime/startup.h"

#include <memory>
#include <mutex>

#include "mime/decode_tables.h"
#include "mime/header_coders.h"
#include "mime/mime_part_decoder.h"
#include "mime/part_decoder.h"
#include "mime/temp_files.h"
#include "mime/uue_part_decoder.h"

namespace quillet::mime {

void InitializeQuillet() {
  static std::once_flag once;
  // If a step throws, the flag stays unset and the next call repeats the list from its first
  // registration.
  std::call_once(once, [] {
    PartDecoderList::RegisterDecoder(u"MIME", std::make_unique<MimePartDecoderInfo>());
    PartDecoderList::RegisterDecoder(u"UUE", std::make_unique<UuePartDecoderInfo>());
    RegisterHeaderCoders();
    InitTransferDecodeTables();
    InitSystemTempFolder();
  });
}

}  // namespace quillet::mime
