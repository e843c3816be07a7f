#include "app/cycle/flight_extraction.h"

#include <ctime>

#include "app/cycle/log_text.h"
#include "app/storage/file_time.h"
#include "app/storage/folder_attachment.h"
#include "mime/header_values.h"
#include "mime/transfer_encoding.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

const char16_t* const kFlightExtensions[] = {u".igc", u".lxn", u".zan", u".cai", u".zip"};

// A reference to a file stored elsewhere, or one piece of a message split over several:
// the part's body is not the file its name says, whatever the name.
bool HoldsNoFile(const mime::Attachment& attachment) {
  return mime::HeaderMainValueIs(attachment.ContentType(), u"message/external-body") ||
         mime::HeaderMainValueIs(attachment.ContentType(), u"message/partial");
}

// The reader names a uuencoded or xxencoded block it decoded "UUE" or "XXE"; any other name
// that is not a registered encoding left the part's bytes as they came.
bool InUnknownTransferEncoding(const mime::MessagePart& part) {
  const std::u16string& name = part.ContentTransfer();
  return mime::ParseTransferEncoding(name) == mime::TransferEncoding::kOther &&
         !net::SameTextIgnoringCase(name, u"UUE") && !net::SameTextIgnoringCase(name, u"XXE");
}

// The extension: from the last "." after the last path separator or drive colon.
std::u16string_view Extension(std::u16string_view file_name) {
  size_t dot = file_name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  size_t separator = file_name.find_last_of(u"\\:/");
  if (separator != std::u16string_view::npos && separator > dot) return {};
  return file_name.substr(dot);
}

}  // namespace

bool IsFlightFileName(const std::u16string& file_name) {
  std::u16string_view extension = Extension(file_name);
  for (const char16_t* flight : kFlightExtensions) {
    if (net::SameTextIgnoringCase(extension, flight)) return true;
  }
  return false;
}

std::u16string PlainFileName(const std::u16string& file_name) {
  size_t separator = file_name.find_last_of(u"/\\");
  std::u16string name =
      separator == std::u16string::npos ? file_name : file_name.substr(separator + 1);
  // A NUL would end the name early at the system call, and a line break or other control
  // character has no place in a file name: they go as well.
  for (char16_t& c : name) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos ||
        IsControlCharacter(c)) {
      c = u'_';
    }
  }
  return name;
}

FlightExtraction::FlightExtraction(FlightFolder& folder, std::u16string folder_text,
                                   ActivityLog& log, CycleObserver& observer, Deletion deletion,
                                   ClashRule on_clash, const FlightDeskSettings& desk)
    : folder_(folder),
      folder_text_(std::move(folder_text)),
      log_(log),
      observer_(observer),
      deletion_(deletion),
      on_clash_(on_clash),
      index_(desk.index),
      desk_(folder, desk) {}

void FlightExtraction::DecodeInto(mime::Message& message) {
  if (deletion_ == Deletion::kDryRun) {
    // A dry run writes no content of a message into the folder, not even for a moment.
    message.on_create_attachment = nullptr;
    return;
  }
  message.on_create_attachment = [this](mime::Message& into, const net::StringList&) {
    return std::make_unique<FolderAttachment>(&into.MessageParts(), folder_);
  };
}

FlightExtraction::Result FlightExtraction::SaveFlights(const mime::Message& message) {
  Result result;
  // A forwarded flight is saved with the date, and listed with the sender, of the message
  // that brought it.
  const mime::EmailAddressList& from = message.FromList();
  arrival_ = {net::ToUtf8(from.Count() > 0 ? from.Items(0).Text() : std::u16string()),
              net::ToUtf8(message.Subject()), MomentOf(message.Date()), std::time(nullptr)};
  SaveFlightsOf(message, message.Date(), result);
  return result;
}

void FlightExtraction::SaveFlightsOf(const mime::Message& message, mime::DateTime date,
                                     Result& result) {
  const int count = message.MessageParts().Count();
  for (int i = 0; i < count; ++i) {
    mime::MessagePart* part = message.MessageParts()[i];
    if (auto* attachment = dynamic_cast<mime::Attachment*>(part)) {
      log_.WriteLog(u"    filename: " + LogText(attachment->FileName()));
      if (const mime::Message* forwarded = attachment->NestedMessage()) {
        log_.WriteLog(u"    forwarded message: " + LogText(forwarded->Subject()));
        SaveFlightsOf(*forwarded, date, result);
        continue;
      }
      if (!IsFlightFileName(attachment->FileName())) continue;
      if (HoldsNoFile(*attachment)) {
        log_.WriteLog(u"      not saved: " + mime::HeaderMainValue(attachment->ContentType()));
        continue;
      }
      if (NotSavedAsUnread(*attachment, result)) continue;
      SaveFlight(attachment->FileName(), date, SaverFor(*attachment), ContentOf(*attachment),
                 result);
    } else if (auto* text = dynamic_cast<mime::TextPart*>(part)) {
      log_.WriteLog(u"    text: " + net::IntToText(int64_t(text->Body().size())) + u" lines");
      // A flight log sent inline (IGC is text): its bytes are the file.
      if (!IsFlightFileName(text->FileName())) continue;
      log_.WriteLog(u"    filename: " + LogText(text->FileName()));
      if (NotSavedAsUnread(*text, result)) continue;
      SaveFlight(text->FileName(), date, Writing([text](net::Stream& file) {
                   file.WriteBuffer(text->DecodedBytes().data(), text->DecodedBytes().size());
                 }),
                 ContentOf(*text), result);
    } else {
      log_.WriteLog(u"    unknown message part");
    }
  }
}

bool FlightExtraction::NotSavedAsUnread(const mime::MessagePart& part, Result& result) {
  if (part.Incomplete()) {
    // A cut or changed flight saved under its final name would look whole, and the message
    // would go.
    log_.WriteLog(part.Damaged() ? u"      not saved: damaged" : u"      not saved: incomplete");
    result.unread = part.Damaged() ? u"damaged part" : u"incomplete part";
    return true;
  }
  if (!InUnknownTransferEncoding(part)) return false;
  // Its bytes are still encoded: saved, they would not be the flight.
  log_.WriteLog(u"      not saved: unknown transfer encoding " + LogText(part.ContentTransfer()));
  result.unread = u"unknown transfer encoding";
  return true;
}

void FlightExtraction::SaveFlight(const std::u16string& file_name, mime::DateTime date,
                                  const Saver& save, const ContentSource& content,
                                  Result& result) {
  // Only the plain name goes to the folder: the file is created there, never through a
  // link, and an older file of that name stays whole until the new one is complete.
  const std::string plain = ShortenedFileName(net::ToUtf8(PlainFileName(file_name)));
  const bool dry_run = deletion_ == Deletion::kDryRun;
  FlightPlan plan;
  try {
    content([&](net::Stream& stream) { plan = desk_.Examine(plain, stream, arrival_); });
  } catch (const net::Error& error) {
    log_.WriteLog((dry_run ? u"      would save to file: " : u"      saved to file: ") +
                  folder_text_ + net::FromUtf8(plain));
    log_.WriteLog(u"      save failed: " + error.Message());
    result.failed = true;
    return;
  }
  try {
    if (plan.duplicate_of) {
      // The flight is safe in the folder already: the message may go.
      log_.WriteLog(u"      same flight as " + folder_text_ + net::FromUtf8(*plan.duplicate_of) +
                    u": not saved again");
      const std::vector<std::string> rows = desk_.Record(plan, "", !dry_run);
      if (dry_run) LogRows(rows);
      result.saved = true;
      NoteForReceipt(plan, {plan.name, SavedFile::Placement::kIdentical}, result);
      return;
    }
    if (dry_run) {
      log_.WriteLog(u"      would save to file: " + folder_text_ + net::FromUtf8(plan.name));
      LogRows(desk_.Record(plan, plan.name, false));
      result.saved = true;
      return;
    }
    log_.WriteLog(u"      saved to file: " + folder_text_ + net::FromUtf8(plan.name));
    const SavedFile saved = save(plan.name, FileTimeFor(date), on_clash_);
    LogPlacement(saved);
    // Its row is as durable as the file: a message whose row is not written stays.
    desk_.Record(plan, saved.name, true);
    observer_.FlightSaved();
    result.saved = true;
    NoteForReceipt(plan, saved, result);
  } catch (const net::Error& error) {
    log_.WriteLog(u"      save failed: " + error.Message());
    result.failed = true;
  }
}

void FlightExtraction::NoteForReceipt(const FlightPlan& plan, const SavedFile& saved,
                                      Result& result) {
  if (plan.rows.empty()) {
    result.flights.push_back(ReceiptFlightFor(saved));
    return;
  }
  // A zip's first row is the archive itself; the rows after it are the flights inside.
  for (const FlightRow& row : plan.rows) {
    ReceiptFlight flight = ReceiptFlightFor(saved);
    flight.file_name = row[FlightColumn::kFile];
    flight.pilot = row[FlightColumn::kPilot];
    flight.glider_id = row[FlightColumn::kGliderId];
    flight.competition_id = row[FlightColumn::kCompetitionId];
    flight.flight_date = row[FlightColumn::kFlightDate];
    flight.first_fix = row[FlightColumn::kFirstFix];
    flight.last_fix = row[FlightColumn::kLastFix];
    flight.duplicate = flight.duplicate || row[FlightColumn::kStatus] == kDuplicate;
    result.flights.push_back(flight);
  }
}

void FlightExtraction::LogRows(const std::vector<std::string>& rows) {
  if (!index_) return;
  for (const std::string& row : rows)
    log_.WriteLog(u"      flights.csv row: " + LogText(net::FromUtf8(row.substr(0, row.size() - 2))));
}

FlightExtraction::ContentSource FlightExtraction::ContentOf(mime::Attachment& attachment) {
  return [&attachment](const std::function<void(net::Stream&)>& read) {
    struct Close {
      mime::Attachment& attachment;
      ~Close() { attachment.CloseLoadStream(); }
    } close{attachment};
    read(attachment.OpenLoadStream());
  };
}

FlightExtraction::ContentSource FlightExtraction::ContentOf(const mime::TextPart& text) {
  return [&text](const std::function<void(net::Stream&)>& read) {
    net::MemoryStream stream;
    stream.WriteBuffer(text.DecodedBytes().data(), text.DecodedBytes().size());
    read(stream);
  };
}

FlightExtraction::Saver FlightExtraction::Writing(FlightFolder::Writer write) {
  return [this, write = std::move(write)](const std::string& name, std::optional<std::time_t> mtime,
                                          ClashRule rule) {
    return folder_.Save(name, write, mtime, rule);
  };
}

FlightExtraction::Saver FlightExtraction::SaverFor(mime::Attachment& attachment) {
  auto* decoded = dynamic_cast<FolderAttachment*>(&attachment);
  if (decoded == nullptr || !decoded->HoldsPendingFile())
    return Writing([&attachment](net::Stream& file) { attachment.SaveToStream(file); });
  // Decoded into the folder: the pending file becomes the flight, with no copy.
  return [decoded](const std::string& name, std::optional<std::time_t> mtime, ClashRule rule) {
    return decoded->SaveAs(name, mtime, rule);
  };
}

void FlightExtraction::LogPlacement(const SavedFile& saved) {
  switch (saved.placement) {
    case SavedFile::Placement::kNew:
      break;
    case SavedFile::Placement::kReplaced:
      log_.WriteLog(u"      replaced an existing file");
      break;
    case SavedFile::Placement::kBeside:
      log_.WriteLog(u"      name in use, kept both: saved as " + folder_text_ +
                    net::FromUtf8(saved.name));
      break;
    case SavedFile::Placement::kIdentical:
      log_.WriteLog(u"      same content already in " + folder_text_ + net::FromUtf8(saved.name));
      break;
  }
}

}  // namespace quillet::app
