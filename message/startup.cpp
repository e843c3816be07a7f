/*
 * Registers the part decoders, header coders and default I/O handler stack, then prepares the
 * decode tables and the temporary folder, once per process; concurrent callers wait until the
 * first has finished.
 */
#include "message/startup.h"

#include <memory>
#include <mutex>

#include "message/decode_tables.h"
#include "message/header_coders.h"
#include "message/message_decoder.h"
#include "message/message_decoder_mime.h"
#include "message/message_decoder_uue.h"
#include "message/temp_files.h"
#include "net/io_handler_socket.h"

namespace quillet {

void InitializeQuillet() {
  static std::once_flag once;
  // If a step throws, the flag stays unset and the next call runs the whole list again.
  std::call_once(once, [] {
    PartDecoderList::RegisterDecoder(u"MIME", std::make_unique<MimePartDecoderInfo>());
    PartDecoderList::RegisterDecoder(u"UUE", std::make_unique<UuePartDecoderInfo>());
    RegisterHeaderCoders();
    RegisterDefaultIOHandlerStack();
    InitTransferDecodeTables();
    InitSystemTempFolder();
  });
}

}  // namespace quillet
