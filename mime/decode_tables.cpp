/*
 * Builds the four decode tables once per process and hands out references to them. Each accessor
 * runs the std::call_once initializer first, so early or concurrent callers get finished tables,
 * which do not change afterwards.
 */
#include "mime/decode_tables.h"

#include <mutex>

#include "mime/decoder.h"

namespace quillet::mime {

namespace {

struct DecodeTables {
  DecodeTable base64, binhex4, uue, xxe;
};

DecodeTables g_tables;
std::once_flag g_tables_built;

void BuildTables() {
  Decoder4To3::ConstructDecodeTable(kBase64CodingTable, g_tables.base64);
  Decoder4To3::ConstructDecodeTable(kBinHex4CodingTable, g_tables.binhex4);
  // Construction resets all entries to 255, so the space can be set only after it.
  Decoder4To3::ConstructDecodeTable(kUueCodingTable, g_tables.uue);
  // Senders that strip trailing grave accents or use old uuencode write spaces for zero.
  g_tables.uue[' '] = g_tables.uue['`'];
  Decoder4To3::ConstructDecodeTable(kXxeCodingTable, g_tables.xxe);
}

const DecodeTables& Tables() {
  InitTransferDecodeTables();
  return g_tables;
}

}  // namespace

void InitTransferDecodeTables() {
  std::call_once(g_tables_built, BuildTables);
}

const DecodeTable& Base64DecodeTable() {
  return Tables().base64;
}
const DecodeTable& BinHex4DecodeTable() {
  return Tables().binhex4;
}
const DecodeTable& UUEDecodeTable() {
  return Tables().uue;
}
const DecodeTable& XXEDecodeTable() {
  return Tables().xxe;
}

}  // namespace quillet::mime
