/*
 * Parses and prints mail addresses, one at a time or as comma-separated lists with groups.
 * SetEMailAddresses cuts a list into entries, minding quotes and comments; AddressParser then
 * splits an entry into a display name and an address, and Text puts the two back together with
 * quotes where needed. Encoded words in names are decoded as a last step, after the splitting.
 * List items are held by pointer, so a reference to one survives later additions.
 */
#include "mime/email_address.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mime/encoded_words.h"

namespace quillet::mime {

namespace {

constexpr size_t npos = std::u16string::npos;

bool IsAtomChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  return std::u16string_view(u"!#$%&'*+-/=?_{|}~`").find(c) != std::u16string_view::npos;
}

std::u16string EscapeQuoted(std::u16string_view text) {
  std::u16string result;
  for (const char16_t c : text) {
    if (c == u'\\' || c == u'"') result += u'\\';
    result += c;
  }
  return result;
}

std::u16string LowerText(const std::u16string& text) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
  u.toLower();
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}

// The single-address parser: a working text consumed stop by stop, with the state that
// decides which characters are stops next.
class AddressParser {
 public:
  // Name and address are appended to, so they must be empty when Run starts.
  AddressParser(std::u16string_view text, std::u16string& name, std::u16string& address)
      : text_(net::TrimBlanks(text)), name_(name), address_(address) {}

  void Run() {
    if (text_.empty()) return;
    size_t p = text_.find_first_of(text_.find(u'<') != npos ? u"(\"< \t" : u"(\" @\t");
    if (p == npos) {
      address_ = text_;
      return;
    }
    while (p != npos) {
      if (!Handle(p)) return;  // an at sign after a bracketed address ends it all
      p = NextStop();
    }
    if (in_address_ && !bracketed_) address_ += net::TrimBlanks(text_);
  }

 private:
  std::u16string Prefix(size_t p) const { return text_.substr(0, p); }
  void RemoveThrough(size_t p) { text_.erase(0, std::min(p + 1, text_.size())); }

  // The order of the tests matters: within a comment quotes, dots and brackets mean nothing, and
  // within quotes parentheses mean nothing. An address without brackets also ends its domain
  // pieces at blanks, hence the two sets after the at sign.
  size_t NextStop() const {
    if (depth_ > 0) return text_.find_first_of(u"()\\");
    if (in_quote_) return text_.find_last_of(u"\"\\");
    if (after_at_) return text_.find_first_of(bracketed_ ? u".>(" : u".( ");
    if (in_address_) return text_.find_first_of(u"\"(@>");
    return text_.find_first_of(u"(\"< @\t");
  }

  // Acts on the stop at p; false when parsing ends at once.
  bool Handle(size_t p) {
    switch (text_[p]) {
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
        --depth_;
        RemoveThrough(p);
        break;
      case u'.':
        OnDot(p);
        break;
      case u'<':
        OnOpenBracket(p);
        break;
      case u'>':
        in_address_ = false;
        after_at_ = false;
        address_ += net::TrimBlanks(Prefix(p));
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
      if (after_at_) {
        address_ += net::TrimBlanks(Prefix(p));
      } else {
        // A blank is kept after a word but dropped at the front of text_, so a run of blanks in a
        // name shrinks to its first.
        name_ += Prefix(p) + text_[p];
      }
    }
    RemoveThrough(p);
  }

  void OnQuote(size_t p) {
    if (in_quote_) {
      (bracketed_ ? address_ : name_) += net::TrimBlanks(Prefix(p));
      RemoveThrough(p);
      in_quote_ = false;
    } else {
      in_quote_ = true;
      text_.erase(0, 1);
    }
  }

  void OnOpenComment(size_t p) {
    ++depth_;
    if (p > 0) {
      if (in_address_) {
        address_ += net::TrimBlanks(Prefix(p));
      } else if (depth_ == 1) {
        name_ += Prefix(p);
      }
    }
    RemoveThrough(p);
  }

  void OnDot(size_t p) {
    if (bracketed_) {
      // Blanks around the dot are removed, so "x . org" gives "x.org".
      address_ += net::TrimBlanks(Prefix(p)) + u".";
      text_ = net::TrimLeftBlanks(std::u16string_view(text_).substr(p + 1));
    } else {
      address_ += Prefix(p) + u".";
      RemoveThrough(p);
    }
  }

  void OnOpenBracket(size_t p) {
    if (p > 0) name_ += Prefix(p);
    // OnBlank leaves a blank after the last word.
    name_ = net::TrimBlanks(name_);
    in_address_ = true;
    bracketed_ = true;
    RemoveThrough(p);
  }

  bool OnAt(size_t p) {
    after_at_ = true;
    // True after a closing ">": the rest of the text, at sign included, goes to the name, and
    // parsing stops.
    if (!in_address_ && bracketed_) {
      name_ += text_;
      return false;
    }
    in_address_ = true;
    address_ += Prefix(p) + u"@";
    RemoveThrough(p);
    return true;
  }

  void OnBackslash(size_t p) {
    if (in_quote_) {
      std::u16string escaped = Prefix(p);
      if (p + 1 < text_.size()) escaped += text_[p + 1];
      (in_address_ ? address_ : name_) += escaped;
    }
    // Removes the escaped character along with the backslash, so "\)" inside a comment does not
    // lower depth_.
    text_.erase(0, std::min(p + 2, text_.size()));
  }

  std::u16string text_;
  std::u16string& name_;
  std::u16string& address_;
  bool in_address_ = false;
  bool bracketed_ = false;
  bool in_quote_ = false;
  bool after_at_ = false;
  int depth_ = 0;
};

}  // namespace

EmailAddress::EmailAddress(std::u16string_view text) {
  SetText(text);
}

// text must not view this object's own name or address, as both are cleared before it is copied.
void EmailAddress::SetText(std::u16string_view text) {
  name_.clear();
  address_.clear();
  AddressParser(text, name_, address_).Run();
}

std::u16string EmailAddress::Text() const {
  std::u16string form;
  if (!address_.empty()) {
    const size_t at = address_.rfind(u'@');
    const std::u16string local = address_.substr(0, at);
    const std::u16string domain = at == npos ? std::u16string() : address_.substr(at);
    const auto first_odd = std::find_if_not(local.begin(), local.end(), IsAtomChar);
    // A dot as the first character outside the atom set is accepted, so john.doe stays bare, while
    // "john doe" is quoted and bracketed even without a name.
    if (first_odd == local.end() || *first_odd == u'.') {
      form = name_.empty() ? local + domain : u"<" + local + domain + u">";
    } else {
      form = u"<\"" + EscapeQuoted(local) + u"\"" + domain + u">";
    }
  } else if (!name_.empty()) {
    form = u"<>";
  }
  // A name that merely repeats the address is not printed, but it still puts the address in angle
  // brackets.
  if (name_.empty() || net::SameTextIgnoringCase(name_, address_)) return form;
  // A comma or a dot makes the name quoted: in "Doe, John" the quotes keep the comma from reading
  // as a list separator.
  const bool plain_name = std::all_of(name_.begin(), name_.end(),
                                      [](char16_t c) { return c == u' ' || IsAtomChar(c); });
  if (plain_name) return name_ + u" " + form;
  return u"\"" + EscapeQuoted(name_) + u"\" " + form;
}

std::u16string EmailAddress::Domain() const {
  const size_t at = address_.rfind(u'@');
  return at == npos ? std::u16string() : address_.substr(at + 1);
}

void EmailAddress::SetDomain(std::u16string_view value) {
  const size_t at = address_.find(u'@');
  address_ = address_.substr(0, at) + u"@" + std::u16string(value);
}

std::u16string EmailAddress::User() const {
  const size_t at = address_.rfind(u'@');
  return at == npos ? std::u16string() : address_.substr(0, at);
}

void EmailAddress::SetUser(std::u16string_view value) {
  const size_t at = address_.find(u'@');
  address_ = std::u16string(value) + u"@" + (at == npos ? address_ : address_.substr(at + 1));
}

void EmailAddress::Assign(const EmailAddress& source) {
  address_ = source.address_;
  name_ = source.name_;
}

EmailAddress& EmailAddressList::Add() {
  items_.push_back(std::make_unique<EmailAddress>());
  return *items_.back();
}

void EmailAddressList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("address list index out of bounds");
  items_.erase(items_.begin() + index);
}

void EmailAddressList::Assign(const EmailAddressList& source) {
  if (&source == this) return;
  Clear();
  AddItems(source);
}

std::u16string EmailAddressList::EMailAddresses() const {
  std::u16string result;
  for (const auto& item : items_) {
    if (!result.empty()) result += u", ";
    result += item->Text();
  }
  return result;
}

namespace {

// Adds an item parsed from text, and takes it back when it prints as nothing.
void AddUnlessEmpty(EmailAddressList& list, std::u16string_view text) {
  EmailAddress& item = list.Add();
  item.SetText(text);
  // The printed form is tested because text such as "(note)" is not blank and still yields neither
  // name nor address.
  const std::u16string printed = net::TrimBlanks(item.Text());
  if (printed.empty() || printed == u"<>") list.Delete(list.Count() - 1);
}

}  // namespace

void EmailAddressList::SetEMailAddresses(std::u16string_view list) {
  Clear();
  if (net::TrimBlanks(list).empty()) return;
  if (list.find_first_of(u":;(\", \t") == std::u16string_view::npos) {
    Add().SetText(net::TrimLeftBlanks(list));
    return;
  }
  std::u16string rest(list), pending;
  bool in_quote = false;
  int depth = 0;
  auto next_stop = [&] {
    if (depth > 0) return rest.find_first_of(u"(\\)");
    if (in_quote) return rest.find_first_of(u"\"\\");
    return rest.find_first_of(u":;(\", \t");
  };
  for (size_t p = next_stop(); p != npos; p = next_stop()) {
    const char16_t c = rest[p];
    const std::u16string prefix = rest.substr(0, p);
    if (c == u'\\') {
      // Both characters are copied unexamined, so an escaped quote does not end the quoted text.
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
        // An empty group such as "undisclosed:;" adds no item.
        if (!net::TrimBlanks(pending).empty()) {
          Add().SetText(net::TrimLeftBlanks(pending));
          pending.clear();
        }
        break;
      case u',':
        AddUnlessEmpty(*this, pending + prefix);
        pending.clear();
        break;
      default:  // blanks, quotes and parentheses stay in the entry's text
        pending += prefix + c;
        if (c == u'"') in_quote = !in_quote;
        if (c == u'(') ++depth;
        if (c == u')') --depth;
        break;
    }
  }
  if (net::TrimBlanks(pending).empty() && net::TrimBlanks(rest).empty()) return;
  AddUnlessEmpty(*this, net::TrimLeftBlanks(pending + rest));
}

void EmailAddressList::FillTStrings(net::StringList& strings) const {
  for (const auto& item : items_)
    strings.push_back(item->Text());
}

void EmailAddressList::AddItems(const EmailAddressList& list) {
  const int count = list.Count();  // list may be this list
  for (int i = 0; i < count; ++i)
    Add().Assign(list.Items(i));
}

void EmailAddressList::GetDomains(net::StringList& strings) const {
  strings.clear();
  for (const auto& item : items_) {
    // Lower case makes X.org and x.org one entry; addresses without an at sign share a single
    // empty one.
    std::u16string domain = LowerText(item->Domain());
    if (std::find(strings.begin(), strings.end(), domain) == strings.end()) {
      strings.push_back(std::move(domain));
    }
  }
}

void EmailAddressList::SortByDomain() {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < items_.size(); ++i) {
      // The strict comparison keeps items of equal domain in order and lets the loop end. It goes
      // by UTF-16 unit, so "Z.org" sorts before "a.org".
      if (items_[i - 1]->Domain() > items_[i]->Domain()) {
        // Contents move, not printed texts: a reparse could shift a domain and never settle.
        std::swap(*items_[i - 1], *items_[i]);
        swapped = true;
      }
    }
  }
}

void EmailAddressList::AddressesByDomain(EmailAddressList& list, std::u16string_view domain) const {
  // list must be another list than this one, whose items would be gone before the loop.
  list.Clear();
  for (const auto& item : items_) {
    if (net::SameTextIgnoringCase(item->Domain(), domain)) list.Add().SetText(item->Text());
  }
}

void DecodeAddressList(std::u16string_view text, EmailAddressList& list) {
  list.SetEMailAddresses(text);
  // Names are decoded after the split: "=?utf-8?Q?Doe=2C_J?=" holds a comma that would otherwise
  // cut the entry in two.
  for (int i = 0; i < list.Count(); ++i)
    DecodeAddressName(list.Items(i));
}

void DecodeAddressName(EmailAddress& item) {
  item.SetName(UnquoteName(DecodeEncodedWords(item.Name())));
}

std::u16string UnquoteName(std::u16string_view text) {
  if (text.empty() || text[0] != u'"') return std::u16string(text);
  const std::u16string_view rest = text.substr(1);
  // Without a closing quote find gives npos and the whole rest is kept.
  return std::u16string(rest.substr(0, rest.find(u'"')));
}

}  // namespace quillet::mime
