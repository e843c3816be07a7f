/*
 * Provides what the part decoders share: line input from a source stream, and a registry that
 * finds the decoder for a line. A line comes either from a live connection, through its I/O
 * handler, or byte by byte from another kind of stream; ReadLnRFC adds the end-of-message test and
 * dot removal on top. Decoder kinds are registered by name in one program-wide list, which must be
 * filled before CheckForStart can recognize anything.
 */
#include "message/message_decoder.h"

#include <algorithm>

#include "message/tcp_stream.h"
#include "net/io_handler.h"

namespace quillet {

std::u16string NameValueOf(const TIdStrings& ALines, std::u16string_view AName) {
  for (const auto& line : ALines) {
    // Only the first "=" splits the line, so "Content-Type=text/plain; charset=utf-8" yields
    // "text/plain; charset=utf-8". The first matching line wins, and a missing name gives the same
    // empty result as an empty value.
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    if (SameTextIgnoringCase(std::u16string_view(line).substr(0, eq), AName)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

TIdMessageDecoder::TIdMessageDecoder(TIdMessage* AOwner) : FOwner(AOwner) {}

TIdMessageDecoder::~TIdMessageDecoder() {
  if (FFreeSourceStream) delete FSourceStream;
}

void TIdMessageDecoder::SetSourceStream(TIdStream* AValue) {
  if (AValue == FSourceStream) return;
  // The ownership flag is not changed here, so it applies to the new stream just as it did to the
  // old one.
  if (FFreeSourceStream) delete FSourceStream;
  FSourceStream = AValue;
}

void TIdMessageDecoder::AdoptSourceStream(std::unique_ptr<TIdStream> AValue) {
  // The old stream is let go under the old flag. Setting the flag first would delete a stream this
  // decoder does not own.
  SetSourceStream(nullptr);
  FFreeSourceStream = true;
  FSourceStream = AValue.release();
}

std::u16string TIdMessageDecoder::ReadLn(std::u16string_view ATerminator,
                                         const IIdTextEncoding& AByteEncoding) {
  if (ATerminator.empty()) ATerminator = u"\n";
  // A connection has its own line reader with a timeout; other streams are read by
  // ReadLnFromStream.
  if (auto* tcp = dynamic_cast<TIdTCPStream*>(FSourceStream)) {
    TIdIOHandler& io = tcp->Connection();
    std::u16string line = io.ReadLn(ATerminator, IdTimeoutDefault, -1, AByteEncoding);
    // A silent server must end the part with an error, not with endless empty lines.
    if (io.ReadLnTimedout()) throw EIdReadTimeout(u"Read timed out.");
    return line;
  }
  if (FSourceStream == nullptr) throw EIdException(u"No source stream to read from");
  return ReadLnFromStream(ATerminator, AByteEncoding);
}

std::u16string TIdMessageDecoder::ReadLnFromStream(std::u16string_view ATerminator,
                                                   const IIdTextEncoding& AByteEncoding) {
  const IIdTextEncoding encoding = ResolveEncoding(AByteEncoding);
  // The terminator is matched as bytes and the line is decoded only when complete, so a multi-byte
  // character is not decoded in pieces.
  const TIdBytes terminator = EncodeText(ATerminator, encoding);
  TIdBytes line;
  uint8_t b = 0;
  bool any = false;
  while (FSourceStream->Read(&b, 1) == 1) {
    any = true;
    line.push_back(b);
    if (line.size() >= terminator.size() &&
        std::equal(terminator.begin(), terminator.end(), line.end() - long(terminator.size()))) {
      // For the bytes "ab", CR, LF the match comes at the LF: four bytes shrink to three, then the
      // CR goes, leaving "ab".
      line.resize(line.size() - terminator.size());
      // As on the connection: a CR before a terminating LF is not part of the line.
      if (ATerminator == u"\n" && !line.empty() && line.back() == '\r') line.pop_back();
      return DecodeText(line, encoding);
    }
  }
  // A last line without a terminator is still returned. Only a call that finds no byte at all
  // raises, which keeps callers from looping on empty lines at the stream's end.
  if (!any) throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
  return DecodeText(line, encoding);
}

std::u16string TIdMessageDecoder::ReadLnRFC(bool& VMsgEnd, const IIdTextEncoding& AByteEncoding) {
  return ReadLnRFC(VMsgEnd, u"\n", u".", AByteEncoding);
}

std::u16string TIdMessageDecoder::ReadLnRFC(bool& VMsgEnd, std::u16string_view ALineTerminator,
                                            std::u16string_view ADelim,
                                            const IIdTextEncoding& AByteEncoding) {
  std::u16string line = ReadLn(ALineTerminator, AByteEncoding);
  // The delimiter is compared before the extra dot is removed. A content line "." arrives as "..",
  // and in the other order it would be taken for the end; "..a" becomes ".a".
  VMsgEnd = line == ADelim;
  if (!VMsgEnd && line.starts_with(u"..")) line.erase(0, 1);
  return line;
}

void TIdMessageDecoderList::Add(std::u16string_view AName,
                                std::unique_ptr<TIdMessageDecoderInfo> AInfo) {
  FItems.emplace_back(std::u16string(AName), std::move(AInfo));
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderList::Check(TIdMessage& ASender,
                                                                std::u16string_view ALine) const {
  // The checks run in registration order and the first decoder returned wins, so a broad check
  // registered early hides later ones.
  for (const auto& item : FItems) {
    if (auto decoder = item.second->CheckForStart(ASender, ALine)) return decoder;
  }
  return nullptr;
}

TIdMessageDecoderInfo& TIdMessageDecoderList::Find(std::u16string_view AName) const {
  for (const auto& item : FItems) {
    if (SameTextIgnoringCase(item.first, AName)) return *item.second;
  }
  throw EIdException(u"Message decoder not found: " + std::u16string(AName));
}

namespace {

// Made at the first registration and freed, with every start check, at program end.
std::unique_ptr<TIdMessageDecoderList>& ProcessList() {
  // A static inside the function is built on first use, so registrations made during program
  // start-up do not depend on initialization order.
  static std::unique_ptr<TIdMessageDecoderList> list;
  return list;
}

}  // namespace

void TIdMessageDecoderList::RegisterDecoder(
    std::u16string_view AMessageCoderName,
    std::unique_ptr<TIdMessageDecoderInfo> AMessageCoderInfo) {
  auto& list = ProcessList();
  if (!list) list = std::make_unique<TIdMessageDecoderList>();
  list->Add(AMessageCoderName, std::move(AMessageCoderInfo));
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderList::CheckForStart(TIdMessage& ASender,
                                                                        std::u16string_view ALine) {
  const auto& list = ProcessList();
  // Without any registration no line starts a part, and the caller keeps it as body text.
  return list ? list->Check(ASender, ALine) : nullptr;
}

TIdMessageDecoderInfo& TIdMessageDecoderList::ByName(std::u16string_view AName) {
  // Stands in for a list not yet made, so that a lookup then raises the same "not found" error as
  // an unknown name.
  static const TIdMessageDecoderList empty;
  const auto& list = ProcessList();
  return (list ? *list : empty).Find(AName);
}

}  // namespace quillet
