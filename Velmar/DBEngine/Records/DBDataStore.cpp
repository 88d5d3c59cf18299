// The stored form of Velmar::DBData.
//
// A field value is stored as its text form in the file's locale, SCSU-
// compressed, through the character stream of the keyed storage under the
// value key K:
//
//   - short, unstyled, simple text (one compressed byte per character, no
//     character above U+01A9, no line feed, no surrogate) is one plain
//     value at K;
//   - anything else makes K an anchor: a 4/8/12-byte header under KBegin
//     (byte count, character count, flags) and the bytes in blobs of at
//     most 1000 bytes under serial sub-keys.
//
// Flags: 1 character runs stored at K + KEnd + 1, 2 paragraph runs stored
// at K + KEnd + 2, 4 simple text.  An empty value has no entry.  A
// container kept in the file's container library is stored as its library
// key in upper-case hexadecimal ("." between sub-keys) ended by U+E000.
//
// Loading is lazy: the value's text stays bound to a reader on the stored
// bytes and pulls characters on demand.
#include "Velmar/DBEngine/Records/DBData.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HBUnicodeIStream.h"

namespace Velmar {
namespace {

constexpr char16_t kDBDataReferenceEnd = 0xE000;
// Bytes of a library key, with its length byte, that a reference may name.
constexpr uint32_t kDBDataReferenceKeyLimit = 6;
// Bytes the compressor hands to the writer at a time.
constexpr size_t kDBDataWriteChunk = 256;

unistring DBDataStoreText(const Text& text) {
  unistring out;
  (void)text.GetBuffer().Get(out, 0, text.GetLength());
  return out;
}

char16_t DBDataStoreDecimal(const Locale& l) {
  return l.GetInternational() ? l->GetDecimalPoint() : u'.';
}

char16_t DBDataStoreThousands(const Locale& l) {
  return l.GetInternational() ? l->GetThousandsSeparator() : u',';
}

// Rewrites the separators of a number text from one locale's conventions
// into another's, both at once, leaving every other character as typed.
void DBDataStoreTranslateNumber(unistring& text, const Locale& from, const Locale& to) {
  const char16_t fromDecimal = DBDataStoreDecimal(from);
  const char16_t fromThousands = DBDataStoreThousands(from);
  const char16_t toDecimal = DBDataStoreDecimal(to);
  const char16_t toThousands = DBDataStoreThousands(to);
  if (fromDecimal == toDecimal && fromThousands == toThousands) return;
  for (char16_t& c : text) {
    if (c == fromDecimal) c = toDecimal;
    else if (c == fromThousands) c = toThousands;
  }
}

const Locale& DBDataStoreUsable(const Locale& locale) {
  static const Locale* system = new Locale(Locale::kType_System);
  return locale.GetInternational() ? locale : *system;
}

}  // namespace

const HBKey<3> DBData::KCharacterRunKey(uint8_t(1));
const HBKey<3> DBData::KParagraphRunKey(uint8_t(2));

// ---------------------------------------------------------------------------
// Save and WriteText
// ---------------------------------------------------------------------------

Error DBData::Save(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
                   DBDataType type, const HBAbstractKey& tableKey, DBRecordCursor* cursor) {
  DBBinaryData* container = type == kDBDataType_Binary ? GetBinaryData(false) : nullptr;
  if (container && container->GetCount() > 0) {
    // Container streams go into the table's container library; the field
    // keeps the reference text.
    const bool sameEntry = container->IsLibraryReference() &&
                           container->GetFileUser() == fileUser &&
                           container->GetTableKey() == tableKey &&
                           !(container->GetLibraryKey() == KUnknown);
    Error e;
    if (sameEntry) {
      // Already in this table's library: one more field refers to it.
      DBLibrary::AdjustReferenceCount(const_cast<DBFileUser*>(fileUser), tableKey, container->GetLibraryKey(), 1);
    } else {
      e = container->LoadAll();
      if (e.code) return e;
      e = container->Save(const_cast<DBFileUser*>(fileUser), tableKey, key, cursor);
      if (e.code) return e;
    }
    unistring reference;
    container->GetLibraryKey().InternalKeyToText(reference);
    reference.push_back(kDBDataReferenceEnd);
    Text& text = EnsureText();
    (void)text.Set(reference.data(), uint32_t(reference.size()));
    e = WriteText(position, key);
    (void)text.Reset();
    return e;
  }
  Translate(fileUser, type, DBFileUser::GetLocale(fileUser), false);
  const Text& text = GetAsText();
  if (text.GetLength() == 0) {
    (void)position.Delete(key);
    return Error(0);
  }
  return WriteText(position, key);
}

Error DBData::WriteText(HBPosition& position, const HBAbstractKey& key) {
  Text& text = EnsureText();
  // The write replaces the stored bytes the text may still be reading.
  if (!text.GetBuffer().IsFullyLoaded()) {
    Error e = text.GetBuffer().LoadFromStream();
    if (e.code) return e;
  }
  uint32_t flags = uint32_t(text.HasNonDefaultStyle(true)) & 3u;

  // Compressing first keeps a text that cannot be stored (an unpaired
  // surrogate) from leaving half a value behind.
  SCSUCompressFromText compressor(text);
  std::vector<char> bytes;
  if (!compressor.Compress(bytes)) return Error(2);
  if (!compressor.complexText) flags |= 4u;

  if (mTextWriter) mTextWriter->Reposition(position, key);
  else mTextWriter = new HBCharOStream(position, key);
  for (size_t at = 0; at < bytes.size(); at += kDBDataWriteChunk) {
    const size_t n = std::min(kDBDataWriteChunk, bytes.size() - at);
    mTextWriter->write(bytes.data() + at, std::streamsize(n));
  }
  mTextWriter->Buffer().SetCharCount(text.GetLength());
  mTextWriter->Buffer().SetTextFlags(flags);
  (void)mTextWriter->Flush();

  HBKey<255> runKey;
  if (flags & 1u) {
    (void)runKey.Concat(key, KEnd, KCharacterRunKey);
    mTextWriter->Reposition(position, runKey);
    (void)text.SaveCharacterStyles(*mTextWriter, false);
    (void)mTextWriter->Flush();
  }
  if (flags & 2u) {
    (void)runKey.Concat(key, KEnd, KParagraphRunKey);
    mTextWriter->Reposition(position, runKey);
    (void)text.SaveParagraphStyles(*mTextWriter, false);
    (void)mTextWriter->Flush();
  }
  // A write that did not land (a position that can no longer be written)
  // is reported, not taken for success.
  HBPosition probe(position);
  if (probe.Get(key) == HBPosition::kNoEntry) return Error(10);
  return Error(0);
}

// ---------------------------------------------------------------------------
// Load and ReadText
// ---------------------------------------------------------------------------

Error DBData::Load(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
                   DBDataType type, uint32_t styleMask, const HBAbstractKey& tableKey) {
  mFontFileUser = fileUser;
  mLocaleFileUser = fileUser;
  mLocale = fileUser ? DBFileUser::GetLocale(fileUser) : Locale(Locale::kType_System);
  mCurrentKind = kDBDataType_Text;
  mDataType = type;
  mNativeValid = type == kDBDataType_Text;
  mIsRequest = false;
  mTextValid = true;
  Error e = ReadText(position, key, styleMask);
  if (e.code || styleMask == kExistenceProbe) return e;
  if (type == kDBDataType_Binary) {
    const Text& text = EnsureText();
    const uint32_t n = text.GetLength();
    if (n >= 1) {
      unistring chars = DBDataStoreText(text);
      HBKey<255> libraryKey;
      if (chars.back() == kDBDataReferenceEnd &&
          libraryKey.InternalTextToKey(chars, int32_t(n - 1), kDBDataReferenceKeyLimit)) {
        if (mContainer) mContainer->Reset(const_cast<DBFileUser*>(fileUser), tableKey, libraryKey);
        else mContainer = new DBBinaryData(const_cast<DBFileUser*>(fileUser), tableKey, libraryKey);
        (void)mText->Reset();
        mTextValid = false;
        mNativeValid = true;
        mCurrentKind = kDBDataType_Binary;
      }
    }
  }
  return Error(0);
}

Error DBData::ReadText(HBPosition& position, const HBAbstractKey& key, uint32_t styleMask) {
  Text& text = EnsureText();
  if (styleMask == kExistenceProbe) {
    (void)text.Reset();
    HBPosition probe(position);
    if (probe.Get(key) != HBPosition::kNoEntry) return Error(0);
    return probe.IsValid() ? Error(8) : Error(10);
  }
  try {
    HBUnicodeIStream* reader = mTextReader.Get();
    if (reader && !position.IsValid(true)) return Error(-1);
    // Drop the text's hold on the reader first so that a reader nobody else
    // reads from can be repositioned.
    (void)text.Reset();
    if (reader && reader->refCount.load() == 1) {
      reader->Reposition(position, key);
    } else {
      mTextReader = new HBUnicodeIStream(position, key);
      reader = mTextReader.Get();
    }
    HBUnicodeIStream::StreamBuffer& buffer = reader->Buffer();
    if (!buffer.Found()) {
      mTextReader = nullptr;
      return position.IsValid() ? Error(0) : Error(10);
    }
    // SCSU never yields more characters than bytes: a larger count is a
    // damaged header.
    if (buffer.GetCharCount() > buffer.GetByteCount()) {
      mTextReader = nullptr;
      return Error(2);
    }
    const uint32_t flags = buffer.GetTextFlags();
    Error e = text.Reset(reader);
    if (e.code) {
      (void)text.Reset();
      mTextReader = nullptr;
      return Error(2);
    }
    if (buffer.GetKind() == HBPosition::kHierarchyEntry) {
      HBKey<255> runKey;
      if ((flags & 1u) && (styleMask & 1u)) {
        (void)runKey.Concat(key, KEnd, KCharacterRunKey);
        HBCharIStream runs(position, runKey);
        // Damaged runs are skipped: the characters stay, unstyled.
        if (!text.LoadCharacterStyles(runs)) text.ResetAllStyleBuffers();
      }
      if ((flags & 2u) && (styleMask & 2u)) {
        (void)runKey.Concat(key, KEnd, KParagraphRunKey);
        HBCharIStream runs(position, runKey);
        if (!text.LoadParagraphStyles(runs)) text.ResetAllStyleBuffers();
      }
    }
    return Error(0);
  } catch (...) {
    (void)text.Reset();
    mTextReader = nullptr;
    return Error(2);
  }
}

// ---------------------------------------------------------------------------
// Translation between locales and font catalogs
// ---------------------------------------------------------------------------

void DBData::Translate(const DBFileUser* fileUser, DBDataType type, const Locale& locale,
                       bool keepNative) {
  if (fileUser && fileUser == mLocaleFileUser) {
    TranslateFonts(fileUser);
    return;
  }
  if (type == kDBDataType_Binary || mCurrentKind == kDBDataType_Binary) {
    if (fileUser) TranslateFonts(fileUser);
    return;
  }
  const bool leaveText =
      !mTextValid || (type == kDBDataType_Text && mCurrentKind == kDBDataType_Text && !keepNative);
  if (!leaveText && !(mIsRequest && !(mLocale == locale)) &&
      !(mLocale.Equivalent(locale) && !keepNative)) {
    const Locale old = DBDataStoreUsable(mLocale);
    const Locale& target = DBDataStoreUsable(locale);
    const DBDataType oldType = mDataType;
    Text& text = EnsureText();
    unistring chars;
    switch (type) {
      case kDBDataType_Text:
        if (keepNative) {
          if (mDataType == kDBDataType_Number || mDataType == kDBDataType_Boolean) {
            mNumber.GetText(chars, DBDataStoreDecimal(old));
            (void)text.Set(chars.data(), uint32_t(chars.size()));
          } else if (mDataType >= kDBDataType_Date && mDataType <= kDBDataType_TimeStamp) {
            GetAsDateType(mDataType).GetText(chars, old);
            (void)text.Set(chars.data(), uint32_t(chars.size()));
          }
          mNativeValid = true;
        }
        break;
      case kDBDataType_Number:
      case kDBDataType_Boolean:
        chars = DBDataStoreText(text);
        if (keepNative) {
          (void)mNumber.Set(chars.data(), chars.size(), DBDataStoreDecimal(old),
                            DBDataStoreThousands(old));
          mNativeValid = true;
        } else {
          DBDataStoreTranslateNumber(chars, old, target);
          (void)text.Set(chars.data(), uint32_t(chars.size()));
          mCurrentKind = kDBDataType_Text;
          mNativeValid = mDataType == kDBDataType_Text;
        }
        break;
      case kDBDataType_Date:
      case kDBDataType_Time:
      case kDBDataType_TimeStamp: {
        DateTime& slot = type == kDBDataType_Date   ? mDate
                         : type == kDBDataType_Time ? mTime
                                                    : mTimeStamp;
        slot = DateTime();
        (void)slot.Set(DBDataStoreText(text), old);
        mNativeValid = true;
        const bool parsed = slot.parseResult != DateTime::kParse_Invalid &&
                            slot.parseResult != DateTime::kParse_NotSet;
        const bool rewrite = parsed && (type == kDBDataType_Date   ? slot.hasDate != 0
                                        : type == kDBDataType_Time ? slot.timeStyle != 0
                                                                   : true);
        if (rewrite) {
          if (type != kDBDataType_Time) slot.dateSeparator = 0;
          slot.GetText(chars, target);
          (void)text.Set(chars.data(), uint32_t(chars.size()));
        }
        break;
      }
      default: break;
    }
    mCurrentKind = keepNative ? oldType : kDBDataType_Text;
    mDataType = type;
  }
  mLocale = locale;
  mLocaleFileUser = fileUser;
  if (fileUser) TranslateFonts(fileUser);
}

void DBData::Translate(const DBFileUser* fileUser, DBDataType type, Locale::Type localeType) {
  if (fileUser) Translate(fileUser, type, DBFileUser::GetLocale(fileUser), false);
  else Translate(fileUser, type, Locale(localeType), false);
}

void DBData::TranslateFonts(const DBFileUser* fileUser) {
  if (fileUser == mFontFileUser) return;
  // Font ids are re-mapped through the font catalogs of the two files; a
  // value that was not tied to a file's fonts keeps its ids.
  mFontFileUser = fileUser;
}

void DBData::TranslateToLocale(unistring& text, const Locale& from, const Locale& to,
                               DBDataType type) {
  switch (type) {
    case kDBDataType_Number:
    case kDBDataType_Boolean: DBDataStoreTranslateNumber(text, from, to); break;
    case kDBDataType_Date:
    case kDBDataType_Time:
    case kDBDataType_TimeStamp: {
      unistring out;
      DateTime::Translate(text, out, DBDataStoreUsable(from), DBDataStoreUsable(to));
      text = out;
      break;
    }
    default: break;
  }
}

}  // namespace Velmar
