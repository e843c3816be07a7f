// The alphabets of the group decoders and their decode tables. The tables are built once,
// by InitTransferDecodeTables at start-up; every decoder copies its table when created.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillet::mime {

// Value of each byte in an alphabet, or 255 for a byte outside it. The table covers every
// byte: NUL and 128 to 255 are outside every alphabet.
using DecodeTable = std::array<uint8_t, 256>;

inline constexpr std::string_view kBase64CodingTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kBinHex4CodingTable =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// uuencode: the grave accent stands for 0 and "!" to "_" for 1 to 63; the space is given
// the grave accent's value after the table is built.
inline constexpr std::string_view kUueCodingTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXxeCodingTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Builds the four tables; later calls, from any thread, do nothing.
void InitTransferDecodeTables();

// The built tables (building them first should start-up not have done so).
const DecodeTable& Base64DecodeTable();
const DecodeTable& BinHex4DecodeTable();
const DecodeTable& UUEDecodeTable();
const DecodeTable& XXEDecodeTable();

}  // namespace quillet::mime
