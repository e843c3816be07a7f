/*
 * Parses mail addresses into a display name and an address, prints them back, and keeps lists that
 * can be sorted and filtered by domain. A list parser finds only where entries begin and end; each
 * entry's text then goes through SetText to AddressParser, which writes straight into the item's
 * two fields. Encoded words in names are decoded as a separate step after parsing.
 */
#include "message/email_address.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "message/encoded_words.h"

namespace quillet {

namespace {

constexpr size_t npos = std::u16string::npos;

// The dot is not included, so Text tests for it separately and a name such as "J. Smith" is
// printed in quotes.
bool IsAtomChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  return std::u16string_view(u"!#$%&'*+-/=?_{|}~`").find(c) != std::u16string_view::npos;
}

// Puts a backslash before each backslash and double quote, so that the text can stand between
// quotes.
std::u16string EscapeQuoted(std::u16string_view text) {
  std::u16string result;
  for (const char16_t c : text) {
    if (c == u'\\' || c == u'"') result += u'\\';
    result += c;
  }
  return result;
}

// Lowercasing can change the length, so the result is built from ICU's own length and not from
// that of the input.
std::u16string LowerText(const std::u16string& text) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
  u.toLower();
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}

// The single-address parser: a working text consumed stop by stop, with the state that
// decides which characters are stops next.
class AddressParser {
 public:
  // Works on a trimmed copy of the text but writes through references to the caller's strings.
  // Parsing appends to them, so they have to be empty at the start.
  AddressParser(std::u16string_view AText, std::u16string& VName, std::u16string& VAddress)
      : FText(TrimBlanks(AText)), FName(VName), FAddress(VAddress) {}

  void Run() {
    if (FText.empty()) return;
    // With a "<" in the text, the part before it is a name, so an at sign is not a first stop
    // there.
    size_t p = FText.find_first_of(FText.find(u'<') != npos ? u"(\"< \t" : u"(\" @\t");
    // Text without any stop, such as "postmaster", is taken as the address as a whole.
    if (p == npos) {
      FAddress = FText;
      return;
    }
    while (p != npos) {
      if (!Handle(p)) return;  // an at sign after a bracketed address ends it all
      p = NextStop();
    }
    if (FInAddress && !FBracketed) FAddress += TrimBlanks(FText);
  }

 private:
  std::u16string Prefix(size_t p) const { return FText.substr(0, p); }
  void RemoveThrough(size_t p) { FText.erase(0, std::min(p + 1, FText.size())); }

  size_t NextStop() const {
    // The comment test comes first, so quotes, at signs and brackets inside parentheses have no
    // effect.
    if (FDepth > 0) return FText.find_first_of(u"()\\");
    if (FInQuote) return FText.find_last_of(u"\"\\");
    if (FAfterAt) return FText.find_first_of(FBracketed ? u".>(" : u".( ");
    if (FInAddress) return FText.find_first_of(u"\"(@>");
    return FText.find_first_of(u"(\"< @\t");
  }

  // Acts on the stop at p; false when parsing ends at once.
  bool Handle(size_t p) {
    switch (FText[p]) {
      case u' ':
      case u'\t':
        OnBlank(p);
        break;
      case u'"':
        OnQuote(p);
        break;
      case u'(':
        OnOpenComment(p);
        break;
      case u')':
        // The text before the closing parenthesis is comment text and goes nowhere.
        --FDepth;
        RemoveThrough(p);
        break;
      case u'.':
        OnDot(p);
        break;
      case u'<':
        OnOpenBracket(p);
        break;
      case u'>':
        // FBracketed stays set, which lets OnAt tell text after a closed bracket from text before
        // any bracket.
        FInAddress = false;
        FAfterAt = false;
        FAddress += TrimBlanks(Prefix(p));
        RemoveThrough(p);
        break;
      case u'@':
        return OnAt(p);
      case u'\\':
        OnBackslash(p);
        break;
    }
    return true;
  }

  void OnBlank(size_t p) {
    if (p > 0) {
      if (FAfterAt) {
        FAddress += TrimBlanks(Prefix(p));
      } else {
        FName += Prefix(p) + FText[p];
      }
    }
    RemoveThrough(p);
  }

  // A closing quote sends the quoted text to the address once "<" has been seen and to the name
  // before that.
  void OnQuote(size_t p) {
    if (FInQuote) {
      (FBracketed ? FAddress : FName) += TrimBlanks(Prefix(p));
      RemoveThrough(p);
      FInQuote = false;
    } else {
      FInQuote = true;
      FText.erase(0, 1);
    }
  }

  void OnOpenComment(size_t p) {
    ++FDepth;
    if (p > 0) {
      if (FInAddress) {
        FAddress += TrimBlanks(Prefix(p));
      } else if (FDepth == 1) {
        // The depth is already raised here, so 1 means the outermost parenthesis; before a nested
        // one the prefix is comment text and is dropped.
        FName += Prefix(p);
      }
    }
    RemoveThrough(p);
  }

  void OnDot(size_t p) {
    if (FBracketed) {
      FAddress += TrimBlanks(Prefix(p)) + u".";
      FText = TrimLeftBlanks(std::u16string_view(FText).substr(p + 1));
    } else {
      FAddress += Prefix(p) + u".";
      RemoveThrough(p);
    }
  }

  void OnOpenBracket(size_t p) {
    if (p > 0) FName += Prefix(p);
    FName = TrimBlanks(FName);
    FInAddress = true;
    FBracketed = true;
    RemoveThrough(p);
  }

  bool OnAt(size_t p) {
    FAfterAt = true;
    // Outside an address although a bracket was seen means that ">" has already closed it. The
    // rest, at sign included, goes to the name.
    if (!FInAddress && FBracketed) {
      FName += FText;
      return false;
    }
    FInAddress = true;
    FAddress += Prefix(p) + u"@";
    RemoveThrough(p);
    return true;
  }

  void OnBackslash(size_t p) {
    // In quotes the character after the backslash is taken literally and the backslash dropped. In
    // a comment both vanish, which keeps "\)" from closing it.
    if (FInQuote) {
      std::u16string escaped = Prefix(p);
      if (p + 1 < FText.size()) escaped += FText[p + 1];
      (FInAddress ? FAddress : FName) += escaped;
    }
    FText.erase(0, std::min(p + 2, FText.size()));
  }

  // The part not consumed yet; each step removes text from its front.
  std::u16string FText;
  std::u16string& FName;
  std::u16string& FAddress;
  bool FInAddress = false;
  // Set by "<" and not cleared again during the parse.
  bool FBracketed = false;
  bool FInQuote = false;
  // Set by the at sign and cleared by ">"; while set, dots are stops.
  bool FAfterAt = false;
  int FDepth = 0;
};

}  // namespace

TIdEMailAddressItem::TIdEMailAddressItem(std::u16string_view AText) {
  SetText(AText);
}

void TIdEMailAddressItem::SetText(std::u16string_view AText) {
  FName.clear();
  FAddress.clear();
  AddressParser(AText, FName, FAddress).Run();
}

// Prints the address alone when there is no name, otherwise the name followed by the address in
// angle brackets. A name that needs it is quoted and escaped.
std::u16string TIdEMailAddressItem::Text() const {
  std::u16string form;
  if (!FAddress.empty()) {
    // Splits at the last at sign, since a quoted local part may contain one itself. Without any,
    // the whole address is the local part and the domain is empty.
    const size_t at = FAddress.rfind(u'@');
    const std::u16string local = FAddress.substr(0, at);
    const std::u16string domain = at == npos ? std::u16string() : FAddress.substr(at);
    const auto firstOdd = std::find_if_not(local.begin(), local.end(), IsAtomChar);
    if (firstOdd == local.end() || *firstOdd == u'.') {
      form = FName.empty() ? local + domain : u"<" + local + domain + u">";
    } else {
      // A local part such as "a b" is printed as <"a b"@x.org>, in brackets even without a name.
      form = u"<\"" + EscapeQuoted(local) + u"\"" + domain + u">";
    }
  } else if (!FName.empty()) {
    // A name without an address is printed with empty brackets, as in "Bob <>".
    form = u"<>";
  }
  // A name that merely repeats the address is left out; the brackets stay.
  if (FName.empty() || SameTextIgnoringCase(FName, FAddress)) return form;
  const bool plainName = std::all_of(FName.begin(), FName.end(),
                                     [](char16_t c) { return c == u' ' || IsAtomChar(c); });
  if (plainName) return FName + u" " + form;
  return u"\"" + EscapeQuoted(FName) + u"\" " + form;
}

std::u16string TIdEMailAddressItem::Domain() const {
  const size_t at = FAddress.rfind(u'@');
  return at == npos ? std::u16string() : FAddress.substr(at + 1);
}

void TIdEMailAddressItem::SetDomain(std::u16string_view AValue) {
  const size_t at = FAddress.find(u'@');
  FAddress = FAddress.substr(0, at) + u"@" + std::u16string(AValue);
}

std::u16string TIdEMailAddressItem::User() const {
  const size_t at = FAddress.rfind(u'@');
  return at == npos ? std::u16string() : FAddress.substr(0, at);
}

void TIdEMailAddressItem::SetUser(std::u16string_view AValue) {
  const size_t at = FAddress.find(u'@');
  FAddress = std::u16string(AValue) + u"@" + (at == npos ? FAddress : FAddress.substr(at + 1));
}

void TIdEMailAddressItem::Assign(const TIdEMailAddressItem& ASource) {
  FAddress = ASource.FAddress;
  FName = ASource.FName;
}

// Items are held by pointer, so the returned reference stays valid while the list grows, until the
// item is deleted.
TIdEMailAddressItem& TIdEMailAddressList::Add() {
  FItems.push_back(std::make_unique<TIdEMailAddressItem>());
  return *FItems.back();
}

void TIdEMailAddressList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("address list index out of bounds");
  FItems.erase(FItems.begin() + Index);
}

void TIdEMailAddressList::Assign(const TIdEMailAddressList& ASource) {
  // Assigning a list to itself would otherwise clear the items before they are copied.
  if (&ASource == this) return;
  Clear();
  AddItems(ASource);
}

std::u16string TIdEMailAddressList::EMailAddresses() const {
  std::u16string result;
  for (const auto& item : FItems) {
    if (!result.empty()) result += u", ";
    result += item->Text();
  }
  return result;
}

namespace {

// Adds an item parsed from AText, and takes it back when it prints as nothing.
void AddUnlessEmpty(TIdEMailAddressList& AList, std::u16string_view AText) {
  TIdEMailAddressItem& item = AList.Add();
  item.SetText(AText);
  const std::u16string printed = TrimBlanks(item.Text());
  // A name of blanks only prints as blanks and "<>", so this form counts as empty too. The item
  // just added is the last one, hence the index.
  if (printed.empty() || printed == u"<>") AList.Delete(AList.Count() - 1);
}

}  // namespace

void TIdEMailAddressList::SetEMailAddresses(std::u16string_view AList) {
  Clear();
  if (TrimBlanks(AList).empty()) return;
  // Without separators, quotes, comments or blanks the text is a single entry and needs no scan.
  if (AList.find_first_of(u":;(\", \t") == std::u16string_view::npos) {
    Add().SetText(TrimLeftBlanks(AList));
    return;
  }
  std::u16string rest(AList), pending;
  bool inQuote = false;
  int depth = 0;
  auto nextStop = [&] {
    // Separators are no stops inside comments or quotes, so "Smith, Bob" in quotes stays within
    // one entry.
    if (depth > 0) return rest.find_first_of(u"(\\)");
    if (inQuote) return rest.find_first_of(u"\"\\");
    return rest.find_first_of(u":;(\", \t");
  };
  for (size_t p = nextStop(); p != npos; p = nextStop()) {
    const char16_t c = rest[p];
    const std::u16string prefix = rest.substr(0, p);
    if (c == u'\\') {
      // The backslash moves on together with the character after it, so an escaped quote does not
      // end the quoted text. Both stay in the entry for the address parser to interpret.
      pending += rest.substr(0, p + 2);
      rest.erase(0, std::min(p + 2, rest.size()));
      continue;
    }
    rest.erase(0, p + 1);
    switch (c) {
      case u':':  // a group name and anything before it
        pending.clear();
        break;
      case u';':
        pending += prefix;
        // A semicolon right after another separator, or one that just closes an empty group, adds
        // no item.
        if (!TrimBlanks(pending).empty()) {
          Add().SetText(TrimLeftBlanks(pending));
          pending.clear();
        }
        break;
      case u',':
        AddUnlessEmpty(*this, pending + prefix);
        pending.clear();
        break;
      default:  // blanks, quotes and parentheses stay in the entry's text
        pending += prefix + c;
        if (c == u'"') inQuote = !inQuote;
        if (c == u'(') ++depth;
        if (c == u')') --depth;
        break;
    }
  }
  // Whatever follows the last separator is the final entry, unless it is blank.
  if (TrimBlanks(pending).empty() && TrimBlanks(rest).empty()) return;
  AddUnlessEmpty(*this, TrimLeftBlanks(pending + rest));
}

// Appends to AStrings, whereas GetDomains clears its list first.
void TIdEMailAddressList::FillTStrings(TIdStrings& AStrings) const {
  for (const auto& item : FItems)
    AStrings.push_back(item->Text());
}

void TIdEMailAddressList::AddItems(const TIdEMailAddressList& AList) {
  const int count = AList.Count();  // AList may be this list
  for (int i = 0; i < count; ++i)
    Add().Assign(AList.Items(i));
}

// Lists each domain once in lower case, in order of first appearance. Addresses without a domain
// contribute one empty string.
void TIdEMailAddressList::GetDomains(TIdStrings& AStrings) const {
  AStrings.clear();
  for (const auto& item : FItems) {
    std::u16string domain = LowerText(item->Domain());
    if (std::find(AStrings.begin(), AStrings.end(), domain) == AStrings.end()) {
      AStrings.push_back(std::move(domain));
    }
  }
}

// Swaps neighbours until a pass changes nothing. The strict comparison keeps items of equal domain
// in their order and lets the loop end. It is case-sensitive, so "Z.org" sorts before "a.org".
void TIdEMailAddressList::SortByDomain() {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < FItems.size(); ++i) {
      if (FItems[i - 1]->Domain() > FItems[i]->Domain()) {
        // Contents move, not printed texts: a reparse could shift a domain and never settle.
        std::swap(*FItems[i - 1], *FItems[i]);
        swapped = true;
      }
    }
  }
}

// AList must be a different list, as it is cleared before this one is read. Matching items are
// copied by printing and parsing them again.
void TIdEMailAddressList::AddressesByDomain(TIdEMailAddressList& AList,
                                            std::u16string_view ADomain) const {
  AList.Clear();
  for (const auto& item : FItems) {
    if (SameTextIgnoringCase(item->Domain(), ADomain)) AList.Add().SetText(item->Text());
  }
}

// Splits first and decodes afterwards, so a comma or quote hidden in an encoded word cannot break
// an entry apart.
void DecodeAddressList(std::u16string_view AText, TIdEMailAddressList& AList) {
  AList.SetEMailAddresses(AText);
  for (int i = 0; i < AList.Count(); ++i)
    DecodeAddressName(AList.Items(i));
}

void DecodeAddressName(TIdEMailAddressItem& AItem) {
  AItem.SetName(UnquoteName(DecodeEncodedWords(AItem.Name())));
}

// Returns the text between a leading quote and the next one, or all the rest when no second quote
// follows. Text that does not start with a quote comes back unchanged.
std::u16string UnquoteName(std::u16string_view AText) {
  if (AText.empty() || AText[0] != u'"') return std::u16string(AText);
  const std::u16string_view rest = AText.substr(1);
  return std::u16string(rest.substr(0, rest.find(u'"')));
}

}  // namespace quillet
