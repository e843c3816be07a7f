// Address headers and dates straight from the wire. Neither parser may raise for any text;
// a date either reads as a calendar date from year 1 to 9999 or fails with 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/email_address.h"
#include "mime/header_coders.h"
#include "mime/internet_date.h"
#include "net/text_encoding.h"

namespace {

using namespace quillet;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool FixedOffset(int64_t, int32_t& offset_seconds) {
  offset_seconds = -5 * 3600;
  return true;
}

void Addresses(const std::u16string& text) {
  mime::EmailAddressList list;
  list.SetEMailAddresses(text);
  std::u16string printed = list.EMailAddresses();
  // The printed form is itself a header value and must parse again.
  mime::EmailAddressList again;
  again.SetEMailAddresses(printed);
  again.EMailAddresses();
  for (int i = 0; i < list.Count(); ++i) {
    mime::EmailAddress& item = list.Items(i);
    mime::EmailAddress copy(item.Text());
    copy.Domain();
    copy.User();
    mime::DecodeAddressName(item);
  }
  net::StringList domains;
  list.GetDomains(domains);
  list.SortByDomain();
  mime::EmailAddressList decoded;
  mime::DecodeAddressList(text, decoded);
  mime::UnquoteName(text);
  mime::EmailAddress single(text);
  single.Text();
}

void Date(const std::u16string& text) {
  mime::DateTime first = 0, last = 0;
  Require(mime::TryEncodeDate(1, 1, 1, first) && mime::TryEncodeDate(9999, 12, 31, last));
  std::u16string rest = text;
  mime::DateTime value = -1;
  const bool read = mime::ParseInternetDate(rest, value);
  if (read) {
    Require(value >= first && value < last + 1);
  } else {
    Require(value == 0);
  }
  mime::ZoneOffsetToDays(rest);
  mime::DateTime local = mime::InternetDateToLocal(text);
  if (!read) Require(local == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    mime::RegisterHeaderCoders();
    mime::SetLocalOffsetSource(&FixedOffset);
    return true;
  }();
  (void)ready;
  // Headers arrive as 7-bit text, but 8-bit and UTF-8 names reach the parsers too.
  std::u16string text = net::DecodeText(data, size, net::EightBitEncoding());
  Addresses(text);
  Addresses(net::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)));
  Date(text);
  return 0;
}
