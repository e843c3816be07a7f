/*
 * Carries a receipt from a disposed message to the SMTP server in three steps. MessageDone notes
 * in due_ who is owed one, Queue turns those notes into outbox files, and Deliver sends what the
 * outbox holds. Queue and Deliver share nothing in memory: each opens its own ReceiptOutbox on the
 * folder, so Deliver also picks up files from earlier runs. Queue must come after the session's
 * MessageDone calls, since it empties due_.
 */
#include "app/receipts/receipt_service.h"

#include <algorithm>

#include "app/receipts/receipt_outbox.h"
#include "app/receipts/smtp_sender.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

std::u16string Text(const std::string& utf8) {
  return net::FromUtf8(utf8);
}

// A null tokens selects the password login. The password stays a SecretText here; SmtpSender makes
// the UTF-8 copy for each attempt and wipes it.
SmtpServer ServerFor(const ReceiptSettings& settings, AccessTokenSource* tokens) {
  SmtpServer server;
  server.host = net::ToUtf8(settings.host);
  server.port = settings.port;
  server.security = settings.security;
  server.user = net::ToUtf8(settings.user);
  server.password = settings.password;
  server.tokens = tokens;
  return server;
}

}  // namespace

ReceiptService::ReceiptService(ReceiptSettings settings, LogLine log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

void ReceiptService::MessageDone(int index, const mime::HeaderList& headers,
                                 std::vector<ReceiptFlight> flights) {
  if (flights.empty()) return;  // the log has said so
  // One IGC flight is enough: the whole list, other files included, then goes into the receipt.
  if (std::none_of(flights.begin(), flights.end(),
                   [](const ReceiptFlight& f) { return IsIgcFileName(f.file_name); })) {
    log_(u"  no receipt: no IGC flight");
    return;
  }
  ReceiptDecision decision = DecideReceipt(headers);
  if (!decision.addressee) {
    log_(u"  no receipt: " + decision.no_receipt_because);
    return;
  }
  due_[index] = {std::move(*decision.addressee), std::move(flights)};
}

void ReceiptService::Queue(FlightFolder& folder, const std::vector<int>& kept, std::time_t now) {
  ReceiptOutbox outbox(folder);
  const std::string from = net::ToUtf8(settings_.from);
  for (auto& [index, due] : due_) {
    // With 2, 5 and 7 due and 5 kept, receipts are queued for 2 and 7; the note for 5 is dropped
    // by the clear below.
    if (std::find(kept.begin(), kept.end(), index) != kept.end()) continue;
    const std::u16string to = Text(due.addressee.address);
    try {
      if (outbox.Queue(ComposeReceipt(due.addressee, due.flights, from, now), now)) {
        log_(u"Receipt for message " + net::IntToText(index) + u" to " + to + u" queued");
      } else {
        log_(u"  receipt for message " + net::IntToText(index) + u" to " + to +
             u" not queued: the outbox is full (" +
             net::IntToText(int64_t(ReceiptOutbox::kMaxQueued)) + u" receipts)");
      }
    } catch (const net::Error& error) {
      // Caught inside the loop, so one receipt that fails does not cost the others their turn.
      log_(u"  receipt for message " + net::IntToText(index) + u" to " + to + u" not queued: " +
           error.Message());
    }
  }
  // Message numbers hold for one session, so a note left here could be taken for another message
  // in the next one.
  due_.clear();
  // One flush for all of them; should it fail, they are still sent after QUIT, but a crash
  // before then may lose them.
  try {
    outbox.Sync();
  } catch (const net::Error& error) {
    log_(u"  receipts not flushed: " + error.Message());
  }
}

void ReceiptService::Deliver(FlightFolder& folder, AccessTokenSource* tokens, std::time_t now) {
  ReceiptOutbox outbox(folder);
  std::vector<ReceiptOutbox::Entry> waiting;
  for (const ReceiptOutbox::Entry& entry : outbox.Entries()) {
    // Exactly a day still counts: queued at 1000, a receipt is tried at 87400 and given up at
    // 87401. A queued time ahead of the clock gives a negative age and is kept.
    if (now - entry.queued <= ReceiptOutbox::kGiveUpAfterSeconds) {
      waiting.push_back(entry);
      continue;
    }
    outbox.Remove(entry);
    log_(u"  receipt " + Text(entry.name) + u" given up: not sent within a day");
  }
  if (waiting.empty()) {
    // The loop above may have removed entries, and those removals need the flush even when nothing
    // is left to send.
    outbox.Sync();
    return;
  }
  if (settings_.security == Security::kNone && !settings_.user.empty())
    log_(u"  WARNING: the SMTP login is sent unencrypted");
  // Built once for the round, so that the receipts share one curl handle and its connection.
  SmtpSender sender(ServerFor(settings_, tokens));
  for (const ReceiptOutbox::Entry& entry : waiting) {
    ReceiptMail mail;
    try {
      mail = outbox.Read(entry);
    } catch (const net::Error& error) {
      // An unreadable file would fail again in each round, so it goes at once and the loop moves
      // on.
      outbox.Remove(entry);
      log_(u"  receipt " + Text(entry.name) + u" removed, it cannot be read: " + error.Message());
      continue;
    }
    const std::u16string to = Text(mail.envelope_to);
    try {
      sender.Send(mail);
      // Removed after Send has returned: a stop in between can send a receipt twice but does not
      // lose it.
      outbox.Remove(entry);
      log_(u"Receipt sent to " + to);
    } catch (const SmtpError& error) {
      // SmtpError derives from net::Error, so its handler has to stand before the general one.
      if (!error.Rejected()) {
        log_(u"  receipt to " + to + u" not sent, tried again at the next poll: " +
             error.Message());
        break;
      }
      // Left in place, it would be refused again each cycle until its day is over. The loop goes
      // on, as the next recipient may be accepted.
      outbox.Remove(entry);
      log_(u"  receipt to " + to + u" refused for good, given up: " + error.Message());
    } catch (const net::Error& error) {
      // The sign-in: every receipt would fail alike.
      log_(u"  receipt to " + to + u" not sent, tried again at the next poll: " + error.Message());
      break;
    }
  }
  outbox.Sync();
}

}  // namespace quillet::app
