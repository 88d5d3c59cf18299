// A plug-in for the tests of the plug-in loader.  One source, built several
// times with a TESTPLUGIN_<KIND> definition:
//   ECHO     id "Echo", keeps a copy of every call block it is given
//   ECHO2    the same id under another name (a duplicate)
//   BADOPTS  an options text whose id has a punctuation mark
//   THROWS   throws out of its initialise message
//   NOENTRY  has no entry point
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

#pragma pack(push, 1)
struct TestPlugInBlock {
  int16_t extnVersion;
  int32_t unused1;
  uint64_t entryPoint;
  uint8_t unused2;
  uint8_t message;
  int8_t parm1;
  uint8_t parm2;
  uint64_t parm3;
  uint64_t parm4;
  uint64_t instanceID;
  uint64_t result;
  uint64_t unused3;
  uint64_t startScript;
  uint64_t currentEnv;
};
#pragma pack(pop)
static_assert(sizeof(TestPlugInBlock) == 74);

#if defined(TESTPLUGIN_ECHO)
const char* const kName = "Echo";
const char* const kOptions = "Echo1nnYYYn";
#elif defined(TESTPLUGIN_ECHO2)
const char* const kName = "Echo Two";
const char* const kOptions = "Echo1nnYYYn";
#elif defined(TESTPLUGIN_BADOPTS)
const char* const kName = "Bad";
const char* const kOptions = "Ec!o1nnYYYn";
#elif defined(TESTPLUGIN_THROWS)
const char* const kName = "Thrower";
const char* const kOptions = "Thro1nnYnnn";
#else
const char* const kName = "None";
const char* const kOptions = "None1nnnnnn";
#endif

const char* TestPlugInString(unsigned id) {
  switch (id) {
    case 128: return kName;
    case 129: return "A plug-in for tests";
    case 131: return kOptions;
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned char gTestPlugInLastBlock[74];
__attribute__((visibility("default"))) int gTestPlugInCalls[16];

#if !defined(TESTPLUGIN_NOENTRY)
__attribute__((visibility("default"))) void QNExternCallProc(TestPlugInBlock* block) {
  ++gTestPlugInCalls[block->message & 15];
  std::memcpy(gTestPlugInLastBlock, block, sizeof *block);
  switch (block->message) {
    case 0:
#if defined(TESTPLUGIN_THROWS)
      throw std::runtime_error("refuses to start");
#else
      block->result = 4;
#endif
      break;
    case 7: {
      const char* text = TestPlugInString(block->parm2);
      if (text == nullptr) {
        block->result = 0;
        break;
      }
      auto* out = reinterpret_cast<char16_t*>(static_cast<uintptr_t>(block->result));
      for (size_t i = 0; text[i] != 0 && i < block->parm4; ++i) out[i] = char16_t(text[i]);
      break;  // the result stays the buffer's address
    }
    default:
      break;
  }
}
#endif

}  // extern "C"
