#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mime/base64_decoder.h"
#include "mime/binhex4_decoder.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/quoted_printable_lines.h"
#include "mime/uu_decoder.h"
#include "tests/support/file_contents.h"
#include "tests/support/transfer_encoders.h"

namespace quillet::mime {

namespace {

std::string ReadFixture(const std::string& name) {
  std::optional<std::string> bytes =
      test::ReadFileIfAny(std::string(QUILLET_TEST_DATA) + "/mime/data/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

net::Bytes BytesOf(std::string_view s) {
  return net::Bytes(s.begin(), s.end());
}

// Lines without their CR LF or LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Starts the decoder on a memory stream, lets feed give it the pieces, ends it.
net::Bytes Run(Decoder& decoder, const std::function<void(Decoder&)>& feed) {
  net::MemoryStream out;
  decoder.DecodeBegin(out);
  feed(decoder);
  decoder.DecodeEnd();
  return out.Bytes();
}

net::Bytes RunPieces(Decoder& decoder, const std::vector<std::string>& pieces) {
  return Run(decoder, [&](Decoder& d) {
    for (const auto& p : pieces)
      d.Decode(p);
  });
}

// The callers' way with each encoding: base64 lines but the empty ones; quoted-printable
// lines each with CR LF; uuencode lines between "begin" and "end" except blank lines and
// the lone fill character; BinHex as the lines joined without separator, in one piece.
net::Bytes DecodeBase64Text(const std::string& text) {
  Base64LineDecoder d;
  return Run(d, [&](Decoder& dec) {
    for (const auto& l : Lines(text))
      if (!l.empty()) dec.Decode(std::string(l));
  });
}

net::Bytes DecodeQuotedPrintableText(const std::string& text) {
  QuotedPrintableDecoder d;
  return Run(d, [&](Decoder& dec) {
    for (const auto& l : Lines(text))
      dec.Decode(std::string(l + "\r\n"));
  });
}

net::Bytes Decode00EText(Decoder4To3& d, const std::string& text) {
  return Run(d, [&](Decoder& dec) {
    auto lines = Lines(text);
    for (size_t i = 1; i < lines.size() && lines[i] != "end"; ++i) {
      const std::string& l = lines[i];
      bool blank = l.find_first_not_of(" \t") == std::string::npos;
      if (!blank && l != std::string(1, char(d.FillChar()))) dec.Decode(std::string(l));
    }
  });
}

// BinHex's bytes, which are the sender's only when its check values agree.
net::Bytes DecodeBinHexText(const std::string& text) {
  std::string joined;
  for (const auto& l : Lines(text))
    joined += l;
  BinHex4Decoder d;
  net::Bytes bytes = RunPieces(d, {std::string(joined)});
  EXPECT_FALSE(d.Incomplete());
  return bytes;
}

}  // namespace

TEST(TransferDecoders, EveryEncodingOfTheFixtureGivesTheSameBytes) {
  const net::Bytes expected = BytesOf(ReadFixture("flight.bin"));
  ASSERT_EQ(expected.size(), 334u);
  UuDecoder uue;
  XxDecoder xxe;
  EXPECT_EQ(DecodeBase64Text(ReadFixture("flight.b64")), expected);
  EXPECT_EQ(DecodeQuotedPrintableText(ReadFixture("flight.qp")), expected);
  EXPECT_EQ(Decode00EText(uue, ReadFixture("flight.uue")), expected);
  EXPECT_EQ(Decode00EText(xxe, ReadFixture("flight.xxe")), expected);
  EXPECT_EQ(DecodeBinHexText(ReadFixture("flight.hqx")), expected);
}

TEST(TransferDecoders, Base64BytesDoNotDependOnWhereTheTextIsSplit) {
  const std::string text = ReadFixture("flight.b64");  // line breaks included
  const net::Bytes expected = BytesOf(ReadFixture("flight.bin"));
  for (size_t size = 1; size <= text.size(); ++size) {
    Base64LineDecoder d;
    std::vector<std::string> chunks;
    for (size_t i = 0; i < text.size(); i += size)
      chunks.push_back(text.substr(i, size));
    ASSERT_EQ(RunPieces(d, chunks), expected) << "chunk size " << size;
  }
  for (size_t at = 0; at <= text.size(); ++at) {
    Base64LineDecoder d;
    ASSERT_EQ(RunPieces(d, {text.substr(0, at), text.substr(at)}), expected) << "split " << at;
  }
}

TEST(TransferDecoders, Base64SkipsCharactersOutsideTheAlphabet) {
  // Blanks that mail software adds at line ends or stray bytes must not shift the groups.
  std::string noisy;
  for (const auto& l : Lines(ReadFixture("flight.b64")))
    noisy += l + " \t\r\n";
  EXPECT_EQ(DecodeBase64Text(noisy), BytesOf(ReadFixture("flight.bin")));

  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {{"QUJD"}, "ABC"},
      {{"QUI="}, "AB"},
      {{"QQ=="}, "A"},
      {{"QUJ"}, "AB"},  // an unpadded last group is padded at the end
      {{"QQ"}, "A"},
      {{"QQ=", "="}, "A"},  // padding split across pieces
      {{"QU JD", "RA=="}, "ABCD"},
      {{"Q*U-J.D"}, "ABC"},
      {{std::string("QU\0JD\xE9\xFF", 7)}, "ABC"},  // NUL, above 127
      {{"QUJDRA==\r\n", "\r\n"}, "ABCD"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Base64LineDecoder d;
    EXPECT_EQ(RunPieces(d, c.pieces), BytesOf(c.expected)) << (c.pieces.empty() ? "" : c.pieces[0]);
  }
}

// Clean text takes a faster way through the decoder (whole blocks of sixteen characters at
// once) than text fed a byte at a time; both ways must give the same bytes.
TEST(TransferDecoders, Base64BlocksDecodeLikeSingleBytesWhateverByteStandsAnywhere) {
  auto as_bytes = [](const std::string& piece) {
    Base64LineDecoder d;
    return mime::Run(d, [&](Decoder& dec) { dec.Decode(piece); });
  };
  auto as_text = [](const std::string& piece) {
    Base64LineDecoder d;
    return mime::Run(d, [&](Decoder& dec) {
      for (char c : piece)
        dec.Decode(std::string_view(&c, 1));
    });
  };
  // Three blocks of sixteen clean characters and a few more; every byte value replaces, and
  // is put before, each character in turn.
  const std::string clean = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdA==";
  ASSERT_EQ(as_bytes(clean), BytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst"));
  for (int b = 0; b < 256; ++b) {
    // Padding ends the data of the piece it stands in, so where the pieces end matters to it.
    if (b == '=') continue;
    for (size_t at = 0; at < 52; ++at) {
      std::string replaced = clean, inserted = clean;
      replaced[at] = char(b);
      inserted.insert(at, 1, char(b));
      ASSERT_EQ(as_bytes(replaced), as_text(replaced)) << "byte " << b << " replacing at " << at;
      ASSERT_EQ(as_bytes(inserted), as_text(inserted)) << "byte " << b << " put at " << at;
    }
  }
}

TEST(TransferDecoders, Base64BytesDoNotDependOnWhereTheLinesAreSplit) {
  const std::string text = ReadFixture("flight.b64");  // line breaks included
  const net::Bytes expected = BytesOf(ReadFixture("flight.bin"));
  for (size_t size = 1; size <= text.size(); ++size) {
    Base64LineDecoder d;
    const net::Bytes got = mime::Run(d, [&](Decoder& dec) {
      for (size_t i = 0; i < text.size(); i += size)
        dec.Decode(std::string_view(text).substr(i, size));
    });
    ASSERT_EQ(got, expected) << "chunk size " << size;
  }
}

// Encoders that strip the padding leave a last group of two or three characters, which
// holds one or two whole bytes; only a lone character holds none: the text was cut.
TEST(TransferDecoders, Base64WithoutPaddingIsWholeWhereverTheTextIsSplit) {
  const std::string flight = ReadFixture("flight.bin");
  ASSERT_EQ(flight.size() % 3, 1u);
  auto unpadded = [](std::string text) {
    std::erase(text, '=');
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
    bool incomplete;
  } cases[] = {
      {"two characters left", unpadded(test::Base64Lines(flight)), flight, false},
      {"three characters left", unpadded(test::Base64Lines(flight.substr(0, 332))),
       flight.substr(0, 332), false},
      {"a lone character left", test::Base64Lines(flight.substr(0, 333)) + "Q\r\n",
       flight.substr(0, 333), true},
      {"fill characters after a whole group", "QUJD=\r\n=\r\n", "ABC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const net::Bytes expected = BytesOf(c.expected);
    for (size_t at = 0; at <= c.text.size(); ++at) {
      Base64LineDecoder d;
      ASSERT_EQ(RunPieces(d, {std::string(c.text.substr(0, at)), std::string(c.text.substr(at))}),
                expected)
          << "split " << at;
      ASSERT_EQ(d.Incomplete(), c.incomplete) << "split " << at;
    }
    for (size_t size = 1; size <= c.text.size(); ++size) {
      Base64LineDecoder d;
      const net::Bytes got = mime::Run(d, [&](Decoder& dec) {
        for (size_t i = 0; i < c.text.size(); i += size)
          dec.Decode(std::string_view(c.text).substr(i, size));
      });
      ASSERT_EQ(got, expected) << "chunk size " << size;
      ASSERT_EQ(d.Incomplete(), c.incomplete) << "chunk size " << size;
    }
  }
}

TEST(TransferDecoders, Base64WholePieceIgnoresAnIncompleteLastGroup) {
  Base64Decoder d;
  EXPECT_EQ(RunPieces(d, {"QUJDRA"}), BytesOf("ABC"));
}

TEST(TransferDecoders, DecodeFromStreamTakesTheAskedCountAndNeedsADestination) {
  net::MemoryStream src;
  src.WriteBuffer(reinterpret_cast<const uint8_t*>("QUJDRA=="), 8);
  src.SetPosition(0);
  Base64Decoder d;
  d.Decode(src, 4);  // not started: the bytes are dropped
  EXPECT_EQ(src.Position(), 4);

  net::MemoryStream out;
  d.DecodeBegin(out);
  src.SetPosition(0);
  d.Decode(src, 4);
  EXPECT_EQ(out.Bytes(), BytesOf("ABC"));
  d.Decode(src, 100);  // more than remains: what remains
  EXPECT_EQ(out.Bytes(), BytesOf("ABCD"));
  d.DecodeEnd();
  d.Decode("QUJD");
  EXPECT_EQ(out.Bytes(), BytesOf("ABCD"));
}

TEST(TransferDecoders, UuencodeAndXxencodeLines) {
  UuDecoder uue;
  XxDecoder xxe;
  struct Case {
    Decoder4To3* decoder;
    std::string line;
    std::string expected;
  } cases[] = {
      {&uue, "#86)C", "abc"},
      {&uue, "#````", std::string(3, '\0')},
      {&uue, "#    ", std::string(3, '\0')},  // spaces stand for the grave accent
      {&uue, "`", ""},
      {&uue, "", ""},
      {&uue, "M86)C", "abc"},   // announces 45 bytes, holds three
      {&uue, "\"86)C", "ab"},   // holds three, announces two
      {&uue, "#86)C8", "abc"},  // an incomplete trailing group is ignored
      {&xxe, "1MK7X", "abc"},
      {&xxe, "+", ""},
      {&xxe, "0MK7X", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunPieces(*c.decoder, {std::string(c.line)}), BytesOf(c.expected)) << c.line;
  }

  // A whole uuencoded file whose zero characters were written as spaces.
  std::string spaced;
  for (const auto& l : Lines(ReadFixture("flight.uue"))) {
    std::string copy = l;
    if (copy != "`") std::replace(copy.begin(), copy.end(), '`', ' ');
    spaced += copy + "\r\n";
  }
  UuDecoder fresh;
  EXPECT_EQ(Decode00EText(fresh, spaced), BytesOf(ReadFixture("flight.bin")));
}

TEST(TransferDecoders, QuotedPrintableLines) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {{"a=3Db\r\n"}, "a=b\r\n"},
      {{"a=3db=e9\r\n"}, "a=b\xE9\r\n"},  // lower-case digits
      {{"soft=\r\n", "joined\r\n"}, "softjoined\r\n"},
      {{"soft=\n", "joined\n"}, "softjoined\n"},
      {{"trail \t \r\n"}, "trail\r\n"},
      {{"mixed \r \t\n"}, "mixed\r\n"},          // blanks among the line break go too
      {{"soft= \t\r\n", "x\r\n"}, "softx\r\n"},  // blanks after "=" go first
      {{"x=G1\r\n"}, "xG1\r\n"},                 // "=" before a non-digit vanishes
      {{"x=4\r\n"}, "x\x04\r\n"},                // one digit before the line break
      {{"x=4G\r\n"}, "x\x04G\r\n"},
      {{"a=20\r\n"}, "a \r\n"},
      {{"a=20b\r\n"}, "a b\r\n"},
      {{"a=20\n"}, "a \r\n"},  // an encoded space before the break keeps a CR LF
      {{"end="}, "end"},
      {{"=41=42"}, "AB"},
      {{"no break"}, "no break"},
      {{"\r\n"}, "\r\n"},
  };
  for (const auto& c : cases) {
    QuotedPrintableDecoder d;
    std::vector<std::string> pieces;
    for (const auto& l : c.lines)
      pieces.push_back(std::string(l));
    EXPECT_EQ(RunPieces(d, pieces), BytesOf(c.expected)) << c.lines[0];
  }
}

// A line longer than the connection's limit reaches the decoder in pieces; cut anywhere,
// inside an escape, among blanks that end the line or between a soft line break's "=" and
// the blanks after it, it decodes as it would whole. The line break before a boundary is
// the boundary's.
TEST(TransferDecoders, QuotedPrintableLinesDecodeAlikeWhereverALineIsCut) {
  struct Case {
    std::vector<std::string> lines;  // without their line breaks
    std::string expected;            // then the data ended at a boundary
  } cases[] = {
      {{"a=3Db=e9=0D=0A", "next"}, "a=b\xE9\r\n\r\nnext"},
      {{"trail \t ", "x"}, "trail\r\nx"},
      {{"in  the middle"}, "in  the middle"},
      {{"soft=", "joined"}, "softjoined"},
      {{"soft= \t", "joined"}, "softjoined"},
      {{"a =  ", "b"}, "a b"},
      {{"a =41 b", "c"}, "a A b\r\nc"},
      {{"x = =41"}, "x  A"},
      {{"a=20", "b"}, "a \r\nb"},
      {{"x=4G=41=42="}, "x\x04GAB"},
      {{"x=4 ", "y"}, "x\x04\r\ny"},
      {{std::string(1500, ' ') + "end", std::string(1500, ' ')},
       std::string(1500, ' ') + "end\r\n"},
  };
  const auto decode = [](const std::vector<std::vector<std::string>>& pieces, bool at_boundary) {
    QuotedPrintableDecoder d;
    return mime::Run(d, [&](Decoder& dec) {
      QuotedPrintableLines lines(dec);
      for (const std::vector<std::string>& line : pieces) {
        for (size_t i = 0; i < line.size(); ++i)
          lines.Piece(line[i], i == 0, i + 1 < line.size());
      }
      lines.End(at_boundary);
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    // Every line cut once at every place (at 0 it comes whole), the others whole.
    for (size_t line = 0; line < c.lines.size(); ++line) {
      for (size_t at = 0; at < c.lines[line].size(); ++at) {
        std::vector<std::vector<std::string>> pieces;
        for (size_t i = 0; i < c.lines.size(); ++i) {
          const std::string& text = c.lines[i];
          if (i == line && at > 0) {
            pieces.push_back({text.substr(0, at), text.substr(at)});
          } else {
            pieces.push_back({text});
          }
        }
        ASSERT_EQ(decode(pieces, true), BytesOf(c.expected)) << "line " << line << " cut at " << at;
      }
    }
    // Every line in pieces of one byte.
    std::vector<std::vector<std::string>> bytes;
    for (const std::string& text : c.lines) {
      bytes.emplace_back();
      for (char b : text)
        bytes.back().emplace_back(1, b);
    }
    EXPECT_EQ(decode(bytes, true), BytesOf(c.expected));
  }
  // Without a boundary the last line keeps its break.
  EXPECT_EQ(decode({{"la", "st"}}, false), BytesOf("last\r\n"));
}

namespace {

// The bytes in BinHex characters between colons, as the reader hands them over.
std::string BinHexText(std::string_view bytes) {
  return std::string(test::BinHex(bytes));
}

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The bytes with every run marker in them written as a literal marker (0x90 0x00).
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    out += c == '\x90' ? std::string("\x90\0", 2) : std::string(1, c);
  return out;
}

// The CRC of a section, run-length coded as it must be in a stream.
std::string Crc(std::string_view section) {
  return Escaped(test::BinHexCrc(section));
}

std::string WithCrc(std::string_view section) {
  return Escaped(section) + Crc(section);
}

// The header of a file named "fl" with the given fork lengths, followed by its CRC.
std::string BinHexHeader(uint32_t data_length, uint32_t resource_length) {
  std::string header =
      "\x02"
      "fl";
  header += '\0';
  header += "TEXT????";
  header += std::string(2, '\0') + Be32(data_length) + Be32(resource_length);
  return WithCrc(header);
}

struct BinHexDecoded {
  net::Bytes bytes;
  bool incomplete;
  bool damaged;
};

BinHexDecoded DecodeBinHex(const std::string& text) {
  BinHex4Decoder d;
  net::Bytes bytes = RunPieces(d, {text});
  return {bytes, d.Incomplete(), d.Damaged()};
}

}  // namespace

TEST(TransferDecoders, BinHexForksRunsAndDamage) {
  using namespace std::string_literals;
  // The check value of CRC-16/XMODEM for these digits, as published for it.
  ASSERT_EQ(test::BinHexCrc("123456789"), "\x31\xC3"s);
  const std::string no_resource = Crc("");
  struct Case {
    const char* what;
    std::string stream;  // still run-length coded
    std::string expected;
    bool incomplete;
    bool damaged = false;  // whole, but a CRC does not match
  } cases[] = {
      {"data fork", BinHexHeader(5, 0) + WithCrc("hello") + no_resource, "hello", false},
      {"run", BinHexHeader(4, 0) + "A\x90\x03" + "B" + Crc("AAAB") + no_resource, "AAAB", false},
      {"literal marker then a run of it",
       BinHexHeader(3, 0) + "\x90\x00\x90\x03"s + Crc("\x90\x90\x90") + no_resource, "\x90\x90\x90",
       false},
      {"count one adds nothing", BinHexHeader(2, 0) + "A\x90\x01" + "B" + Crc("AB") + no_resource,
       "AB", false},
      {"empty data fork: resource fork", BinHexHeader(0, 3) + no_resource + WithCrc("xyz"), "xyz",
       false},
      {"both forks: the data fork", BinHexHeader(5, 3) + WithCrc("hello") + WithCrc("xyz"), "hello",
       false},
      {"marker before the header is dropped",
       "\x90\x05"s + BinHexHeader(5, 0) + WithCrc("hello") + no_resource, "hello", false},
      // Damaged: what is there is written, and the decoder says it is not whole.
      {"data fork CRC wrong", BinHexHeader(5, 0) + "hellp" + Crc("hello") + no_resource, "hellp",
       true, true},
      {"header CRC wrong",
       "\x02"
       "fL"s +
           BinHexHeader(5, 0).substr(3) + WithCrc("hello") + no_resource,
       "hello", true, true},
      {"resource fork CRC wrong", BinHexHeader(5, 3) + WithCrc("hello") + "xyz" + Crc("xyw"),
       "hello", true, true},
      // (Six bytes of data, so that the zero bytes padding the last group cannot stand in
      // for the resource fork's CRC of two zero bytes.)
      {"ends before the resource fork's CRC", BinHexHeader(6, 0) + WithCrc("hello!"), "hello!",
       true},
      // Lengths past the decoded bytes: only what is there.
      {"data fork cut short", BinHexHeader(1000, 0) + "short!", "short!", true},
      {"resource fork cut short", BinHexHeader(0, 50) + no_resource + "xyz", "xyz", true},
      {"marker at the end", BinHexHeader(5, 0) + "AB\x90", "AB", true},
      {"header cut in its data length", BinHexHeader(5, 0).substr(0, 15), "", true},
      {"header only", BinHexHeader(5, 0), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BinHexDecoded got = DecodeBinHex(BinHexText(c.stream));
    EXPECT_EQ(got.bytes, BytesOf(c.expected));
    EXPECT_EQ(got.incomplete, c.incomplete);
    EXPECT_EQ(got.damaged, c.damaged);
  }

  // Text around the colons and line breaks inside are ignored.
  std::string wrapped = BinHexText(BinHexHeader(5, 0) + WithCrc("hello") + no_resource);
  wrapped.insert(10, "\r\n");
  const BinHexDecoded got =
      DecodeBinHex("(This file must be converted with BinHex 4.0)\r\n" + wrapped + "x:y");
  EXPECT_EQ(got.bytes, BytesOf("hello"));
  EXPECT_FALSE(got.incomplete);
  EXPECT_TRUE(DecodeBinHex("::").incomplete);
  EXPECT_EQ(DecodeBinHex("::").bytes, net::Bytes{});
}

// The text cut after any character, or any one byte of the stream changed, leaves a BinHex
// file that must not pass for whole.
TEST(TransferDecoders, BinHexCutOrChangedAnywhereIsIncomplete) {
  // No run marker in it, so that every byte stands where it is.
  const std::string stream =
      BinHexHeader(9, 4) + WithCrc("flight 01") + WithCrc(std::string("r\0s\xff", 4));
  ASSERT_EQ(stream.find('\x90'), std::string::npos);
  const std::string text = test::BinHex(stream);  // ":" characters ":"
  const std::string characters = text.substr(1, text.size() - 2);
  for (size_t cut = 0; cut <= characters.size(); ++cut) {
    const bool whole = cut / 4 * 3 >= stream.size();
    EXPECT_EQ(DecodeBinHex(std::string(":" + characters.substr(0, cut) + ":")).incomplete, !whole)
        << "cut after " << cut;
  }
  for (size_t at = 0; at < stream.size(); ++at) {
    std::string changed = stream;
    changed[at] = char(changed[at] ^ (uint8_t(changed[at] ^ 1) == 0x90 ? 2 : 1));
    EXPECT_TRUE(DecodeBinHex(BinHexText(changed)).incomplete) << "byte " << at;
  }
}

TEST(TransferDecoders, BinHexWithoutColonsFails) {
  struct Case {
    std::string text;
    std::u16string message;
  } cases[] = {
      {"no colon at all", u"Block passed to BinHex4Decoder.Decode is missing a starting colon :"},
      {"", u"Block passed to BinHex4Decoder.Decode is missing a starting colon :"},
      {"prefix:!!!!", u"Block passed to BinHex4Decoder.Decode is missing a terminating colon :"},
  };
  for (const auto& c : cases) {
    BinHex4Decoder d;
    net::MemoryStream out;
    d.DecodeBegin(out);
    try {
      d.Decode(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const MissingColonError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(TransferDecoders, DecodeTablesAreBuiltOnceAndMatchTheAlphabets) {
  InitTransferDecodeTables();
  InitTransferDecodeTables();
  EXPECT_EQ(Base64DecodeTable()['A'], 0);
  EXPECT_EQ(Base64DecodeTable()['/'], 63);
  EXPECT_EQ(Base64DecodeTable()['='], 255);
  EXPECT_EQ(UUEDecodeTable()[' '], 0);
  EXPECT_EQ(UUEDecodeTable()['`'], 0);
  EXPECT_EQ(UUEDecodeTable()['_'], 63);
  EXPECT_EQ(XXEDecodeTable()['z'], 63);
  EXPECT_EQ(BinHex4DecodeTable()['7'], 255);  // the BinHex alphabet skips 7, O, W, g, n, o
  EXPECT_EQ(BinHex4DecodeTable()['r'], 63);
  EXPECT_EQ(Base64DecodeTable()[0xC1], 255);
}

}  // namespace quillet::mime
