// E-mail addresses as header reading needs them: one address with its display name, and
// lists of them parsed from headers such as "From" or "To". Parsing never raises; text
// that does not parse yields whatever the parser collected, possibly an empty address.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/string_helpers.h"

namespace quillet::mime {

class EmailAddress {
 public:
  EmailAddress() = default;
  // Parses text as SetText does.
  explicit EmailAddress(std::u16string_view text);

  const std::u16string& Address() const { return address_; }
  void SetAddress(std::u16string value) { address_ = std::move(value); }
  const std::u16string& Name() const { return name_; }
  void SetName(std::u16string value) { name_ = std::move(value); }

  // The printed form: the bare address, or the display name (quoted when it holds
  // anything but atom characters and spaces) followed by the address in angle brackets.
  std::u16string Text() const;
  // Parses one address with an optional display name and comments.
  void SetText(std::u16string_view text);

  // Text after the last at sign of Address.
  std::u16string Domain() const;
  // Address keeps its text before its first at sign and takes value as the domain.
  void SetDomain(std::u16string_view value);
  // Text before the last at sign of Address.
  std::u16string User() const;
  // Address keeps its text after its first at sign and takes value as the user.
  void SetUser(std::u16string_view value);

  void Assign(const EmailAddress& source);

 private:
  std::u16string address_;
  std::u16string name_;
};

// Owns its items; references to items stay valid until the item is deleted or the list is
// cleared. An index outside the list raises std::out_of_range.
class EmailAddressList {
 public:
  EmailAddressList() = default;
  EmailAddressList(const EmailAddressList&) = delete;
  EmailAddressList& operator=(const EmailAddressList&) = delete;

  // Appends an empty item.
  EmailAddress& Add();
  int Count() const { return int(items_.size()); }
  EmailAddress& Items(int index) { return *items_.at(size_t(index)); }
  const EmailAddress& Items(int index) const { return *items_.at(size_t(index)); }
  EmailAddress& GetItem(int index) { return Items(index); }
  void SetItem(int index, const EmailAddress& value) { Items(index).Assign(value); }
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Replaces the items with copies of those of source.
  void Assign(const EmailAddressList& source);

  // The printed form of every item, joined by ", ".
  std::u16string EMailAddresses() const;
  // Parses a whole header value into items; commas inside quotes or comments do not split,
  // group names are dropped and empty entries give no item.
  void SetEMailAddresses(std::u16string_view list);

  // Appends the printed form of every item.
  void FillTStrings(net::StringList& strings) const;
  // Appends a copy of every item of list.
  void AddItems(const EmailAddressList& list);
  // Empties strings and adds each item's domain in lower case, each once.
  void GetDomains(net::StringList& strings) const;
  // Orders the items by domain, compared case-sensitively.
  void SortByDomain();
  // Empties list and fills it with copies of the items whose domain is domain (case
  // ignored).
  void AddressesByDomain(EmailAddressList& list, std::u16string_view domain) const;

 private:
  std::vector<std::unique_ptr<EmailAddress>> items_;
};

// Parses text into list and decodes every display name.
void DecodeAddressList(std::u16string_view text, EmailAddressList& list);
// Decodes encoded words in the display name and drops quotes around it.
void DecodeAddressName(EmailAddress& item);
// Text between a leading double quote and the next one; text without a leading quote as is.
std::u16string UnquoteName(std::u16string_view text);

}  // namespace quillet::mime
