#include "pop3/reply_pop3.h"

#include <array>

#include "net/string_helpers.h"

namespace quillet {

namespace {

// Searched in this order; the code stored is always this form of it.
const TIdStrings& StatusCodes() {
  static const TIdStrings codes = {ST_OK, ST_ERR, ST_SASLCONTINUE};
  return codes;
}

constexpr std::array<std::u16string_view, 5> kEnhancedCodes = {u"IN-USE", u"LOGIN-DELAY",
                                                               u"SYS/PERM", u"SYS/TEMP", u"AUTH"};

// 1-based position of the character after the status code, or 0 when the line has no
// delimiter. A leading "-" (of "-ERR") is skipped so that it is not taken for the hyphen
// of a continuation line.
size_t DelimiterPosition(std::u16string_view ALine) {
  const bool shifted = !ALine.empty() && ALine.front() == u'-';
  std::u16string_view rest = shifted ? ALine.substr(1) : ALine;
  size_t blank = rest.find(u' ') + 1;  // npos + 1 wraps to 0: none
  size_t hyphen = rest.find(u'-') + 1;
  size_t position;
  if (blank > 0) {
    position = (hyphen > 0 && hyphen < blank) ? hyphen : blank;
  } else if (hyphen > 0) {
    position = hyphen;
  } else {
    return 0;
  }
  return shifted ? position + 1 : position;
}

std::u16string StatusWord(std::u16string_view ALine, size_t APosition) {
  return std::u16string(APosition == 0 ? ALine : ALine.substr(0, APosition - 1));
}

std::u16string LineText(std::u16string_view ALine, size_t APosition) {
  return APosition == 0 || APosition >= ALine.size() ? std::u16string()
                                                     : std::u16string(ALine.substr(APosition));
}

// What servers actually send is accepted loosely: any letter case, and a code followed by
// more of its own detail ([SYS/TEMP/RETRY]).
bool IsLenientEnhancedCode(std::u16string_view AWord) {
  if (AWord.empty()) return true;
  if (AWord.front() != u'[' || AWord.back() != u']') return false;
  std::u16string_view inner = AWord.substr(1, AWord.find(u']') - 1);
  for (std::u16string_view code : kEnhancedCodes) {
    if (StartsWithIgnoringCase(inner, code)) return true;
  }
  return false;
}

}  // namespace

TIdReplyPOP3::TIdReplyPOP3(TIdReplies* ACollection, TIdReplies* AReplyTexts)
    : TIdReply(ACollection, AReplyTexts) {
  FCode = ST_OK;
}

void TIdReplyPOP3::Assign(const TIdReply& ASource) {
  const auto* source = dynamic_cast<const TIdReplyPOP3*>(&ASource);
  if (source == nullptr) {
    TIdReply::Assign(ASource);
    return;
  }
  if (source == this) return;
  SetCode(source->Code());
  FEnhancedCode = source->FEnhancedCode;
  FText = source->Text();
}

bool TIdReplyPOP3::CodeIsAcceptable(const std::u16string& ACode) const {
  return TrimBlanks(ACode).empty() || IndexInList(ACode, StatusCodes()) >= 0;
}

TIdStrings TIdReplyPOP3::GetFormattedReply() const {
  if (FCode.empty()) return FText;
  if (FText.empty()) return {FCode};
  const bool withEnhanced = FCode == ST_ERR && !FEnhancedCode.empty();
  TIdStrings lines;
  for (size_t i = 0; i < FText.size(); ++i) {
    std::u16string line = FCode + (i + 1 < FText.size() ? u"-" : u" ");
    if (withEnhanced) line += FEnhancedCode + u" ";
    lines.push_back(line + FText[i]);
  }
  return lines;
}

void TIdReplyPOP3::SetFormattedReply(const TIdStrings& AValue) {
  Clear();
  // An extended code belongs to the reply it came with, never to a later one.
  FEnhancedCode.clear();
  if (AValue.empty()) return;

  bool anyStatusWord = false;
  for (const std::u16string& line : AValue) {
    size_t position = DelimiterPosition(line);
    int index = IndexInList(StatusWord(line, position), StatusCodes());
    if (index >= 0) {
      anyStatusWord = true;
      if (&line == &AValue.front()) FCode = StatusCodes()[size_t(index)];
    }
  }

  for (const std::u16string& line : AValue) {
    std::u16string text = LineText(line, DelimiterPosition(line));
    if (FCode == ST_ERR) {
      size_t blank = text.find(u' ');
      std::u16string word = text.substr(0, blank);
      if (IsLenientEnhancedCode(word)) {
        text.erase(0, blank == std::u16string::npos ? text.size() : blank + 1);
        FEnhancedCode = word;
      }
    }
    FText.push_back(text);
  }
  if (!anyStatusWord) FCode = ST_ERR;
}

bool TIdReplyPOP3::IsEndMarker(const std::u16string& ALine) const {
  size_t position = DelimiterPosition(ALine);
  return position == 0 || ALine[position - 1] != u'-';
}

void TIdReplyPOP3::RaiseReplyError() const {
  throw EIdReplyPOP3Error(FCode, JoinReplyText(FText), FEnhancedCode);
}

void TIdReplyPOP3::SetEnhancedCode(const std::u16string& AValue) {
  if (AValue.empty()) {
    FEnhancedCode.clear();
    return;
  }
  std::u16string code = UpperAscii(AValue);
  if (code.front() != u'[') code.insert(code.begin(), u'[');
  if (code.back() != u']') code.push_back(u']');
  std::u16string_view inner = std::u16string_view(code).substr(1, code.find(u']') - 1);
  bool known = false;
  for (std::u16string_view candidate : kEnhancedCodes)
    known = known || inner == candidate;
  if (!known) throw EIdPOP3ReplyInvalidEnhancedCode(u"Invalid Enhanced Code: " + AValue);
  FEnhancedCode = code;
}

}  // namespace quillet
