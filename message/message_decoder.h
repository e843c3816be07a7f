// The framework of part decoders: a message body is split into parts by decoders that each
// read one part (its header, if any, and its body) from the connection and hand over to
// the decoder of the next part. Start checks, asked in registration order, recognise the
// body line on which a part begins.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/stream.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet {

class TIdMessage;

// What a part decoder found: text, an attachment, nothing to keep, or the message's end
// while the part's header was being read.
enum TIdMessageCoderPartType { mcptText, mcptAttachment, mcptIgnore, mcptEOF };

// The value of the first "name=value" line whose name (the text before its first "=")
// equals AName without regard to case; empty when there is none. Lines without "=" have
// no name.
std::u16string NameValueOf(const TIdStrings& ALines, std::u16string_view AName);

class TIdMessageDecoder {
 public:
  // AOwner is the message being read; it may be none.
  explicit TIdMessageDecoder(TIdMessage* AOwner);
  virtual ~TIdMessageDecoder();
  TIdMessageDecoder(const TIdMessageDecoder&) = delete;
  TIdMessageDecoder& operator=(const TIdMessageDecoder&) = delete;

  // Reads the part's body, writes the decoded bytes to ADestStream and returns the decoder
  // of the next part, or none. VMsgEnd tells whether the message's end was reached.
  virtual std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream& ADestStream, bool& VMsgEnd) = 0;
  // Reads the part's header and sets PartType; the base reads nothing.
  virtual void ReadHeader() {}

  // One line up to ATerminator (empty: line feed) in AByteEncoding (none: the connection's
  // default). Over a connection stream this is the connection's ReadLn with the default
  // time-out and line length limit, and raises what it raises. Over any other stream the
  // line is read from the stream's position; EIdConnClosedGracefully is raised when the
  // stream is already at its end, so that a reader cannot wait for a "." for ever.
  std::u16string ReadLn(std::u16string_view ATerminator = u"\n",
                        const IIdTextEncoding& AByteEncoding = nullptr);
  // ReadLnRFC with terminator LF and delimiter ".".
  std::u16string ReadLnRFC(bool& VMsgEnd, const IIdTextEncoding& AByteEncoding = nullptr);
  // A line of dot-stuffed data: the delimiter line sets VMsgEnd and comes back unchanged;
  // any other line that begins with ".." loses its first character.
  std::u16string ReadLnRFC(bool& VMsgEnd, std::u16string_view ALineTerminator,
                           std::u16string_view ADelim,
                           const IIdTextEncoding& AByteEncoding = nullptr);

  TIdMessage* Owner() const { return FOwner; }

  const std::u16string& Filename() const { return FFilename; }
  void SetFilename(std::u16string AValue) { FFilename = std::move(AValue); }
  // Whether the decoder frees SourceStream with itself; true from creation.
  bool FreeSourceStream() const { return FFreeSourceStream; }
  void SetFreeSourceStream(bool AValue) { FFreeSourceStream = AValue; }
  // The part's own header lines as name=value.
  TIdStrings& Headers() { return FHeaders; }
  const TIdStrings& Headers() const { return FHeaders; }
  TIdMessageCoderPartType PartType() const { return FPartType; }
  void SetPartType(TIdMessageCoderPartType AValue) { FPartType = AValue; }
  TIdStream* SourceStream() const { return FSourceStream; }
  // Assigns the stream the lines come from. While FreeSourceStream is set the decoder
  // frees it (and frees an owned stream that it replaces).
  void SetSourceStream(TIdStream* AValue);
  // Hands a stream over to the decoder, which frees it from now on.
  void AdoptSourceStream(std::unique_ptr<TIdStream> AValue);

 protected:
  TIdMessage* FOwner;
  std::u16string FFilename;
  bool FFreeSourceStream = true;
  TIdStrings FHeaders;
  TIdMessageCoderPartType FPartType = mcptText;
  TIdStream* FSourceStream = nullptr;

 private:
  std::u16string ReadLnFromStream(std::u16string_view ATerminator,
                                  const IIdTextEncoding& AByteEncoding);
};

// A start check: looks at one body line of ASender and returns a new decoder when the
// line starts a part of its kind, or none.
class TIdMessageDecoderInfo {
 public:
  virtual ~TIdMessageDecoderInfo() = default;
  virtual std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                           std::u16string_view ALine) = 0;
};

// An ordered list of named start checks. The class-level operations work on the one
// list of the process, which the start-up code fills ("MIME" first, then "UUE") before any
// message is read and which is read without locks afterwards. Other instances serve tests.
class TIdMessageDecoderList {
 public:
  void Add(std::u16string_view AName, std::unique_ptr<TIdMessageDecoderInfo> AInfo);
  // The first decoder that a start check returns, asked in the order they were added.
  std::unique_ptr<TIdMessageDecoder> Check(TIdMessage& ASender, std::u16string_view ALine) const;
  // Raises EIdException "Message decoder not found: " and the name when none matches.
  TIdMessageDecoderInfo& Find(std::u16string_view AName) const;
  int Count() const { return int(FItems.size()); }

  // The process-wide list, created at the first registration.
  static void RegisterDecoder(std::u16string_view AMessageCoderName,
                              std::unique_ptr<TIdMessageDecoderInfo> AMessageCoderInfo);
  // None when nothing is registered or every start check declines.
  static std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                          std::u16string_view ALine);
  // Names are compared without regard to case; raises as Find does.
  static TIdMessageDecoderInfo& ByName(std::u16string_view AName);

 private:
  std::vector<std::pair<std::u16string, std::unique_ptr<TIdMessageDecoderInfo>>> FItems;
};

}  // namespace quillet
