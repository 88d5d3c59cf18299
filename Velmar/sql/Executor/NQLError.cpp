#include "Velmar/sql/Executor/NQLError.h"

#include <cstdio>

#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Scan/SqlErrors.h"

namespace NQL {

namespace {

Velmar::unistring NQLErrorDecimal(int64_t n, int width = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(n));
  Velmar::unistring text;
  for (const char* p = buf; *p; ++p) text.push_back(char16_t(*p));
  return text;
}

}  // namespace

NQLError::NQLError(int32_t code, int32_t line, int32_t column) {
  this->code = code;
  Initialize(line, column, 1, {});
}

NQLError::NQLError(const Velmar::Error& err) {
  code = err.code;
  Retrieve(err);
}

void NQLError::Initialize(int32_t line, int32_t column, int32_t messageNumber,
                          const std::vector<const Velmar::unistring*>& params) {
  mLine = line;
  mColumn = column;
  mMessageNumber = messageNumber;
  mParameters.clear();
  for (const Velmar::unistring* p : params) {
    if (!p) break;
    mParameters.push_back(*p);
  }
  message.clear();
  FormatErrorMessage(message, messageNumber);
}

void NQLError::FormatErrorMessage(Velmar::unistring& out, int32_t messageNumber) const {
  out.reserve(out.size() + 100);
  Velmar::unistring text = NonLocalizedStrings(messageNumber);
  if (!mParameters.empty()) Velmar::DBResource::SetParamText(text, mParameters);
  out += text;
}

bool NQLError::Retrieve(const Velmar::Error& err) {
  // The copy keeps the detail alive while it is read.
  Velmar::Error hold(err);
  const auto* details = dynamic_cast<const NQLError*>(hold.GetExtendedError());
  if (!details) return false;
  code = details->code;
  value = details->value;
  message = details->message;
  mParameters = details->mParameters;
  mMessageNumber = details->mMessageNumber;
  mLine = details->mLine;
  mColumn = details->mColumn;
  return true;
}

Velmar::unistring NQLError::GetFormattedString() const {
  Velmar::unistring text(u"NQL");
  text += NQLErrorDecimal(mMessageNumber, 4);
  text += u"/";
  AppendTokenLocation(text);
  text += u": ";
  text += message;
  return text;
}

void NQLError::AppendTokenLocation(Velmar::unistring& text) const {
  Velmar::unistring location = NonLocalizedStrings(0);
  Velmar::DBResource::SetParamText(location, NQLErrorDecimal(mLine), 0);
  Velmar::DBResource::SetParamText(location, NQLErrorDecimal(int64_t(mColumn) + 1), 1);
  text += location;
}

}  // namespace NQL
