// Velmar::Locale: the engine's language-and-region value.
//
// A small copyable value: a variation word and a shared pointer to the
// Velmar::International whose conventions it stands for.  Copies share the
// International; the conventions are read through the Locale
// (`locale->Compare(...)`).
//
// A Locale is one of:
//   - empty (default-constructed): no International;
//   - a built-in type: the process-wide conventions of one of the 77 locale
//     types (FixedInternationals), never destroyed;
//   - the system locale: a frozen snapshot of the device's conventions,
//     shared by every system Locale until the device settings change;
//   - read from a stored form: it owns a Saved_International that holds the
//     stored conventions and takes collation from the built-in conventions of
//     the stored type.
//
// Every database file stores one Locale (Write/Read).  The stored form is
// big-endian: the type, a zero byte, a flag word, seven separator code
// units, the byte 2, the date order and four date elements, then 63 texts
// (day-half strings, currency, the constants "+" and "-", day, month and
// quarter names and the date element separators).  Equality of two Locales
// whose Internationals differ is the equality of the MD5 digests of their
// stored forms.
//
// Thread-safety: Locales are values; two threads may copy one Locale, but
// one Locale is not assigned from two threads at once.  The cached system
// snapshot is guarded by s_Mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {

class SwapIStream;
class SwapOStream;

class Locale {
 public:
  enum Type : int32_t {
    kType_UnicodeStandard = 0,
    kType_System = 1,  // the system locale
    kType_UnicodeRaw = 2,
    kType_UnicodeStandard3 = 3,
    kType_Catalog = 4,
    kType_Catalan = 16,
    kType_Croatian = 17,
    kType_Czech = 18,
    kType_Danish = 19,
    kType_Dutch = 20,
    kType_English = 21,
    kType_Finnish = 22,
    kType_FinnishCustom = 23,
    kType_French = 24,
    kType_German = 25,
    kType_GermanDictionary = 26,
    kType_Greek = 27,
    kType_Hungarian = 28,
    kType_Icelandic = 29,
    kType_Italian = 30,
    kType_Japanese = 31,
    kType_Norwegian = 32,
    kType_Polish = 33,
    kType_Portuguese = 34,
    kType_Romanian = 35,
    kType_Russian = 36,
    kType_Slovak = 37,
    kType_Slovenian = 38,
    kType_Spanish = 39,
    kType_SpanishTraditional = 40,
    kType_Swedish = 41,
    kType_SwedishCustom = 42,
    kType_Turkish = 43,
    kType_Ukrainian = 44,
    kType_Chinese = 45,
    kType_ChineseStroke = 46,
    kType_Hebrew = 47,
    kType_Hindi = 48,
    kType_Arabic = 49,
    kType_Estonian = 50,
    kType_Lithuanian = 51,
    kType_Latvian = 52,
    kType_Serbian = 53,
    kType_Persian = 54,
    kType_Bulgarian = 55,
    kType_Vietnamese = 56,
    kType_Thai = 57,
    kType_GreekMixed = 58,
    kType_Bengali = 59,
    kType_Telugu = 60,
    kType_Marathi = 61,
    kType_Tamil = 62,
    kType_Gujarati = 63,
    kType_Kannada = 64,
    kType_Malayalam = 65,
    kType_Oriya = 66,
    kType_Panjabi = 67,
    kType_Sinhala = 68,
    kType_Urdu = 69,
    kType_Dogri = 70,
    kType_Bodo = 71,
    kType_Sanskrit = 72,
    kType_Korean = 76,
    kType_Count = 77,  // types are 0 to 76; anything else behaves like 0
  };

  enum Variation : int32_t {
    kVariation_Empty = 0,
    kVariation_BuiltIn = 1,
    kVariation_System = 2,
    kVariation_Stored = 3,
  };

  // Destroys an International only when it is owned (a Saved_International
  // made by Read); built-in and system conventions live until the process
  // ends.
  struct shared_ptr_deleter {
    void operator()(const International* international) const;
  };

  // A Locale without International, with the given variation.
  explicit Locale(Variation v = kVariation_Empty);
  // Type 1 makes the system locale (SetLocaleToSystem); any other type shares
  // FixedInternationals of the type.
  explicit Locale(Type type);
  // Reads a stored form.  When system conventions are cached and the whole
  // stream digests to the system snapshot, the Locale is the system locale;
  // otherwise it is Read from the stream's current position.
  explicit Locale(SwapIStream& stream);
  Locale(const Locale& other);
  Locale& operator=(const Locale& other);
  ~Locale();

  // The held conventions; null for an empty Locale.
  const International* operator->() const { return mInternational.get(); }
  const International* GetInternational() const { return mInternational.get(); }
  Variation GetVariation() const {
    return static_cast<Variation>(mVariation.load(std::memory_order_acquire));
  }

  // ---- System locale ------------------------------------------------------

  // Makes this Locale the system locale (variation 2), taking a snapshot of
  // the device's conventions when none is cached.
  void SetLocaleToSystem();
  // Forgets the cached snapshot so that the next SetLocaleToSystem asks the
  // device again.  Locales holding the old snapshot keep it.
  static void ClearCachedSystemLocale();
  // Replaces the snapshot by the conventions of a built-in type.
  static void SetCachedSystemLocale(Type type);

  // ---- Comparison ---------------------------------------------------------

  // Same International, or equal digests of the stored forms.  An empty
  // Locale equals nothing, not even itself unless it is the same object.
  bool operator==(const Locale& other) const;
  bool operator!=(const Locale& other) const { return !(*this == other); }
  // A strict order that is stable within one process.
  bool operator<(const Locale& other) const;
  // International::Equivalent of the two Internationals.
  bool Equivalent(const Locale& other) const;

  // ---- Stored form --------------------------------------------------------

  void Write(SwapOStream& stream) const;
  // Reads a stored form into a new Saved_International and sets variation 3.
  // A stream that runs short or fails leaves the fields it could not read at
  // the built-in conventions of the stored type (of type 0 when even the type
  // is missing), sets the stream's fail bit and answers 20000; otherwise 0.
  Error Read(SwapIStream& stream);
  // The digest of this Locale's stored form.
  void GetCRC(CRC& crc) const;
  // The digest of every byte of `stream` from its beginning to its end; the
  // stream's position is restored and its end-of-file state cleared.
  static void StreamCRC(SwapIStream& stream, CRC& crc);

  // ---- Type lookups -------------------------------------------------------

  // The built-in conventions of `type`, created on first use and kept until
  // the process ends.  Types 1 and those without a class of their own give
  // UnicodeStandard_International.
  static const International& FixedInternationals(Type type);
  // The per-language conventions of `type`, or null for a type without a
  // class of its own.  Defined with the per-language conventions; this
  // library's fallback answers null for every type.
  static const International* LanguageInternational(Type type);
  static const unistring& GetNonLocalizedName(Type type);
  static const unistring& GetNonLocalizedLanguage(Type type);
  // Case-insensitive; no match gives 0.
  static Type GetTypeFromNonLocalizedName(const char16_t* name);
  // Case-insensitive; no match gives 3.
  static Type GetTypeFromNonLocalizedLanguage(const char16_t* language);
  // Case-insensitive two-letter code; anything unlisted gives 21.
  static Type GetTypeFromISO639_1(const unistring& code);
  static const unistring& GetISO639_1FromType(Type type);
  static bool isCJKLocale(Type type);
  // Bit n (modulo 32) of a flag word.
  static bool GetBooleanBit(uint32_t word, uint32_t n);
  static void SetBooleanBit(uint32_t& word, uint32_t n, bool value);

  // POSIX locale identifier ("en_US", ...) to type.
  static const std::map<std::string, Type> sLocaleMap;

 protected:
  // Lets tests and adapters hold conventions of their own (not owned through
  // the Locale's deleter: the shared pointer's own deleter applies).
  void SetInternational(std::shared_ptr<const International> intl, Variation v);

 private:
  void SetVariation(Variation v) { mVariation.store(v, std::memory_order_release); }
  std::shared_ptr<const International> LoadInternational() const {
    return std::atomic_load_explicit(&mInternational, std::memory_order_acquire);
  }
  void StoreInternational(std::shared_ptr<const International> intl) {
    std::atomic_store_explicit(&mInternational, std::move(intl), std::memory_order_release);
  }

  static Locale s_System;
  static Mutex s_Mutex;
  static CRC s_SystemCRC;

  std::atomic<int32_t> mVariation;
  std::shared_ptr<const International> mInternational;
};

}  // namespace Velmar
