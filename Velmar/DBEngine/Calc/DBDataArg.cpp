// Stored forms of value nodes.
#include "Velmar/DBEngine/Calc/DBDataArg.h"

#include <algorithm>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

namespace {

bool DBDataArgStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

void DBDataArgWriteNumber(SwapOStream& out, const DBDataArg& arg) {
  out.Put(uint8_t(kDBNumData));
  FixPt number = arg.GetNumber();
  if (arg.GetValueType() == DBDataArg::kBoolean) number = FixPt(arg.GetBoolean() ? 1 : 0, FixPt());
  number.WriteAsPolish(out);
}

}  // namespace

Error DBDataArg::WriteAsPolish(SwapOStream& out) const {
  if (DBDataArgStackShort()) return Error(7);
  switch (mType) {
    case kNumber:
    case kBoolean:
      DBDataArgWriteNumber(out, *this);
      return Error(0);
    case kText: {
      out.Put(uint8_t(kDBStringData));
      unistring text = mText;
      // A line break typed into a literal is stored as a space.
      std::replace(text.begin(), text.end(), char16_t(0xE004), char16_t(0x20));
      out.Put(text);
      out.Put(uint8_t(0));
      return Error(0);
    }
    case kEmpty:
      out.Put(uint8_t(kDBEmptyOp));
      return Error(0);
  }
  return Error(1224);
}

Error DBDataArg::WriteConstant(SwapOStream& out) const {
  if (mType == kNumber || mType == kBoolean) {
    DBDataArgWriteNumber(out, *this);
    out.Put(uint16_t(mFormatOptions));
    return Error(0);
  }
  if (mType == kText) {
    out.Put(uint8_t(kDBStringData));
    out.Put(mText);
    out.Put(uint8_t(0));
    return Error(0);
  }
  return WriteAsPolish(out);
}

Error DBSymbolArg::WriteAsPolish(SwapOStream& out) const {
  if (DBDataArgStackShort()) return Error(7);
  out.Put(uint8_t(kDBSymbolOp));
  out.Put(mText);
  out.Put(uint8_t(0));
  out.Put(uint8_t(mBracketed ? 1 : 0));
  return Error(0);
}

}  // namespace Velmar
