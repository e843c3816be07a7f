/*
 * Condenses a cycle's error text or its counts into one short line. ErrorSummary tries the surest
 * cause first: the handshake's verdict, then known patterns in the text, and last the first
 * non-blank line. Every function works on its arguments alone, so the calls need no order.
 */
#include "app/cycle/status_text.h"

#include "net/string_helpers.h"

namespace quillet::app {

namespace {

constexpr std::u16string_view kBlanks = u" \t\r\n";

std::u16string_view Trimmed(std::u16string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  // Blank text has to leave here, since substr throws std::out_of_range when it starts at npos.
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The non-blank lines of text, trimmed.
std::u16string_view Line(std::u16string_view text, size_t wanted) {
  size_t start = 0;
  for (size_t seen = 0; start <= text.size();) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = Trimmed(text.substr(start, end - start));
    // Blank lines do not advance seen, so wanted counts from 0 over the others: in "a\n\n b", 1
    // gives "b". After the last line start is size() + 1, which ends the loop.
    if (!line.empty() && seen++ == wanted) return line;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::u16string ErrorSummary(std::u16string_view error, std::u16string_view host,
                            std::optional<CertificateProblem> certificate) {
  if (certificate == CertificateProblem::kOtherHost) return u"Certificate is for another host";
  if (certificate == CertificateProblem::kUntrusted) return u"Certificate not trusted";
  // Socket errors read "Socket Error # n" and the system's text on the next line.
  constexpr std::u16string_view kSocketError = u"Socket Error # ";
  const std::u16string_view first = Line(error, 0);
  if (first == u"Socket Error # 11001") return u"Host not found: " + std::u16string(host);
  // "Socket Error # 111\nConnection refused" gives "Connection refused"; without a second line the
  // error falls through and is shown with its number.
  if (first.starts_with(kSocketError) && !Line(error, 1).empty())
    return std::u16string(Line(error, 1));
  // Without the handshake's verdict: OpenSSL's text for either.
  if (error.find(u"certificate verify failed") != std::u16string_view::npos)
    return u"Certificate not trusted";
  if (first.empty()) return u"The connection failed.";
  return std::u16string(first);
}

std::u16string FlightsSavedText(int count) {
  return net::IntToText(count) + (count == 1 ? u" flight file saved" : u" flight files saved");
}

std::u16string CycleSavedText(int flights, int kept_unread) {
  if (kept_unread <= 0) return FlightsSavedText(flights);
  return FlightsSavedText(flights) + u", " + net::IntToText(kept_unread) +
         (kept_unread == 1 ? u" message kept unread" : u" messages kept unread");
}

}  // namespace quillet::app
