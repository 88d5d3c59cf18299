// Velmar::DBData: the one typed value of the engine.
//
// Every field value a record cursor reads or writes, every calculation
// argument and result, every script variable and every value handed to a
// plug-in is a DBData.  A value has a declared type (text, number, date,
// time, timestamp, container; Boolean is held as a number) and can be read
// as any of the others.  It keeps a text form and one native form side by
// side and converts lazily between them, always under a Locale that says
// how its text is written:
//
//   - the text is valid when it holds the value's current text form;
//   - native valid means the slot of the declared type holds the value;
//   - the current kind names the form produced last.
//
// Every conversion goes from the declared type to the asked form, never
// through a third form, and reading another form never overwrites the
// declared-type slot.  Conversions do not fail: text that does not parse
// leaves its parse state in the number (FixPt status) or the date-time
// (parseResult), which IsValid reports.
//
// Scratch values: short-lived values come from a process-wide lock-free
// pool (GrabTempBuffer, GetTempDBData, DBTempDataPtr) and go back through
// ReleaseTempBuffer or the holder, never delete.  A value taken from the
// pool is in the default state (declared type text, system locale, no file
// users); it keeps nothing of its previous user but its reusable stream
// objects.
//
// Stored form: Save and Load write and read a value under a key of a
// record (its text form in the file's locale, SCSU-compressed, style runs
// under two sub-keys, containers as a library reference); see the second
// half of the class.
//
// Thread-safety: a value belongs to one thread at a time.  The pool may be
// used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class ByteBuffer;
class DBBinaryData;
class DBFileUser;
class DBRecordCursor;
class HBCharOStream;
class HBPosition;
class HBUnicodeIStream;
class International;
class Text;
class TextBuffer;
template <typename T>
class LockFreeStack;

// Stored in field definitions and passed through the plug-in interface;
// the values are fixed.
enum DBDataType : int32_t {
  kDBDataType_Invalid = 0,
  kDBDataType_Text = 1,
  kDBDataType_Number = 2,
  kDBDataType_Date = 3,
  kDBDataType_Time = 4,
  kDBDataType_TimeStamp = 5,
  kDBDataType_Binary = 6,
  kDBDataType_Boolean = 7,  // held as a number
};

class DBData {
 public:
  // A byte consumer fed by RunEncoder.  Subclasses live with their users.
  class Encoder {
   public:
    virtual ~Encoder() = default;
    // Consumes `input` and leaves the outcome in `result`.
    virtual Error Encode(ByteBuffer& input, DBData& result) const = 0;

    // The code unit that replaces every line ending of a text before it is
    // encoded (0 the pair CR LF, 0xFFFF leaves line endings alone).
    char16_t GetLineEnding() const { return mLineEnding; }
    void SetLineEnding(char16_t c) { mLineEnding = c; }
    // The encoding in which a text is turned into bytes.
    Unicode::Encoding GetEncoding() const { return mEncoding; }
    void SetEncoding(Unicode::Encoding e) { mEncoding = e; }

   private:
    char16_t mLineEnding = 0xFFFF;
    Unicode::Encoding mEncoding = Unicode::kEncoding_UTF8;
  };

  // Gives a pooled value back to the pool.
  struct TempBufferDeleter {
    void operator()(DBData* data) const { ReleaseTempBuffer(data); }
  };
  using TempPtr = std::unique_ptr<DBData, TempBufferDeleter>;

  // ----- construction -----
  // Declared type text, no text yet, empty slots, the system locale.
  DBData();
  // Wraps `text` without owning it (a null text: an owned one is made on
  // first need).  Both file users become `fileUser`, the locale its
  // locale (the system locale when null).
  DBData(const DBFileUser* fileUser, Text* text, DBDataType type);
  DBData(const DBFileUser& fileUser, Text* text, DBDataType type);
  // Always owns its copy of the text; streams are not copied.
  DBData(const DBData& other);
  DBData& operator=(const DBData& other);
  ~DBData();

  // ----- setting -----
  // Current kind none; the declared type becomes `type` unless it is 0.
  void Clear(DBDataType type);
  // After the caller filled the text (operator-> or GetTextObj): the text
  // is the value, read in `locale` as `type`.
  void SetTextState(const Locale& locale, DBDataType type);
  // The same with `fileUser`'s locale (the value's own when null); both
  // file users become `fileUser`.
  void SetTextState(const DBFileUser* fileUser, DBDataType type);
  // Copies into the owned text; on error nothing changes.
  Error SetAsText(const Text& text, const DBFileUser* fileUser, DBDataType type);
  Error SetAsText(const Text& text, const Locale& locale, DBDataType type);
  Error SetAsText(const unistring& text, const Locale& locale, DBDataType type);
  Error SetAsText(const char16_t* chars, uint32_t count, const Locale& locale,
                  DBDataType type);
  // Drops the style runs, converts the bytes from `encoding`; error 2 (and
  // no change) when they do not convert.
  Error SetAsText(const char* bytes, uint32_t count, Unicode::Encoding encoding,
                  const Locale& locale, DBDataType type);
  // Adopts `text` (owned when `owns`), deleting an owned previous text.
  void SetTextPtr(Text* text, bool owns, const DBFileUser* fileUser, DBDataType type);
  void SetAsNumber(const FixPt& number, DBDataType type);
  // `kind` 3 date, 4 time, anything else timestamp.
  void SetDateTime(const DateTime& value, DBDataType kind, DBDataType type);
  // The container, made on first need; with `makeContainer` the value
  // becomes a container value.
  DBBinaryData* GetBinaryData(bool makeContainer);
  const DBBinaryData* GetBinaryData() const;
  void SetFileUser(const DBFileUser* fileUser);
  void SetLocale(const Locale& locale);
  void ResetLocaleToSystemSettings();
  // The next text read regenerates the text.
  void FlushTextCache() { mTextValid = false; }
  void ConvertTimeStyle(DateTime::TimeStyle style);
  // The text holds find-request criteria, not a value.
  void SetIsRequest(bool request) { mIsRequest = request; }
  bool IsRequest() const { return mIsRequest; }

  // ----- reading (each brings the value to the asked form first) -----
  const Text& GetAsText() const;
  const FixPt& GetAsNumber() const;
  const DateTime& GetAsDate() const;
  const DateTime& GetAsTime() const;
  const DateTime& GetAsTimeStamp() const;
  // 3 the date, 4 the time, any other type the timestamp.
  const DateTime& GetAsDateType(DBDataType type) const;
  // The text for editing: the text becomes the value's form.
  Text* operator->();
  // The text object, made empty when missing; no conversion.
  Text& GetTextObj();
  bool GetAsBoolean() const;
  // Loads every character of a lazily loaded text now.
  Error FullyLoadFromStream();
  void ConvertToNative() const;
  // Changes the declared type in place.
  void ConvertData(DBDataType type);
  bool IsEmpty() const;
  bool IsValid() const;
  bool IsExportable();
  uint64_t GetMemoryFootprint() const;

  DBDataType GetDataType() const { return mDataType; }
  DBDataType GetCurrentKind() const { return mCurrentKind; }
  const Locale& GetLocale() const { return mLocale; }
  const DBFileUser* GetFontFileUser() const { return mFontFileUser; }
  const DBFileUser* GetLocaleFileUser() const { return mLocaleFileUser; }
  bool IsTextValid() const { return mTextValid; }
  bool IsNativeValid() const { return mNativeValid; }

  // ----- comparison: both values are first converted to `type` -----
  static bool Equal(const DBData& a, const DBData& b, DBDataType type);
  static int Compare(const DBData& a, const DBData& b, DBDataType type);
  static bool ExactEqual(const DBData& a, const DBData& b, DBDataType type);
  static int ExactCompare(const DBData& a, const DBData& b, DBDataType type);
  // The order a field index sees: the first values of both texts compared
  // by their index sort keys (so two values that index as one entry are
  // equal).
  static bool IndexEqual(const DBData& a, const DBData& b, DBDataType type);
  static int IndexCompare(const DBData& a, const Text& text, DBDataType type,
                          const International& international);

  // ----- checks of entered values (0, or 500 date, 501 time, 502 number) -----
  // `strict` refuses what parsed only with a correction; `dropOtherPart`
  // lets a date carry a time (and a time a date) that is then dropped
  // from the text.  The date-time checks judge a text already parsed into
  // `value` and may rewrite both when they pass.
  static Error ValidateNumber(const FixPt& number, bool strict);
  static Error ValidateAsNumber(const TextBuffer& text, const Locale& locale, bool strict);
  static Error ValidateDate(Text& text, DateTime& value, const Locale& locale, bool strict,
                            bool dropTime);
  static Error ValidateTime(Text& text, DateTime& value, const Locale& locale, bool strict,
                            bool dropDate);
  static Error ValidateTimeStamp(Text& text, DateTime& value, const Locale& locale, bool strict);
  // Parses `text` as `type` and judges it; texts, containers and Booleans
  // always pass.
  static Error Validate(Text& text, const Locale& locale, DBDataType type, bool strict,
                        bool dropOtherPart);
  // Judges this value as `type`; the value becomes text-current.
  Error Validate(DBDataType type, bool strict, bool dropOtherPart);
  // The first of number, date, time and timestamp that `text` passes as,
  // else text (the text's characters then come back unchanged).
  static DBDataType GuessDataType(Text& text, const Locale& locale, bool strict,
                                  bool dropOtherPart);
  // This value's text is a list, one value a line.  The character offset
  // of the line that equals `value` (by index order with `indexCompare`),
  // or -1; `index` receives its position counted from 0 (empty lines
  // count).  With `remove` the line and its separator are deleted.
  int32_t FindValueInList(const DBData& value, int32_t& index, bool remove, bool indexCompare);

  // ----- encoders -----
  // Feeds the bytes of `source` to `encoder`, with this value receiving
  // the result.
  Error RunEncoder(const DBFileUser* fileUser, const DBData& source, const Encoder& encoder);

  // ----- stored form -----
  // Sub-keys under a value key that hold its character and paragraph style
  // runs (after KEnd).
  static const HBKey<3> KCharacterRunKey;
  static const HBKey<3> KParagraphRunKey;
  // A Load style mask that only asks whether a value is stored.
  static constexpr uint32_t kExistenceProbe = 0xFF00;

  // Writes the value at `key` below `position` as `type`, in the file's
  // locale.  An empty value deletes the key.  `tableKey` names the table
  // whose container library holds container streams.  Returns the write's
  // error: 2 when the text cannot be compressed (nothing is written), 10
  // when the position can no longer be written.
  Error Save(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
             DBDataType type, const HBAbstractKey& tableKey, DBRecordCursor* cursor);
  // Reads the value stored at `key` as `type`.  `styleMask` bit 0 loads
  // character runs, bit 1 paragraph runs; kExistenceProbe only asks
  // whether a value exists (8 not found, 10 not found and the position
  // no longer valid).  A missing value loads empty with 0.  Damaged bytes
  // load an empty text with 2; a position gone invalid gives 10.
  Error Load(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
             DBDataType type, uint32_t styleMask, const HBAbstractKey& tableKey);
  // The text layer of Save and Load.
  Error WriteText(HBPosition& position, const HBAbstractKey& key);
  Error ReadText(HBPosition& position, const HBAbstractKey& key, uint32_t styleMask);

  // Moves the text form from the value's locale into `locale` and sets the
  // declared type.  With `keepNative` the native slot is filled and the
  // text regenerated from it instead of being rewritten in place.
  void Translate(const DBFileUser* fileUser, DBDataType type, const Locale& locale,
                 bool keepNative);
  void Translate(const DBFileUser* fileUser, DBDataType type, Locale::Type localeType);
  // Re-maps font ids of the text's character styles to `fileUser`'s fonts.
  void TranslateFonts(const DBFileUser* fileUser);
  // Rewrites a text holding a value of `type` from one locale's
  // conventions into another's.
  static void TranslateToLocale(unistring& text, const Locale& from, const Locale& to,
                                DBDataType type);

  // Store and fetch a string in the fixed catalog locale, so that it
  // means the same whatever the file's or the user's locale; `locale` is
  // the one the caller reads and writes it in.  Reading leaves `out` as it
  // was when nothing is stored.
  static void WriteTranslatedTextData(HBPosition& position, const HBAbstractKey& key,
                                      const unistring& text, const Locale& locale, bool strict,
                                      bool dropOtherPart);
  static void ReadTranslatedTextData(HBPosition& position, const HBAbstractKey& key,
                                     unistring& out, const Locale& locale, bool strict,
                                     bool dropOtherPart);

  // ----- scratch pool -----
  // Fills the pool with 10 values (engine start).
  static void InitTempBufferPool();
  static DBData* GrabTempBuffer();
  // Resets the value and pushes it; null is ignored.
  static void ReleaseTempBuffer(DBData* data);
  static TempPtr GetTempDBData();
  // Deletes the pooled values (engine shutdown).
  static void ClearCachedTempBuffers();

 private:
  void CopyDataBuffer(const DBData& source, DBDataType kind);
  void ResetContainerIfStreams();
  Text& EnsureText() const;
  // Conversions from the current kind; each ends with the current kind set
  // to its target (the text conversion sets text valid instead).
  void ConvertToText() const;
  void ConvertToNumber() const;
  void ConvertToDate() const;
  void ConvertToTime() const;
  void ConvertToTimeStamp() const;
  void DropStreamsForPool();

  static LockFreeStack<DBData> sTempBufferCache;

  mutable DBDataType mCurrentKind = kDBDataType_Invalid;
  DBDataType mDataType = kDBDataType_Text;
  bool mIsRequest = false;
  mutable bool mTextValid = false;
  mutable bool mNativeValid = false;
  bool mOwnsText = true;
  mutable Text* mText = nullptr;
  mutable FixPt mNumber;
  mutable DateTime mDate;
  mutable DateTime mTime;
  mutable DateTime mTimeStamp;
  mutable DBBinaryData* mContainer = nullptr;
  const DBFileUser* mFontFileUser = nullptr;
  const DBFileUser* mLocaleFileUser = nullptr;
  Locale mLocale;
  HBCharOStream* mTextWriter = nullptr;
  RefCountedObjPtr<HBUnicodeIStream> mTextReader;
};

// Holds one pooled value and gives it back when it goes out of scope.
class DBTempDataPtr {
 public:
  DBTempDataPtr() : mDataPtr(DBData::GrabTempBuffer()) {}
  ~DBTempDataPtr() { DBData::ReleaseTempBuffer(mDataPtr); }
  DBTempDataPtr(const DBTempDataPtr&) = delete;
  DBTempDataPtr& operator=(const DBTempDataPtr&) = delete;
  DBData* operator->() const { return mDataPtr; }
  DBData& operator*() const { return *mDataPtr; }
  DBData* get() const { return mDataPtr; }

 private:
  DBData* mDataPtr;
};

// A list of values that owns them (the arguments handed to a plug-in
// function).
class DBDataVect : public std::vector<DBData*> {
 public:
  DBDataVect() = default;
  DBDataVect(const DBDataVect&) = delete;
  DBDataVect& operator=(const DBDataVect&) = delete;
  ~DBDataVect() { Clear(); }
  // Stores a copy of `value` at the end.
  void PushBack(const DBData& value) { push_back(new DBData(value)); }
  // Removes the last value and hands it to the caller; null when empty.
  DBData* PopBack() {
    if (empty()) return nullptr;
    DBData* last = back();
    pop_back();
    return last;
  }
  // Deletes every value.
  void Clear() {
    for (DBData* d : *this) delete d;
    clear();
  }
};

// The rows of an SQL result: owned lists of owned values.
class DBRowVect : public std::vector<DBDataVect*> {
 public:
  DBRowVect() = default;
  DBRowVect(const DBRowVect&) = delete;
  DBRowVect& operator=(const DBRowVect&) = delete;
  ~DBRowVect() { Clear(); }
  // Deletes every row with its values.
  void Clear() {
    for (DBDataVect* row : *this) delete row;
    clear();
  }
};

}  // namespace Velmar
