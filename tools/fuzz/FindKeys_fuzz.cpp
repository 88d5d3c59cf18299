// libFuzzer target: the stored forms of finds and sorts read from outside
// bytes: number and date-time key decoders, key fragments, sort
// specifications and date-time search terms.
//
// The first byte picks the reader; the rest is the input, in a buffer of
// exactly its length so an overread is caught.  A sort specification or
// search term that reads back is written again and must read back equal
// (sort specifications) or to the same bytes (search terms).
//
// Built by the Fuzz configuration (scripts/fuzz) against the engine library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Find/DBFixPtKey.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  switch (selector % 4) {
    case 0:
    case 1: {
      // A key: at most 255 bytes after the length byte, the length byte
      // clamped to what the input holds.
      if (size == 0) return 0;
      uint8_t bytes[256] = {};
      const size_t n = size > 256 ? 256 : size;
      std::memcpy(bytes, data, n);
      if (bytes[0] > n - 1) bytes[0] = uint8_t(n - 1);
      if (selector % 4 == 0) {
        DBFixPtKey key;
        key = HBAbstractKey::FromBytes(bytes);
        FixPt number;
        const int32_t r = key.Get(number);
        if (r != 0 && r != 1 && r != 3) std::abort();
        if (r == 1) {
          // A decoded number encodes to a key that decodes to it again.
          DBFixPtKey again;
          again.Set(number, false);
          FixPt back;
          if (again.Get(back) != 1 || !(back == number)) std::abort();
        }
        DBDateTimeKey dateKey;
        dateKey = HBAbstractKey::FromBytes(bytes);
        DateTime value;
        const int32_t d = dateKey.Get(value);
        if (d != 0 && d != 2 && d != 3) std::abort();
      } else {
        HBKey<255> key;
        key = HBAbstractKey::FromBytes(bytes);
        const uint8_t before = key.GetLength();
        DBMetaTree::ConvertToIndexKeyFragment(key);
        if (key.GetLength() > before) std::abort();
      }
      break;
    }
    case 2: {
      std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
      SwapIStream in(&is);
      DBSortSpec spec;
      if (spec.Read(in)) {
        std::ostringstream os;
        SwapOStream out(&os);
        spec.Write(out);
        std::istringstream is2(os.str());
        SwapIStream in2(&is2);
        DBSortSpec back;
        if (!back.Read(in2) || !(back == spec)) std::abort();
        HBKey<255> crc;
        spec.GetCRCKey(crc);
      }
      break;
    }
    default: {
      std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
      SwapIStream in(&is);
      DBTimeRegex term;
      if (term.Read(in)) {
        std::ostringstream os;
        SwapOStream out(&os);
        term.Write(out);
        if (os.str() != std::string(reinterpret_cast<const char*>(data), DBTimeRegex::kStoredSize))
          std::abort();
        unistring text;
        term.AppendAsText(text, kDBDataType_TimeStamp, Locale(Locale::kType_English), false);
        DateTime value;
        value.SetDate(2024, 3, 9, true);
        value.SetTime(10, 30, 0, 0, false);
        DateTime::DateComponent c = DateTime::kComponent_Year;
        const int32_t r = term.IsMatch(value, kDBDataType_TimeStamp, c);
        if (r != 0) (void)term.SkipAhead(value, kDBDataType_TimeStamp, r, c);
      }
      break;
    }
  }
  return 0;
}
