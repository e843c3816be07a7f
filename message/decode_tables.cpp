/*
 * Holds the reverse lookup tables of the four transfer codings and hands out const references to
 * them. Each accessor goes through Tables, which makes sure the build has run exactly once, so
 * accessors may be called in any order and from several threads. Calling InitTransferDecodeTables
 * directly just does that work early.
 */
#include "message/decode_tables.h"

#include <mutex>

#include "message/decoder.h"

namespace quillet {

namespace {

struct TDecodeTables {
  TIdDecodeTable Base64, BinHex4, UUE, XXE;
};

TDecodeTables GTables;
std::once_flag GTablesBuilt;

void BuildTables() {
  TIdDecoder4to3::ConstructDecodeTable(Base64CodingTable, GTables.Base64);
  TIdDecoder4to3::ConstructDecodeTable(BinHex4CodingTable, GTables.BinHex4);
  // The entry for the space must be set after this call, which first fills the whole table with
  // 255.
  TIdDecoder4to3::ConstructDecodeTable(UUECodingTable, GTables.UUE);
  // Senders that strip trailing grave accents or use old uuencode write spaces for zero.
  GTables.UUE[' '] = GTables.UUE['`'];
  TIdDecoder4to3::ConstructDecodeTable(XXECodingTable, GTables.XXE);
}

const TDecodeTables& Tables() {
  InitTransferDecodeTables();
  return GTables;
}

}  // namespace

void InitTransferDecodeTables() {
  std::call_once(GTablesBuilt, BuildTables);
}

const TIdDecodeTable& Base64DecodeTable() {
  return Tables().Base64;
}
const TIdDecodeTable& BinHex4DecodeTable() {
  return Tables().BinHex4;
}
const TIdDecodeTable& UUEDecodeTable() {
  return Tables().UUE;
}
const TIdDecodeTable& XXEDecodeTable() {
  return Tables().XXE;
}

}  // namespace quillet
