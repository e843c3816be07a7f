// Encoders for test messages: base64, uuencode and BinHex text made from bytes, so that a
// test states the bytes it expects and builds the encoded form from them. Header-only and
// free of GoogleTest, so that benchmarks can build their mail with it too.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::test {

// The bytes in base64 as one piece, without line breaks. OpenSSL encodes, so that a fixture
// never shares a slip with the decoder under test.
inline std::string Base64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

// The bytes in base64 lines of line_length characters (a multiple of 4; the last line may
// be shorter), each followed by CR LF, as a mail program writes a base64 body. No bytes, no
// lines.
inline std::string Base64Lines(std::string_view bytes, size_t line_length = 76) {
  const size_t bytes_per_line = line_length / 4 * 3;
  std::string out;
  out.reserve(bytes.size() / bytes_per_line * (line_length + 2) + line_length + 2);
  for (size_t at = 0; at < bytes.size(); at += bytes_per_line) {
    out += Base64(bytes.substr(at, bytes_per_line));
    out += "\r\n";
  }
  return out;
}

inline std::string Base64Lines(const std::vector<uint8_t>& bytes, size_t line_length = 76) {
  return Base64Lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     line_length);
}

// The lines of a uuencoded file that follow its "begin" line: 45 bytes a line, the zero
// digit written as a grave accent, then the empty "`" line and "end", each with CR LF.
inline std::string UuEncode(std::string_view bytes) {
  auto digit = [](uint32_t v) { return char(v ? v + 32 : '`'); };
  std::string out;
  for (size_t line = 0; line < bytes.size(); line += 45) {
    const std::string_view chunk = bytes.substr(line, 45);
    out += digit(uint32_t(chunk.size()));
    for (size_t i = 0; i < chunk.size(); i += 3) {
      uint32_t n = uint32_t(uint8_t(chunk[i])) << 16;
      if (i + 1 < chunk.size()) n |= uint32_t(uint8_t(chunk[i + 1])) << 8;
      if (i + 2 < chunk.size()) n |= uint8_t(chunk[i + 2]);
      for (int shift : {18, 12, 6, 0})
        out += digit(n >> shift & 63);
    }
    out += "\r\n";
  }
  return out + "`\r\nend\r\n";
}

// The bytes (a BinHex stream, still run-length coded) in BinHex characters between colons,
// in one piece; a short last group is padded with zero bytes.
inline std::string BinHex(std::string_view bytes) {
  static constexpr std::string_view kDigits =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string padded(bytes);
  while (padded.size() % 3 != 0)
    padded.push_back('\0');
  std::string text = ":";
  for (size_t i = 0; i < padded.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(padded[i])) << 16 | uint32_t(uint8_t(padded[i + 1])) << 8 |
                       uint8_t(padded[i + 2]);
    for (int shift : {18, 12, 6, 0})
      text += kDigits[(v >> shift) & 63];
  }
  return text + ":";
}

// The BinHex check value of the bytes (CRC-16/XMODEM), most significant byte first. Worked
// out bit by bit the way the BinHex 4.0 definition does: the bytes, then two zero bytes,
// shifted through the register; unlike the table a decoder would use.
inline std::string BinHexCrc(std::string_view bytes) {
  uint32_t crc = 0;
  auto shift_in = [&crc](uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool carry = (crc & 0x8000) != 0;
      crc = ((crc << 1) | ((byte >> bit) & 1)) & 0xFFFF;
      if (carry) crc ^= 0x1021;
    }
  };
  for (char c : bytes)
    shift_in(uint8_t(c));
  shift_in(0);
  shift_in(0);
  return {char(crc >> 8), char(crc & 0xFF)};
}

}  // namespace quillet::test
