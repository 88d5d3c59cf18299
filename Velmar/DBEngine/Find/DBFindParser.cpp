// The request-text tokenizer.  One pass over the text: white space is
// skipped, GetOpcode names the operation at the position, and the operand
// text (GetNextText) that belongs to it goes to Process.  Plain text is
// classified by what follows it: a range operator makes it a range begin,
// the end of the text makes it the last word (kOpEqual in a non-text
// field, where a bare value means "equal").
#include "Velmar/DBEngine/Find/DBFindParser.h"

#include <string>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

// The unit at `position`, 0 past the end.
char16_t DBFindParserAt(const TextBuffer& text, uint32_t position) {
  if (position >= text.GetLength()) return 0;
  return *(text.begin() + int32_t(position));
}

constexpr char16_t kDBFindParserEllipsis = 0x2026;
constexpr char16_t kDBFindParserLessEqual = 0x2264;
constexpr char16_t kDBFindParserGreaterEqual = 0x2265;
constexpr char16_t kDBFindParserIdeoSpace = 0x3000;

char16_t DBFindParserASCII(const TextBuffer& text, uint32_t position) {
  return Unicode::ConvertToASCII(DBFindParserAt(text, position));
}

bool DBFindParserIsDigit(char16_t ascii) { return ascii >= u'0' && ascii <= u'9'; }

bool DBFindParserIsSpaceUnit(char16_t raw) {
  return raw == u' ' || raw == kDBFindParserIdeoSpace;
}

}  // namespace

DBFindParser::DBFindParser(Text& text, const Locale& locale, DBDataType type)
    : mText(text), mLocale(locale), mDataType(type) {}

DBFindParser::~DBFindParser() = default;

char16_t DBFindParser::Unit(uint32_t position) const {
  return DBFindParserAt(mText.GetBuffer(), position);
}

char16_t DBFindParser::ASCII(uint32_t position) const {
  return Unicode::ConvertToASCII(Unit(position));
}

uint32_t DBFindParser::Length() const { return mText.GetLength(); }

bool DBFindParser::HasSpaceThousandsSeparator() const {
  const International* intl = mLocale.GetInternational();
  if (!intl) return false;
  const char16_t separator = intl->GetThousandsSeparator();
  return separator != 0 && Unicode::ConvertToASCII(separator) == u' ';
}

bool DBFindParser::IsNumberSpace(const TextBuffer& text, uint32_t position, uint32_t end) const {
  return mDataType == kDBDataType_Number && DBFindParserIsSpaceUnit(DBFindParserAt(text, position)) &&
         position + 1 < end && DBFindParserIsDigit(DBFindParserASCII(text, position + 1)) &&
         HasSpaceThousandsSeparator();
}

bool DBFindParser::IsWhiteSpace(char16_t c) {
  // U+00A0 joins words (it is typed inside values), so it is no separator.
  if (c == 0x00A0) return false;
  return Unicode::IsWhitespace(c);
}

void DBFindParser::SkipWhiteSpaces(const TextBuffer& text, uint32_t& position) {
  const uint32_t length = text.GetLength();
  while (position < length && IsWhiteSpace(DBFindParserAt(text, position))) ++position;
}

bool DBFindParser::IsFindOperator(char16_t c) {
  if (c == kDBFindParserLessEqual || c == kDBFindParserGreaterEqual || c == kDBFindParserEllipsis)
    return true;
  switch (Unicode::ConvertToASCII(c)) {
    case u'!':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
      return true;
    default:
      return false;
  }
}

bool DBFindParser::IsRangeOperation(uint32_t position, uint32_t& length) const {
  const uint32_t end = Length();
  if (position >= end) return false;
  if (Unit(position) == kDBFindParserEllipsis) {
    length = 1;
    return true;
  }
  if (ASCII(position) != u'.' || position + 1 >= end || ASCII(position + 1) != u'.') return false;
  length = (position + 2 < end && ASCII(position + 2) == u'.') ? 3 : 2;
  return true;
}

DBFindParser::Opcode DBFindParser::GetOpcode(uint32_t position, uint32_t& next,
                                             bool& relaxed) const {
  const uint32_t end = Length();
  next = position;
  if (position >= end) return kOpEnd;
  const char16_t raw = Unit(position);
  const char16_t c = Unicode::ConvertToASCII(raw);
  const bool more = position + 1 < end;
  switch (c) {
    case u'\r':
      next = position + 1;
      return kOpSeparator;
    case u' ':
      if (DBFindParserIsSpaceUnit(raw)) {
        next = position + 1;
        return kOpSeparator;
      }
      return kOpText;
    case u'!':
      next = position + 1;
      return kOpDuplicates;
    case u'<':
      if (more && ASCII(position + 1) == u'=') {
        next = position + 2;
        return kOpLessOrEqual;
      }
      next = position + 1;
      return kOpLess;
    case u'>':
      if (more && ASCII(position + 1) == u'=') {
        next = position + 2;
        return kOpGreaterOrEqual;
      }
      next = position + 1;
      return kOpGreater;
    case u'=':
      if (more && ASCII(position + 1) == u'=') {
        next = position + 2;
        return next == end ? kOpExactEmpty : kOpExact;
      }
      next = position + 1;
      if (!more || DBFindParserIsSpaceUnit(Unit(position + 1)) || IsFindOperator(Unit(position + 1)))
        return kOpEmpty;
      return kOpEqual;
    case u'?':
      next = position + 1;
      return kOpInvalid;
    case u'~':
      relaxed = true;
      if (more && ASCII(position + 1) == u'=') {
        if (position + 2 < end && ASCII(position + 2) == u'=') {
          next = position + 3;
          return kOpExact;
        }
        next = position + 2;
        return kOpEqual;
      }
      next = position + 1;
      return kOpText;
    default:
      break;
  }
  if (raw == kDBFindParserLessEqual) {
    next = position + 1;
    return kOpLessOrEqual;
  }
  if (raw == kDBFindParserGreaterEqual) {
    next = position + 1;
    return kOpGreaterOrEqual;
  }
  if (c == u'.' || raw == kDBFindParserEllipsis) {
    uint32_t length = 0;
    if (IsRangeOperation(position, length)) {
      next = position + length;
      return kOpRange;
    }
  }
  return kOpText;
}

uint32_t DBFindParser::GetNextText(Text& out, uint32_t& position, uint32_t end) const {
  const TextBuffer& text = mText.GetBuffer();
  SkipWhiteSpaces(text, position);
  std::u16string collected;
  bool content = false;
  bool quoted = false;
  uint32_t i = position;
  while (i < end) {
    const char16_t raw = DBFindParserAt(text, i);
    const char16_t c = Unicode::ConvertToASCII(raw);
    if (quoted) {
      if (c == u'\\' && i + 1 < end) {
        collected.push_back(DBFindParserAt(text, i + 1));
        i += 2;
      } else {
        if (c == u'"') quoted = false;
        collected.push_back(raw);
        ++i;
      }
      content = true;
      continue;
    }
    if (c == u'!' || c == u'<' || c == u'=' || c == u'>' || raw == kDBFindParserLessEqual ||
        raw == kDBFindParserGreaterEqual)
      break;
    uint32_t rangeLength = 0;
    if (IsRangeOperation(i, rangeLength)) break;
    if (c == u'~' && i + 1 < end && DBFindParserASCII(text, i + 1) == u'=') break;
    if (c == u'?' && mDataType != kDBDataType_Text) break;
    if (c == u'\r' && content && mDataType == kDBDataType_Text) break;
    if (DBFindParserIsSpaceUnit(raw) && content) {
      if (!IsNumberSpace(text, i, end)) break;
    }
    if (c == u'\\') {
      if (i + 1 < end) collected.push_back(DBFindParserAt(text, i + 1));
      i += 2;
      content = true;
      continue;
    }
    if (c == u'"') quoted = true;
    collected.push_back(raw);
    if (c != u'~') content = true;
    ++i;
  }
  out.Set(collected.data(), uint32_t(collected.size()));
  return i < end ? i : end;
}

Error DBFindParser::Substitute(const Text& replacement, uint32_t start, uint32_t length,
                               uint32_t& next, uint32_t& end) const {
  const uint32_t before = Length();
  const Error error = mText.Replace(replacement, start, length);
  const uint32_t after = Length();
  next = next + after - before;
  end = end + after - before;
  return error;
}

Error DBFindParser::ParsePredicate() const {
  if (mDataType == kDBDataType_Binary) return Error(508);
  const TextBuffer& buffer = mText.GetBuffer();
  uint32_t end = Length();
  uint32_t p = 0;
  Error e;
  bool operationBefore = false;
  bool rangeBegun = false;
  Text t;
  const Text empty;
  while (p < end && e.code == 0) {
    SkipWhiteSpaces(buffer, p);
    if (p >= end) break;
    const uint32_t loopStart = p;
    bool relaxed = false;
    uint32_t next = p;
    const Opcode op = GetOpcode(p, next, relaxed);
    p = next;
    switch (op) {
      case kOpEqual:
      case kOpLess:
      case kOpLessOrEqual:
      case kOpGreater:
      case kOpGreaterOrEqual: {
        uint32_t start = p;
        next = GetNextText(t, start, end);
        e = Process(t, start, op, relaxed, next, end);
        if (t.GetLength() == 0) e = Error(op == kOpEqual ? 0 : 508);
        operationBefore = true;
        break;
      }
      case kOpExact:
        t.Set(buffer, p, end - p);
        next = end;
        e = Process(t, p, kOpExact, relaxed, next, end);
        operationBefore = true;
        break;
      case kOpRange: {
        uint32_t start = p;
        next = GetNextText(t, start, end);
        if (!rangeBegun) e = Process(empty, p, kOpRangeOpenBegin, relaxed, next, end);
        if (e.code == 0) {
          if (t.GetLength() != 0) e = Process(t, start, kOpRangeEnd, relaxed, next, end);
          else e = Process(empty, next, kOpRangeOpenEnd, relaxed, next, end);
        }
        rangeBegun = false;
        operationBefore = true;
        break;
      }
      case kOpDuplicates:
      case kOpEmpty:
      case kOpExactEmpty:
        e = Process(empty, next, op, relaxed, next, end);
        operationBefore = true;
        break;
      case kOpInvalid:
        SkipWhiteSpaces(buffer, next);
        e = Error(508);
        if (!operationBefore && next >= end)
          e = Process(empty, p, kOpInvalid, relaxed, next, end);
        operationBefore = false;
        break;
      case kOpText: {
        uint32_t start = p;
        next = GetNextText(t, start, end);
        if (t.GetLength() == 0) break;  // "~" alone

        Opcode textOp = kOpText;
        uint32_t rangeLength = 0;
        if (next >= end) {
          textOp = mDataType == kDBDataType_Text ? kOpText : kOpEqual;
        } else if (IsRangeOperation(next, rangeLength) ||
                   ((DBFindParserIsSpaceUnit(Unit(next)) || Unit(next) == u'\r') &&
                    IsRangeOperation(next + 1, rangeLength))) {
          textOp = kOpRangeBegin;
          rangeBegun = true;
        }
        e = Process(t, start, textOp, relaxed, next, end);
        operationBefore = true;
        break;
      }
      case kOpSeparator:
      case kOpEnd:
      default:
        break;
    }
    // Every step moves on, whatever an implementation did to the text.
    p = next > loopStart ? next : loopStart + 1;
    t.Set(u"", 0);
  }
  return e;
}

}  // namespace Velmar
