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

#include "mime/line_source.h"
#include "net/stream.h"
#include "net/string_helpers.h"

namespace quillet::mime {

class Message;

// What a part decoder found: text, an attachment, nothing to keep, or the message's end
// while the part's header was being read.
enum class MessageCoderPartType { kText, kAttachment, kIgnore, kEof };

// The value of the first "name=value" line whose name (the text before its first "=")
// equals name without regard to case; empty when there is none. Lines without "=" have
// no name.
std::u16string NameValueOf(const net::StringList& lines, std::u16string_view name);

class PartDecoder {
 public:
  // owner is the message being read; it may be none.
  explicit PartDecoder(Message* owner);
  virtual ~PartDecoder();
  PartDecoder(const PartDecoder&) = delete;
  PartDecoder& operator=(const PartDecoder&) = delete;

  // Reads the part's body, writes the decoded bytes to dest_stream and returns the decoder
  // of the next part, or none. msg_end tells whether the message's end was reached.
  virtual std::unique_ptr<PartDecoder> ReadBody(net::Stream& dest_stream, bool& msg_end) = 0;
  // Reads the part's header and sets PartType; the base reads nothing.
  virtual void ReadHeader() {}

  // The next line of the part's data as bytes, from the line source (see
  // LineSource::ReadLine), which the source stream is when no other was set. Raises Error
  // without either, and what the source raises.
  std::string_view ReadLine(bool& msg_end, bool* piece = nullptr);
  // The next line whole, however long (see mime::ReadWholeLine).
  std::string_view ReadWholeLine(bool& msg_end, std::string& joined, int64_t max_bytes);
  // The line break after the line last read.
  std::string_view LineBreak() const { return Lines().LineBreak(); }
  // Whether the data before the end line ended in a line break of its own.
  bool DataEndedWithLineBreak() const { return Lines().DataEndedWithLineBreak(); }

  Message* Owner() const { return owner_; }

  const std::u16string& Filename() const { return filename_; }
  void SetFilename(std::u16string value) { filename_ = std::move(value); }
  // Whether the decoder frees SourceStream with itself; true from creation.
  bool FreeSourceStream() const { return free_source_stream_; }
  void SetFreeSourceStream(bool value) { free_source_stream_ = value; }
  // The part's own header lines as name=value.
  net::StringList& Headers() { return headers_; }
  const net::StringList& Headers() const { return headers_; }
  MessageCoderPartType PartType() const { return part_type_; }
  void SetPartType(MessageCoderPartType value) { part_type_ = value; }
  // Set by ReadBody when the part's data stopped short of its end, so that what was decoded
  // is only the first piece of the content.
  bool Incomplete() const { return incomplete_; }
  // Set by ReadBody when a check value in the part's data did not match: it came whole, but
  // changed. A damaged part is also Incomplete.
  bool Damaged() const { return damaged_; }
  net::Stream* SourceStream() const { return source_stream_; }
  // Assigns the stream the lines come from. While FreeSourceStream is set the decoder
  // frees it (and frees an owned stream that it replaces).
  void SetSourceStream(net::Stream* value);
  // Hands a stream over to the decoder, which frees it from now on.
  void AdoptSourceStream(std::unique_ptr<net::Stream> value);
  // Lines are read from source until the source stream changes; the decoder does not own
  // it.
  void SetLineSource(LineSource* source) { line_source_ = source; }

 protected:
  Message* owner_;
  std::u16string filename_;
  bool free_source_stream_ = true;
  net::StringList headers_;
  MessageCoderPartType part_type_ = MessageCoderPartType::kText;
  bool incomplete_ = false;
  bool damaged_ = false;
  net::Stream* source_stream_ = nullptr;
  LineSource* line_source_ = nullptr;

 private:
  LineSource& Lines() const;
};

// A start check: looks at one body line of sender and returns a new decoder when the
// line starts a part of its kind, or none.
class PartDecoderInfo {
 public:
  virtual ~PartDecoderInfo() = default;
  // line is the body line's bytes, without its line break.
  virtual std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::string_view line) = 0;
};

// An ordered list of named start checks. The class-level operations work on the one
// list of the process, which the start-up code fills ("MIME" first, then "UUE") before any
// message is read and which is read without locks afterwards. Other instances serve tests.
class PartDecoderList {
 public:
  void Add(std::u16string_view name, std::unique_ptr<PartDecoderInfo> info);
  // The first decoder that a start check returns, asked in the order they were added.
  std::unique_ptr<PartDecoder> Check(Message& sender, std::string_view line) const;
  int Count() const { return int(items_.size()); }

  // The process-wide list, created at the first registration.
  static void RegisterDecoder(std::u16string_view message_coder_name,
                              std::unique_ptr<PartDecoderInfo> message_coder_info);
  // None when nothing is registered or every start check declines.
  static std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::string_view line);

 private:
  std::vector<std::pair<std::u16string, std::unique_ptr<PartDecoderInfo>>> items_;
};

}  // namespace quillet::mime
