// E-mail addresses as header reading needs them: one address with its display name, and
// lists of them parsed from headers such as "From" or "To". Parsing never raises; text
// that does not parse yields whatever the parser collected, possibly an empty address.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/string_helpers.h"

namespace quillet {

class TIdEMailAddressItem {
 public:
  TIdEMailAddressItem() = default;
  // Parses AText as SetText does.
  explicit TIdEMailAddressItem(std::u16string_view AText);

  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string AValue) { FAddress = std::move(AValue); }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string AValue) { FName = std::move(AValue); }

  // The printed form: the bare address, or the display name (quoted when it holds
  // anything but atom characters and spaces) followed by the address in angle brackets.
  std::u16string Text() const;
  // Parses one address with an optional display name and comments.
  void SetText(std::u16string_view AText);

  // Text after the last at sign of Address.
  std::u16string Domain() const;
  // Address keeps its text before its first at sign and takes AValue as the domain.
  void SetDomain(std::u16string_view AValue);
  // Text before the last at sign of Address.
  std::u16string User() const;
  // Address keeps its text after its first at sign and takes AValue as the user.
  void SetUser(std::u16string_view AValue);

  void Assign(const TIdEMailAddressItem& ASource);

 private:
  std::u16string FAddress;
  std::u16string FName;
};

// Owns its items; references to items stay valid until the item is deleted or the list is
// cleared. An index outside the list raises std::out_of_range.
class TIdEMailAddressList {
 public:
  TIdEMailAddressList() = default;
  TIdEMailAddressList(const TIdEMailAddressList&) = delete;
  TIdEMailAddressList& operator=(const TIdEMailAddressList&) = delete;

  // Appends an empty item.
  TIdEMailAddressItem& Add();
  int Count() const { return int(FItems.size()); }
  TIdEMailAddressItem& Items(int Index) { return *FItems.at(size_t(Index)); }
  const TIdEMailAddressItem& Items(int Index) const { return *FItems.at(size_t(Index)); }
  TIdEMailAddressItem& GetItem(int Index) { return Items(Index); }
  void SetItem(int Index, const TIdEMailAddressItem& AValue) { Items(Index).Assign(AValue); }
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  // Replaces the items with copies of those of ASource.
  void Assign(const TIdEMailAddressList& ASource);

  // The printed form of every item, joined by ", ".
  std::u16string EMailAddresses() const;
  // Parses a whole header value into items; commas inside quotes or comments do not split,
  // group names are dropped and empty entries give no item.
  void SetEMailAddresses(std::u16string_view AList);

  // Appends the printed form of every item.
  void FillTStrings(TIdStrings& AStrings) const;
  // Appends a copy of every item of AList.
  void AddItems(const TIdEMailAddressList& AList);
  // Empties AStrings and adds each item's domain in lower case, each once.
  void GetDomains(TIdStrings& AStrings) const;
  // Orders the items by domain, compared case-sensitively.
  void SortByDomain();
  // Empties AList and fills it with copies of the items whose domain is ADomain (case
  // ignored).
  void AddressesByDomain(TIdEMailAddressList& AList, std::u16string_view ADomain) const;

 private:
  std::vector<std::unique_ptr<TIdEMailAddressItem>> FItems;
};

// Parses AText into AList and decodes every display name.
void DecodeAddressList(std::u16string_view AText, TIdEMailAddressList& AList);
// Decodes encoded words in the display name and drops quotes around it.
void DecodeAddressName(TIdEMailAddressItem& AItem);
// Text between a leading double quote and the next one; text without a leading quote as is.
std::u16string UnquoteName(std::u16string_view AText);

}  // namespace quillet
