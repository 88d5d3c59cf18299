// The opcode table of the formula language.
//
// Rows are sorted by opcode; names of function opcodes are the English
// names exactly as the formula language spells them ("Lower" and "Extend"
// appear twice: the functions 84 and 136 and the style constants 188 and
// 175).  Opcodes 300 to 308 and 2300 are numbered without a name; 1114 and
// 1135 are Get selectors known only by their resource-text names.
#include "Velmar/DBEngine/Calc/DBCalc.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <atomic>
#include <typeinfo>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

const DBCalc::OpcodeInfo kDBCalcOpcodeTable[] = {
    {0, 8, u"kDBEmptyOp"},
    {1, 9, u"kDBEofOp"},
    {2, 9, u"kDBErrorOp"},
    {3, 9, u"kDBSeparatorOp"},
    {4, 9, u"kDBLParenOp"},
    {5, 9, u"kDBRParenOp"},
    {6, 9, u"kDBLBraceOp"},
    {7, 9, u"kDBRBraceOp"},
    {11, 9, u"kDBSymbolOp"},
    {12, 9, u"kDBWhiteSpaceOp"},
    {13, 9, u"kDBCCmmtOp"},
    {14, 9, u"kDBCmmtOp"},
    {16, 0, u"kDBNumData"},
    {17, 0, u"kDBBoolData"},
    {18, 0, u"kDBDateTimeData"},
    {19, 0, u"kDBStringData"},
    {20, 0, u"kDBKeyData"},
    {21, 0, u"kDBPluginOpData"},
    {22, 8, u"kDBFieldOp"},
    {23, 8, u"kDBFieldRefOp"},
    {24, 8, u"kDBVarOp"},
    {25, 8, u"kDBListOp"},
    {26, 8, u"kDBScopedVarOp"},
    {27, 8, u"kDBFncCallOp"},
    {28, 8, u"kDBTailCallOp"},
    {29, 7, u"kDBPluginOp"},
    {30, 1, u"Not"},
    {31, 3, u"And"},
    {32, 3, u"Or"},
    {33, 3, u"Xor"},
    {34, 0, u"True"},
    {35, 0, u"False"},
    {36, 0, u"kDBParagraphOp"},
    {37, 3, u"kDBAddOp"},
    {38, 3, u"kDBSubOp"},
    {39, 3, u"kDBMultOp"},
    {40, 3, u"kDBDivideOp"},
    {41, 3, u"kDBPowerOp"},
    {42, 3, u"Div"},
    {43, 3, u"Mod"},
    {44, 1, u"kDBNegateOp"},
    {45, 1, u"Abs"},
    {46, 1, u"Exp"},
    {47, 1, u"Int"},
    {48, 1, u"GetAsText"},
    {49, 0, u"Random"},
    {50, 3, u"Round"},
    {51, 1, u"Sign"},
    {52, 1, u"Sqrt"},
    {53, 3, u"Truncate"},
    {54, 1, u"Floor"},
    {55, 1, u"Ceiling"},
    {56, 1, u"Lg"},
    {57, 1, u"Ln"},
    {58, 1, u"Log"},
    {59, 7, u"Factorial"},
    {60, 3, u"Combination"},
    {61, 8, u"SetPrecision"},
    {62, 1, u"GetAsBoolean"},
    {63, 3, u"GetValue"},
    {64, 8, u"SetRecursion"},
    {65, 3, u"kDBIsLessThanOp"},
    {66, 3, u"kDBIsLessThanOrEqlOp"},
    {67, 3, u"kDBIsSingleCharLessThanOrEqlOp"},
    {68, 3, u"kDBIsEqualOp"},
    {69, 3, u"kDBIsNotEqualOp"},
    {70, 3, u"kDBIsSingleCharNotEqualOp"},
    {71, 3, u"kDBIsGrtrThanOrEqlOp"},
    {72, 3, u"kDBIsSingleCharGrtrThanOrEqlOp"},
    {73, 3, u"kDBIsGrtrThanOp"},
    {74, 8, u"EvaluationError"},
    {75, 8, u"If"},
    {76, 8, u"Case"},
    {77, 8, u"Choose"},
    {78, 1, u"IsEmpty"},
    {79, 8, u"IsValid"},
    {80, 3, u"kDBConcatOp"},
    {81, 3, u"Exact"},
    {82, 1, u"Length"},
    {83, 1, u"WordCount"},
    {84, 1, u"Lower"},
    {85, 1, u"Upper"},
    {86, 1, u"Proper"},
    {87, 3, u"Left"},
    {88, 5, u"Middle"},
    {89, 3, u"Right"},
    {90, 3, u"LeftWords"},
    {91, 5, u"MiddleWords"},
    {92, 3, u"RightWords"},
    {93, 3, u"LeftValues"},
    {94, 5, u"MiddleValues"},
    {95, 3, u"RightValues"},
    {96, 3, u"PatternCount"},
    {97, 6, u"Position"},
    {98, 6, u"Replace"},
    {99, 7, u"Substitute"},
    {100, 1, u"Trim"},
    {101, 3, u"Filter"},
    {102, 3, u"FilterValues"},
    {104, 1, u"GetAsNumber"},
    {105, 1, u"GetAsTimeStamp"},
    {106, 1, u"GetAsTime"},
    {107, 1, u"GetAsDate"},
    {108, 1, u"GetAsSVG"},
    {109, 1, u"GetAsCSS"},
    {110, 1, u"ValueCount"},
    {111, 3, u"SerialIncrement"},
    {112, 5, u"Date"},
    {113, 1, u"Day"},
    {114, 1, u"DayName"},
    {115, 1, u"DayOfWeek"},
    {116, 1, u"DayOfYear"},
    {117, 1, u"Month"},
    {118, 1, u"MonthName"},
    {119, 1, u"WeekOfYear"},
    {120, 3, u"WeekOfYearFiscal"},
    {121, 1, u"Year"},
    {122, 1, u"Hour"},
    {123, 1, u"Minute"},
    {124, 1, u"Seconds"},
    {125, 5, u"Time"},
    {126, 3, u"Timestamp"},
    {127, 7, u"Average"},
    {128, 7, u"Count"},
    {129, 7, u"Max"},
    {130, 7, u"Min"},
    {131, 7, u"StDev"},
    {132, 7, u"StDevP"},
    {133, 7, u"Sum"},
    {134, 4, u"GetSummary"},
    {135, 7, u"List"},
    {136, 2, u"Extend"},
    {137, 4, u"GetRepetition"},
    {138, 2, u"Last"},
    {139, 4, u"GetNthRecord"},
    {140, 5, u"FV"},
    {141, 4, u"NPV"},
    {142, 5, u"PMT"},
    {143, 5, u"PV"},
    {148, 1, u"Atan"},
    {149, 1, u"Cos"},
    {150, 1, u"Degrees"},
    {151, 0, u"Pi"},
    {152, 1, u"Radians"},
    {153, 1, u"Sin"},
    {154, 1, u"Tan"},
    {155, 8, u"Get"},
    {156, 9, u"kDBGetParameterOp"},
    {157, 1, u"Acos"},
    {158, 1, u"Asin"},
    {160, 7, u"Variance"},
    {161, 7, u"VarianceP"},
    {162, 7, u"TextFont"},
    {163, 3, u"TextSize"},
    {164, 3, u"TextColor"},
    {165, 3, u"TextStyleAdd"},
    {166, 3, u"TextStyleRemove"},
    {167, 5, u"RGB"},
    {168, 7, u"TextColorRemove"},
    {169, 7, u"TextFontRemove"},
    {170, 0, u"Plain"},
    {171, 0, u"Bold"},
    {172, 0, u"Italic"},
    {173, 0, u"Underline"},
    {174, 0, u"Condense"},
    {175, 0, u"Extend"},
    {176, 0, u"Strikethrough"},
    {177, 0, u"SmallCaps"},
    {178, 0, u"Superscript"},
    {179, 0, u"Subscript"},
    {180, 0, u"Uppercase"},
    {181, 0, u"Lowercase"},
    {182, 0, u"Titlecase"},
    {183, 0, u"WordUnderline"},
    {184, 0, u"DoubleUnderline"},
    {185, 0, u"AllStyles"},
    {186, 7, u"TextSizeRemove"},
    {187, 1, u"TextFormatRemove"},
    {188, 0, u"Lower"},
    {189, 0, u"Higher"},
    {190, 0, u"Roman"},
    {191, 0, u"Greek"},
    {192, 0, u"Cyrillic"},
    {193, 0, u"CentralEurope"},
    {194, 0, u"ShiftJIS"},
    {195, 0, u"TraditionalChinese"},
    {196, 0, u"SimplifiedChinese"},
    {197, 0, u"OEM"},
    {198, 0, u"Symbol"},
    {199, 0, u"Other"},
    {200, 0, u"HighlightYellow"},
    {220, 8, u"Evaluate"},
    {221, 8, u"GetField"},
    {222, 8, u"IsValidExpression"},
    {223, 8, u"Let"},
    {224, 7, u"Lookup"},
    {225, 7, u"LookupNext"},
    {226, 1, u"Quote"},
    {227, 8, u"kDBSetVariableOp"},
    {228, 8, u"kDBGetVarRepOp"},
    {230, 1, u"DayNameJ"},
    {231, 1, u"MonthNameJ"},
    {232, 3, u"YearName"},
    {233, 1, u"LunarDate"},
    {234, 3, u"SolarDate"},
    {235, 1, u"KanjiNumeral"},
    {236, 5, u"NumToJText"},
    {237, 1, u"Katakana"},
    {238, 1, u"Hiragana"},
    {239, 1, u"KanaHankaku"},
    {240, 1, u"KanaZenkaku"},
    {241, 1, u"RomanHankaku"},
    {242, 1, u"RomanZenkaku"},
    {243, 5, u"TrimAll"},
    {300, 0, u""},
    {301, 0, u""},
    {302, 8, u""},
    {303, 8, u""},
    {304, 8, u""},
    {305, 8, u""},
    {306, 8, u""},
    {307, 8, u""},
    {308, 0, u""},
    {500, 9, u"kDBSkipOp"},
    {501, 9, u"kDBGetNextOp"},
    {502, 9, u"kDBExitScopeOp"},
    {503, 9, u"kDBSetVarOp"},
    {504, 9, u"kDBMakeListOp"},
    {505, 9, u"kDBPerformCallOp"},
    {506, 9, u"kDBPerformTailCallOp"},
    {507, 9, u"kDBExitFunctionOp"},
    {508, 9, u"kDBBoolConverterOp"},
    {509, 9, u"kDBSolvePluginOp"},
    {510, 9, u"kDBSolveAggregateOp"},
    {511, 9, u"kDBExitPrecScopeOp"},
    {512, 9, u"kDBSolveSubstituteOp"},
    {513, 9, u"kDBSolveFactorialOp"},
    {514, 9, u"kDBSolveTextFontOp"},
    {515, 9, u"kDBSolveLookupOp"},
    {516, 9, u"kDBSolveLookupNextOp"},
    {517, 9, u"kDBFalseArgOp"},
    {518, 9, u"kDBTrueArgOp"},
    {519, 9, u"kDBMakeLetOp"},
    {520, 9, u"kDBMakeCaseOp"},
    {521, 9, u"kDBMakeChooseOp"},
    {522, 9, u"kDBMakeTailCallOp"},
    {523, 9, u"kDBMakeFncCallOp"},
    {524, 9, u"kDBMakeEvaluateOp"},
    {525, 9, u"kDBMakeGetFieldOp"},
    {526, 9, u"kDBMakePluginOp"},
    {527, 9, u"kDBSolveEvalErrorOp"},
    {528, 9, u"kDBSolveIsValidOp"},
    {529, 9, u"kDBSolveTextColorRemoveOp"},
    {530, 9, u"kDBSolveTextFontRemoveOp"},
    {531, 9, u"kDBSolveTextSizeRemoveOp"},
    {532, 9, u"kDBMakeLoop1Op"},
    {533, 9, u"kDBMakeLoop2Op"},
    {534, 9, u"kDBLoopMarkOp"},
    {535, 9, u"kDBLoopIfOp"},
    {536, 9, u"kDBLoopRewindOp"},
    {537, 9, u"kDBExitRecurScopeOp"},
    {1001, 9, u"applicationVersion"},
    {1002, 9, u"currentDate"},
    {1003, 9, u"lastError"},
    {1004, 9, u"activeFieldName"},
    {1005, 9, u"fileName"},
    {1006, 9, u"fileSize"},
    {1007, 9, u"foundCount"},
    {1008, 9, u"hostName"},
    {1009, 9, u"layoutCount"},
    {1010, 9, u"layoutName"},
    {1011, 9, u"layoutNumber"},
    {1012, 9, u"systemLanguage"},
    {1013, 9, u"windowMode"},
    {1014, 9, u"multiUserState"},
    {1015, 9, u"pageNumber"},
    {1016, 9, u"systemPlatform"},
    {1017, 9, u"ActivePortalRowNumber"},
    {1018, 9, u"printerName"},
    {1019, 9, u"totalRecordCount"},
    {1020, 9, u"recordNumber"},
    {1021, 9, u"activeRepetitionNumber"},
    {1022, 9, u"requestCount"},
    {1023, 9, u"screenDepth"},
    {1024, 9, u"screenHeight"},
    {1025, 9, u"screenWidth"},
    {1026, 9, u"scriptName"},
    {1027, 9, u"sortState"},
    {1028, 9, u"systemVersion"},
    {1029, 9, u"currentTime"},
    {1030, 9, u"userCount"},
    {1031, 9, u"userName"},
    {1032, 9, u"accountName"},
    {1033, 9, u"lastMessageChoice"},
    {1034, 9, u"currentPrivilegeSetName"},
    {1035, 9, u"activeModifierKeys"},
    {1036, 9, u"networkProtocol"},
    {1037, 9, u"recordID"},
    {1038, 9, u"recordModificationCount"},
    {1039, 9, u"activeFieldContents"},
    {1040, 9, u"filePath"},
    {1041, 9, u"lastErrorDetail"},
    {1042, 9, u"layoutAccess"},
    {1043, 9, u"recordAccess"},
    {1044, 9, u"highContrastState"},
    {1045, 9, u"SystemAppearance"},
    {1046, 9, u"statusAreaState"},
    {1047, 9, u"layoutViewState"},
    {1048, 9, u"windowName"},
    {1049, 9, u"windowHeight"},
    {1050, 9, u"windowLeft"},
    {1051, 9, u"windowTop"},
    {1052, 9, u"windowVisible"},
    {1053, 9, u"windowWidth"},
    {1054, 9, u"systemNICAddress"},
    {1055, 9, u"systemIPAddress"},
    {1056, 9, u"activeFieldTableName"},
    {1057, 9, u"activeSelectionSize"},
    {1058, 9, u"activeSelectionStart"},
    {1059, 9, u"applicationLanguage"},
    {1060, 9, u"currentHostTimeStamp"},
    {1061, 9, u"layoutTableName"},
    {1062, 9, u"scriptParameter"},
    {1063, 9, u"currentTimeStamp"},
    {1064, 9, u"windowDesktopHeight"},
    {1065, 9, u"windowDesktopWidth"},
    {1066, 9, u"windowContentHeight"},
    {1067, 9, u"windowContentWidth"},
    {1068, 9, u"calculationRepetitionNumber"},
    {1069, 9, u"currentExtendedPrivileges"},
    {1070, 9, u"AllowAbortState"},
    {1071, 9, u"ErrorCaptureState"},
    {1072, 9, u"DesktopPath"},
    {1073, 9, u"DocumentsPath"},
    {1074, 9, u"QuillonPath"},
    {1075, 9, u"HostIPAddress"},
    {1076, 9, u"RequestOmitState"},
    {1077, 9, u"PreferencesPath"},
    {1078, 9, u"RecordOpenCount"},
    {1079, 9, u"RecordOpenState"},
    {1080, 9, u"ScriptResult"},
    {1081, 9, u"SystemDrive"},
    {1082, 9, u"TextRulerVisible"},
    {1083, 9, u"AllowFormattingBarState"},
    {1084, 9, u"UseSystemFormatsState"},
    {1085, 9, u"WindowZoomLevel"},
    {1086, 9, u"CustomMenuSetName"},
    {1087, 9, u"DBEngineVersion"},
    {1088, 9, u"ActiveLayoutObjectName"},
    {1089, 9, u"temporaryPath"},
    {1090, 9, u"HostApplicationVersion"},
    {1091, 9, u"TriggerModifierKeys"},
    {1092, 9, u"TriggerKeystroke"},
    {1093, 9, u"DocumentsPathListing"},
    {1094, 9, u"AccountPrivilegeSetName"},
    {1095, 9, u"AccountExtendedPrivileges"},
    {1096, 9, u"QuickFindText"},
    {1097, 9, u"TriggerCurrentPanel"},
    {1098, 9, u"TriggerTargetPanel"},
    {1099, 9, u"WindowStyle"},
    {1100, 9, u"InstalledQNPlugins"},
    {1101, 9, u"UUID"},
    {1102, 9, u"PersistentID"},
    {1103, 9, u"ConnectionState"},
    {1104, 9, u"CurrentTimeUTCMilliseconds"},
    {1105, 9, u"Device"},
    {1106, 9, u"WindowOrientation"},
    {1107, 9, u"TriggerGestureInfo"},
    {1108, 9, u"EncryptionState"},
    {1109, 9, u"ScriptAnimationState"},
    {1110, 9, u"ModifiedFields"},
    {1111, 9, u"NetworkType"},
    {1112, 9, u"ConnectionAttributes"},
    {1113, 9, u"screenScaleFactor"},
    {1115, 9, u"ApplicationArchitecture"},
    {1116, 9, u"TriggerExternalEvent"},
    {1117, 9, u"TouchKeyboardState"},
    {1118, 9, u"MenubarState"},
    {1119, 9, u"RegionMonitorEvents"},
    {1120, 9, u"AccountGroupName"},
    {1121, 9, u"ActiveRecordNumber"},
    {1122, 9, u"UUIDNumber"},
    {1123, 9, u"OpenDataFileInfo"},
    {1124, 9, u"AccountType"},
    {1125, 9, u"PageCount"},
    {1126, 9, u"SystemLocaleElements"},
    {1127, 9, u"FileLocaleElements"},
    {1128, 9, u"InstalledQNPluginsAsJSON"},
    {1129, 9, u"sessionIdentifier"},
    {1130, 9, u"CacheFileName"},
    {1131, 9, u"CacheFilePath"},
    {1132, 9, u"TransactionOpenState"},
    {1133, 9, u"CurrentTimeUTCMicroseconds"},
    {1134, 9, u"LastErrorLocation"},
    {2000, 8, u"While"},
    {2300, 7, u""},
    {2301, 7, u"GetLayoutObjectAttribute"},
    {2302, 7, u"ExecuteSQL"},
    {2303, 7, u"Base64Decode"},
    {2304, 7, u"Furigana"},
    {2305, 7, u"SortValues"},
    {2306, 7, u"UniqueValues"},
    {2307, 7, u"JsonSetElement"},
    {2308, 7, u"HexDecode"},
    {2309, 7, u"GetSensor"},
    {2310, 7, u"ComputeModel"},
    {2900, 0, u"Self"},
    {2901, 0, u"JSONString"},
    {2902, 0, u"JSONNumber"},
    {2903, 0, u"JSONObject"},
    {2904, 0, u"JSONArray"},
    {2905, 0, u"JSONBoolean"},
    {2906, 0, u"JSONNull"},
    {2907, 0, u"JSONRaw"},
    {2908, 0, u"PosixPath"},
    {2909, 0, u"URLPath"},
    {2910, 0, u"WinPath"},
    {2911, 0, u"LayoutObjectUUID"},
    {3200, 1, u"GetAsURLEncoded"},
    {3201, 1, u"GetFieldName"},
    {3202, 1, u"Code"},
    {3203, 1, u"Char"},
    {3204, 1, u"GetWidth"},
    {3205, 1, u"GetHeight"},
    {3206, 1, u"VerifyContainer"},
    {3207, 1, u"Base64Encode"},
    {3208, 1, u"GetAVPlayerAttribute"},
    {3209, 1, u"JsonFormatElements"},
    {3210, 1, u"HexEncode"},
    {3211, 1, u"GetModelAttributes"},
    {3212, 1, u"GetLayoutObjectOwnerInfo"},
    {3213, 1, u"GetAddonInfo"},
    {3214, 1, u"FindPersistentData"},
    {3215, 1, u"ReadQRCode"},
    {3216, 1, u"GetBaseTableName"},
    {3500, 3, u"GetContainerAttribute"},
    {3501, 3, u"JsonGetElement"},
    {3502, 3, u"JsonDeleteElement"},
    {3503, 3, u"JsonListKeys"},
    {3504, 3, u"JsonListValues"},
    {3505, 3, u"CryptDigest"},
    {3506, 3, u"Base64EncodeRFC"},
    {3507, 3, u"TextDecode"},
    {3508, 3, u"CryptEncrypt"},
    {3509, 3, u"CryptDecrypt"},
    {3510, 3, u"CryptEncryptBase64"},
    {3511, 3, u"CryptDecryptBase64"},
    {3512, 3, u"ConvertFromQuillonPath"},
    {3513, 3, u"ConvertToQuillonPath"},
    {3514, 3, u"JsonGetElementType"},
    {3515, 3, u"GetLiveText"},
    {3800, 5, u"GetThumbnail"},
    {3801, 5, u"CryptAuthCode"},
    {3802, 5, u"TextEncode"},
    {4100, 6, u"CryptGenerateSignature"},
    {4101, 6, u"CryptVerifySignature"},
    {4102, 6, u"SetPersistentData"},
    {4103, 6, u"GetPersistentData"},
};

}  // namespace

const DBCalc::OpcodeInfo* DBCalc::GetOpcodeTable(uint32_t& count) {
  count = uint32_t(std::size(kDBCalcOpcodeTable));
  return kDBCalcOpcodeTable;
}

namespace {

// Row index + 1 of every opcode below the table's end, 0 for none: built
// once, so the evaluator's per-operation lookups are one load.
constexpr uint32_t kDBCalcIndexedOpcodes = 4400;

const std::array<uint16_t, kDBCalcIndexedOpcodes>& DBCalcOpcodeIndex() {
  static const std::array<uint16_t, kDBCalcIndexedOpcodes> sIndex = [] {
    std::array<uint16_t, kDBCalcIndexedOpcodes> index{};
    for (size_t i = 0; i < std::size(kDBCalcOpcodeTable); ++i)
      if (kDBCalcOpcodeTable[i].opcode < kDBCalcIndexedOpcodes)
        index[kDBCalcOpcodeTable[i].opcode] = uint16_t(i + 1);
    return index;
  }();
  return sIndex;
}

}  // namespace

const DBCalc::OpcodeInfo* DBCalc::GetOpcodeInfo(uint16_t opcode) {
  if (opcode < kDBCalcIndexedOpcodes) {
    const uint16_t row = DBCalcOpcodeIndex()[opcode];
    return row ? &kDBCalcOpcodeTable[row - 1] : nullptr;
  }
  auto it = std::lower_bound(std::begin(kDBCalcOpcodeTable), std::end(kDBCalcOpcodeTable), opcode,
                             [](const OpcodeInfo& row, uint16_t op) { return row.opcode < op; });
  return (it != std::end(kDBCalcOpcodeTable) && it->opcode == opcode) ? it : nullptr;
}

unistring DBCalc::GetEnglishNameOfDBOpcode(uint16_t opcode) {
  const OpcodeInfo* row = GetOpcodeInfo(opcode);
  if (row && row->name[0]) return unistring(row->name);
  unistring digits;
  unistring::Internal<uint32_t>::NumToString(digits, opcode);
  return digits;
}

namespace {

// Nodes queued for freeing on this thread, and whether a destructor is
// already draining the queue.
thread_local std::vector<DBCalc*>* tDBCalcPending = nullptr;
thread_local bool tDBCalcDraining = false;

}  // namespace

void DBCalc::DeferDelete(std::unique_ptr<DBCalc>& child) {
  if (!child) return;
  if (!tDBCalcPending) tDBCalcPending = new std::vector<DBCalc*>();
  tDBCalcPending->push_back(child.release());
}

DBCalc::~DBCalc() {
  // Derived destructors have queued their children; the outermost one
  // frees them here, one level at a time.
  if (tDBCalcDraining || !tDBCalcPending) return;
  tDBCalcDraining = true;
  while (!tDBCalcPending->empty()) {
    DBCalc* next = tDBCalcPending->back();
    tDBCalcPending->pop_back();
    delete next;
  }
  delete tDBCalcPending;
  tDBCalcPending = nullptr;
  tDBCalcDraining = false;
}

Error DBCalc::WriteAsPolish(SwapOStream&) const { return Error(1224); }

Error DBCalc::WriteOpcode(SwapOStream& out, uint16_t opcode) {
  static const struct {
    uint16_t base;
    uint8_t escape;
  } kBlocks[] = {{2000, 248}, {2300, 249}, {2900, 250}, {3200, 251},
                 {3500, 252}, {3800, 253}, {4100, 254}};
  if (opcode < 248) {
    out.Put(uint8_t(opcode));
    return Error(0);
  }
  if (opcode >= 1000 && opcode < 1256) {
    out.Put(uint8_t(155));
    out.Put(uint8_t(opcode - 1000));
    return Error(0);
  }
  for (const auto& b : kBlocks) {
    if (opcode >= b.base && opcode < b.base + 256) {
      out.Put(b.escape);
      out.Put(uint8_t(opcode - b.base));
      return Error(0);
    }
  }
  // A single byte from 248 on would read back as an escape: refused.
  return Error(1224);
}

Error DBCalc::WriteOperand(SwapOStream& out, const DBCalc* node) {
  if (!node) {
    out.Put(uint8_t(kDBEmptyOp));
    return Error(0);
  }
  return node->WriteAsPolish(out);
}

// ---------------------------------------------------------------------------
// Tree services over explicit work lists.

namespace {

std::vector<DBCalc*> DBCalcChildrenOf(const DBCalc& node, std::vector<DBCalcPtr*>& slots);

}  // namespace

bool DBCalc::StackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

bool DBCalc::ForeachFunction::ShouldIgnore(const DBCalc* node) {
  for (size_t i = 0; i < mIgnore.size(); ++i) {
    if (mIgnore[i] == node) {
      mIgnore.erase(mIgnore.begin() + ptrdiff_t(i));
      return true;
    }
  }
  return false;
}

namespace {

// The children of a node through its slots (the walks only read them).
std::vector<DBCalc*> DBCalcChildrenOf(const DBCalc& node, std::vector<DBCalcPtr*>& slots) {
  slots.clear();
  struct Access : DBCalc {
    static void Slots(const DBCalc& n, std::vector<DBCalcPtr*>& out) {
      (const_cast<DBCalc&>(n).*(&Access::GetChildSlots))(out);
    }
  };
  Access::Slots(node, slots);
  std::vector<DBCalc*> children;
  children.reserve(slots.size());
  for (DBCalcPtr* slot : slots) children.push_back(slot->get());
  return children;
}

void DBCalcWalk(const DBCalc& root, const std::vector<uint16_t>* opcodes,
                DBCalc::ForeachFunction& visitor) {
  std::vector<const DBCalc*> work{&root};
  std::vector<DBCalcPtr*> slots;
  while (!work.empty()) {
    const DBCalc* node = work.back();
    work.pop_back();
    if (visitor.mStop) return;
    if (visitor.ShouldIgnore(node)) continue;
    if (!opcodes ||
        std::find(opcodes->begin(), opcodes->end(), node->GetOpcode()) != opcodes->end())
      visitor(*node);
    if (visitor.mStop) return;
    std::vector<DBCalc*> children = DBCalcChildrenOf(*node, slots);
    for (size_t i = children.size(); i-- > 0;)
      if (children[i]) work.push_back(children[i]);
  }
}

}  // namespace

void DBCalc::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visitor) const {
  DBCalcWalk(*this, &opcodes, visitor);
}

void DBCalc::ForEach(ForeachFunction& visitor) const { DBCalcWalk(*this, nullptr, visitor); }

bool DBCalc::operator==(const DBCalc& other) const {
  std::vector<std::pair<const DBCalc*, const DBCalc*>> work{{this, &other}};
  std::vector<DBCalcPtr*> slotsA, slotsB;
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->GetOpcode() != b->GetOpcode() || typeid(*a) != typeid(*b) || !a->SameNode(*b))
      return false;
    std::vector<DBCalc*> ca = DBCalcChildrenOf(*a, slotsA);
    std::vector<DBCalc*> cb = DBCalcChildrenOf(*b, slotsB);
    if (ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i) {
      if (!ca[i] && !cb[i]) {
        if (!a->EmptySlotsEqual()) return false;
        continue;
      }
      if (!ca[i] || !cb[i]) return false;
      work.emplace_back(ca[i], cb[i]);
    }
  }
  return true;
}

DBCalc* DBCalc::DeepCopy(DBCalcSolver* solver) const {
  DBCalc* root = CopyNode(solver);
  if (!root) return nullptr;
  std::vector<std::pair<const DBCalc*, DBCalc*>> work{{this, root}};
  std::vector<DBCalcPtr*> slotsFrom, slotsTo;
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    std::vector<DBCalc*> children = DBCalcChildrenOf(*from, slotsFrom);
    DBCalcChildrenOf(*to, slotsTo);
    for (size_t i = 0; i < children.size() && i < slotsTo.size(); ++i) {
      if (!children[i]) continue;
      DBCalc* copy = children[i]->CopyNode(solver);
      if (!copy) continue;  // a class without copies stays absent
      slotsTo[i]->reset(copy);
      work.emplace_back(children[i], copy);
    }
  }
  return root;
}

bool DBCalc::IsClientOnlyFilter() const {
  std::vector<const DBCalc*> work{this};
  std::vector<DBCalcPtr*> slots;
  while (!work.empty()) {
    const DBCalc* node = work.back();
    work.pop_back();
    const int self = node->ClientOnlySelf();
    if (self == 1) return true;
    if (self == 0) continue;
    for (DBCalc* child : DBCalcChildrenOf(*node, slots))
      if (child) work.push_back(child);
  }
  return false;
}

void DBCalc::OptimizeChild(DBCalcPtr& slot, uint32_t level) {
  if (!slot) return;
  DBCalc* replacement = slot->Optimize(level);
  if (replacement == slot.get()) return;
  slot.reset(replacement);
}

void DBCalc::PartialEvaluateChild(DBCalcPtr& slot, DBFileUser* fileUser, DBCursor* cursor,
                                  int16_t repetition, const HBAbstractKey& filterTable,
                                  const HBAbstractKey& recordTable) {
  if (!slot) return;
  DBCalc* replacement = slot->PartialEvaluate(fileUser, cursor, repetition, filterTable, recordTable);
  if (replacement == slot.get()) return;
  slot.reset(replacement);
}

DBCalc* DBCalc::PartialEvaluate(DBFileUser* fileUser, DBCursor* cursor, int16_t repetition,
                                const HBAbstractKey& filterTable,
                                const HBAbstractKey& recordTable) {
  // Composite nodes replace their children; leaves stay.  Past the stack's
  // limit the rest of the subtree is left as it is.
  if (StackShort()) return this;
  std::vector<DBCalcPtr*> slots;
  GetChildSlots(slots);
  for (DBCalcPtr* slot : slots)
    PartialEvaluateChild(*slot, fileUser, cursor, repetition, filterTable, recordTable);
  return this;
}

namespace {

class DBGetUniqueFields : public DBCalc::ForeachFunction {
 public:
  explicit DBGetUniqueFields(DBUniqueFieldSpecList& list) : mList(list) {}
  void operator()(const DBCalc& node) override {
    if (auto* ref = dynamic_cast<const DBFieldRefArg*>(&node))
      mList.Add(DBFieldSpec(ref->GetTableKey(), ref->GetFieldKey(), int16_t(ref->GetRepetition())));
  }

 private:
  DBUniqueFieldSpecList& mList;
};

}  // namespace

void DBCalc::GetAllFields(DBUniqueFieldSpecList& list) const {
  list = DBUniqueFieldSpecList();
  DBGetUniqueFields visitor(list);
  ForEach(std::vector<uint16_t>{kDBFieldRefOp, kDBFieldOp}, visitor);
}

void DBCalc::WriteDependencies(const DBFieldSpec& owner, DBCalcTree& tree,
                               uint32_t flags) const {
  std::vector<DBCalcPtr*> slots;
  const_cast<DBCalc*>(this)->GetChildSlots(slots);
  for (DBCalcPtr* slot : slots)
    if (slot && *slot) (*slot)->WriteDependencies(owner, tree, flags & ~1u);
}

Error DBCalc::Write(HBPosition& position, const HBAbstractKey& key) const {
  StringSwapStream out;
  Error e = WriteAsPolish(out);
  if (e.code) return e;
  if (!out.good()) return Error(1224);
  std::string bytes = out.str();
  BlobProxy src(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
  position.Put(key, src);
  return Error(0);
}

// ---------------------------------------------------------------------------
// The random generator: one process-wide 64-bit state.

std::atomic<uint64_t> DBCalc::sRandSeed{0};

namespace {

constexpr uint64_t kDBCalcRandMultiplier = 0x045C1E2FF69EA0FDull;
constexpr uint64_t kDBCalcRandIncrement = 823543;

}  // namespace

void DBCalc::SetRandSeed(int64_t seed) {
  sRandSeed.store(uint64_t(seed), std::memory_order_relaxed);
  (void)NextRandom();
}

double DBCalc::NextRandom() {
  // Two steps of the generator, each one atomic update, so concurrent
  // draws never lose a step of the state.
  uint64_t a = 0, b = 0;
  uint64_t state = sRandSeed.load(std::memory_order_relaxed);
  do {
    a = state * kDBCalcRandMultiplier + kDBCalcRandIncrement;
    b = a * kDBCalcRandMultiplier + kDBCalcRandIncrement;
  } while (!sRandSeed.compare_exchange_weak(state, b, std::memory_order_relaxed));
  const uint64_t n = (a & 0x001FFFFF00000000ull) | (b >> 32);
  return double(n) * 0x1.0p-53;
}

int64_t GetRandSeed() { return int64_t(DBCalc::sRandSeed.load(std::memory_order_relaxed)); }

}  // namespace Velmar
