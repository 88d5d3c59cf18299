// Quick find: words to literal requests, one find per word.
#include "Velmar/DBEngine/Find/DBQuickFind.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBFindParser.h"
#include "Velmar/DBEngine/Find/DBPredicateBuilder.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

// Characters that mean something in request text, by ASCII equivalent.
bool DBQuickFindIsOperator(char16_t raw) {
  if (raw == 0x2026 || raw == 0x2264 || raw == 0x2265) return true;
  switch (Unicode::ConvertToASCII(raw)) {
    case u'!':
    case u'"':
    case u'#':
    case u'\'':
    case u'*':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
    case u'@':
    case u'\\':
    case u'~':
      return true;
    default:
      return false;
  }
}

bool DBQuickFindIsQuote(char16_t raw) { return Unicode::ConvertToASCII(raw) == u'"'; }
bool DBQuickFindIsDot(char16_t raw) { return Unicode::ConvertToASCII(raw) == u'.'; }

}  // namespace

DBQuickFind::DBQuickFind(const DBFileUser& fileUser, const Locale& locale,
                         const HBAbstractKey& table)
    : mFileUser(fileUser), mLocale(locale), mTable(table) {}

Error DBQuickFind::ParseString(const unistring& text) {
  mSearchString = text;
  const Text wrapped(text);
  return DBQuickFindBuilder::BuildQuickFind(*this, wrapped);
}

Error DBQuickFindBuilder::BuildQuickFind(DBQuickFind& quickFind, const Text& text) {
  const TextBuffer& buffer = text.GetBuffer();
  const uint32_t length = buffer.GetLength();
  uint32_t position = 0;
  DBFindParser::SkipWhiteSpaces(buffer, position);
  Error error;
  while (position < length && error.code == 0) {
    uint32_t end = position;
    unistring word;
    GetNextWord(text, position, end, word);
    error = BuildSingleFind(quickFind, word);
    position = end > position ? end : position + 1;
    DBFindParser::SkipWhiteSpaces(buffer, position);
  }
  return error;
}

void DBQuickFindBuilder::GetNextWord(const Text& text, uint32_t start, uint32_t& end,
                                     unistring& word) {
  const std::u16string chars = text.GetBuffer().Chars();
  const uint32_t length = uint32_t(chars.size());
  word.clear();
  end = start;
  if (start >= length) return;
  if (DBQuickFindIsQuote(chars[start])) {
    // A phrase: up to and including the closing quote.
    word.push_back(chars[start]);
    uint32_t i = start + 1;
    bool closed = false;
    while (i < length) {
      const char16_t c = chars[i];
      if (Unicode::ConvertToASCII(c) == u'\\' && i + 1 < length) {
        word.push_back(c);
        word.push_back(chars[i + 1]);
        i += 2;
        continue;
      }
      word.push_back(c);
      ++i;
      if (DBQuickFindIsQuote(c)) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      if (word.size() == 1) word.insert(word.begin(), u'\\');  // a lone quote: search for it
      else word.push_back(u'"');
    }
    end = i;
    return;
  }
  uint32_t i = start;
  while (i < length && !DBFindParser::IsWhiteSpace(chars[i])) {
    const char16_t c = chars[i];
    if (DBQuickFindIsDot(c)) {
      uint32_t run = i;
      while (run < length && DBQuickFindIsDot(chars[run])) ++run;
      for (uint32_t k = i; k < run; ++k) {
        if (run - i >= 2) word.push_back(u'\\');
        word.push_back(chars[k]);
      }
      i = run;
      continue;
    }
    if (Unicode::ConvertToASCII(c) == u'\\' && i + 1 < length && DBQuickFindIsQuote(chars[i + 1])) {
      word.push_back(c);
      word.push_back(chars[i + 1]);
      i += 2;
      continue;
    }
    if (DBQuickFindIsOperator(c)) word.push_back(u'\\');
    word.push_back(c);
    ++i;
  }
  end = i;
}

Error DBQuickFindBuilder::BuildSingleFind(DBQuickFind& quickFind, const unistring& word) {
  // The find only reads through the file user.
  auto& user = const_cast<DBFileUser&>(quickFind.GetFileUser());
  DBTempDataPtr value;
  auto find = std::make_unique<DBFind>(user, quickFind.GetTableKey());
  find->SetLocalOnly(true);
  Error result;
  for (const DBFieldSpec& spec : quickFind.GetFieldSpecs()) {
    DBTableProxy* proxy = user.GetTableProxy(spec.GetTableKey());
    DBFileUser* fieldUser = proxy ? proxy->GetFileUser() : nullptr;
    if (fieldUser == nullptr || !fieldUser->IsConnected()) continue;
    DBField field(proxy->GetFieldCatalog(), spec.GetFieldKey());
    if (!field.Exists() || field.GetAccessLevel() == kDBAccessNone) continue;
    const auto type = DBDataType(field.GetDataType());
    auto row = std::make_unique<DBFindRow>(find.get(), false);
    Error error;
    const size_t n = word.size();
    if (type != kDBDataType_Text && n >= 2 && DBQuickFindIsQuote(word.front()) &&
        DBQuickFindIsQuote(word.back()))
      error = value->SetAsText(unistring(word.substr(1, n - 2)), quickFind.GetLocale(), type);
    else
      error = value->SetAsText(word, quickFind.GetLocale(), type);
    if (error.code == 0) {
      value->SetIsRequest(true);
      value->Translate(nullptr, type, DBFileUser::GetLocale(fieldUser), false);
      DBPredicateBuilder builder(*value, field, spec);
      error = builder.BuildFinders(*row);
    }
    if (error.code == 0 && !row->IsEmpty()) find->Add(row.release());
    if (error.code == 500 || error.code == 501 || error.code == 508) continue;
    if (error.code != 0) {
      result = error;
      break;
    }
  }
  if (!find->GetRows().empty()) {
    DBQuickFindEntry entry;
    entry.mWord = word;
    entry.mFind = std::move(find);
    quickFind.GetEntries().push_back(std::move(entry));
  }
  return result;
}

}  // namespace Velmar
