// Developer aids of the engine, for a debugger or a diagnostic build:
// compact printers of engine values on a narrow stream, ToHex for the code
// units of a styled text, and Benchmark_ZADI, which times the keyed block
// storage and reports through the debug log (category 2).
//
//   std::cout << fieldSpec;          // "<table key>:<field key>/<repetition>"
//   std::cout << ridList;            // "{1..3,5,7,8}"
//   ToHex(text)                      // "0x0048 0x0069"
//
// The printers only read what they print.  Benchmark_ZADI writes below the
// root of the file it is given, under keys made of the one-byte sub-keys
// 241 and 242, and deletes them again; it refuses a file that already holds
// either anchor (error 12) so that it never deletes keys it did not write.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBRidList;
class DBFieldSpec;
class DBFileUser;
class HBPosition;
class Text;

std::ostream& operator<<(std::ostream& out, const DBFieldSpec& spec);
std::ostream& operator<<(std::ostream& out, const std::vector<DBFieldSpec>& specs);
std::ostream& operator<<(std::ostream& out, const DBSortSpec::Entry& entry);
std::ostream& operator<<(std::ostream& out, const DBSortSpec& spec);
std::ostream& operator<<(std::ostream& out, const DBRidList& list);
std::ostream& operator<<(std::ostream& out, const DBFileUser& user);
std::ostream& operator<<(std::ostream& out, const HBPosition& position);

// Each UTF-16 unit as "0x" and four lower-case hex digits, blank-separated.
std::string ToHex(const Text& text);
// One run of record ids: `first` and `more` ids after it; "," before every
// run but the first.
void outputRids(std::ostream& out, uint64_t first, uint32_t more, bool& firstRun);

// The benchmark's pseudo-random sequence (seed 1 at the start of a pass).
extern int64_t gPRandomSeed;
int64_t PRandom();

// Times the keyed storage on the file user's database file (the storage
// engine's temporary file when there is none).  12 when the file already
// holds one of the benchmark's anchors; the storage errors of the timed
// operations are ignored.
// `scale` divides every count (1: the full benchmark; tests run it small).
Error Benchmark_ZADI(const DBFileUser* user, uint32_t scale = 1);

}  // namespace Velmar
