// File type detection of in-memory content: the engine's content test
// (DataTypeDetector on a memory ByteBuffer) against libmagic's
// magic_buffer on the same samples.  The samples cover the signature
// paths (executable, ZIP, compound document, PNG, PDF, dBASE), the markup
// test and the text analysis (tab- and comma-separated, merge and plain
// text of 4 KiB each), so both sides see the same mix.
#include <benchmark/benchmark.h>
#include <magic.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/DataTypeDetector.h"

namespace TypeDetect_bench {
namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::string Repeat(const std::string& line, size_t size) {
  std::string s;
  while (s.size() < size) s += line;
  s.resize(size);
  return s;
}

const std::vector<std::string>& Samples() {
  static const std::vector<std::string> samples = [] {
    std::vector<std::string> v;
    std::string exe(4096, 'a');
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[3] = exe[5] = exe[6] = exe[7] = 0;
    exe[12] = exe[13] = static_cast<char>(0xFF);
    exe[72] = '!';
    exe.replace(108, 3, "DOS");
    v.push_back(exe);
    v.push_back("PK" + Bytes({3, 4, 20, 0, 0, 0, 8, 0}) + std::string(4086, 'z'));
    v.push_back(Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}) + std::string(4087, '\0'));
    v.push_back(Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + std::string(4088, 'p'));
    v.push_back("%PDF-1.4\n" + Repeat("1 0 obj << /Type /Catalog >> endobj\n", 4087));
    std::string dbf(4096, ' ');
    dbf[0] = 0x03;
    dbf[12] = dbf[27] = dbf[30] = dbf[31] = 0;
    dbf[28] = 0;
    dbf[29] = 0x57;
    v.push_back(dbf);
    v.push_back("<!DOCTYPE HTML>\n" + Repeat("<p>Some paragraph text here.</p>\n", 4080));
    v.push_back(Repeat("Name\tCity\tAmount\n", 4096));
    v.push_back(Repeat("Name,City,Amount\n", 4096));
    v.push_back("Name,City\n" + Repeat("\"Smith\",\"Oslo\"\n", 4086));
    v.push_back(Repeat("The quick brown fox jumps over the lazy dog. ", 4096));
    return v;
  }();
  return samples;
}

void BM_Corvane(benchmark::State& state) {
  const auto& samples = Samples();
  for (auto _ : state) {
    for (const std::string& s : samples) {
      Velmar::ByteBuffer buffer(s.data(), static_cast<uint32_t>(s.size()), 0);
      Velmar::DataTypeDetector::UnicodeEncodingBOMType bom;
      benchmark::DoNotOptimize(Velmar::DataTypeDetector::GuessDataType(buffer, &bom));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_Corvane)->Name("typedetect_4k/corvane");

void BM_LibMagic(benchmark::State& state) {
  const auto& samples = Samples();
  magic_t cookie = magic_open(MAGIC_NONE);
  if (!cookie || magic_load(cookie, nullptr) != 0) {
    state.SkipWithError("libmagic database not available");
    if (cookie) magic_close(cookie);
    return;
  }
  for (auto _ : state) {
    for (const std::string& s : samples) {
      benchmark::DoNotOptimize(magic_buffer(cookie, s.data(), s.size()));
    }
  }
  magic_close(cookie);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_LibMagic)->Name("typedetect_4k/peer:libmagic");

}  // namespace
}  // namespace TypeDetect_bench
