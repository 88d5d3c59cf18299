// The key vocabulary is stored in every database file: each constant must
// hold exactly its bytes, and the shared values must compare as the same key.
#include "Velmar/DBEngine/Controller/DBKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Velmar {
namespace DBKeys_test {
namespace {

struct DBKeysTestRow {
  const char* name;
  const HBAbstractKey* key;
  std::vector<uint8_t> bytes;
};

using DBKeysTestList = std::initializer_list<const HBAbstractKey*>;

std::vector<uint8_t> DBKeysTestBytes(const HBAbstractKey& k) {
  return std::vector<uint8_t>(k.GetBytes(), k.GetBytes() + k.GetSize());
}

TEST(DBKeys, EveryConstantHoldsItsStoredBytes) {
  const std::vector<DBKeysTestRow> rows = {
      {"KNameList", &KNameList, {0x02, 0x01, 0x01}},
      {"KCustomList", &KCustomList, {0x02, 0x01, 0x03}},
      {"KTypeList", &KTypeList, {0x02, 0x01, 0x06}},
      {"KGlobal", &KGlobal, {0x02, 0x01, 0x08}},
      {"KList", &KList, {0x02, 0x01, 0x07}},
      {"KItems", &KItems, {0x02, 0x01, 0x05}},
      {"KIndex", &KIndex, {0x02, 0x01, 0x01}},
      {"KCount", &KCount, {0x02, 0x01, 0x04}},
      {"KName", &KName, {0x02, 0x01, 0x10}},
      {"KDescription", &KDescription, {0x02, 0x01, 0x03}},
      {"KType", &KType, {0x02, 0x01, 0x02}},
      {"KStatus", &KStatus, {0x02, 0x01, 0x02}},
      {"KFlags", &KFlags, {0x02, 0x01, 0xf0}},
      {"KMemberFlags", &KMemberFlags, {0x02, 0x01, 0xf0}},
      {"KPrivateMemberFlags", &KPrivateMemberFlags, {0x02, 0x01, 0xf1}},
      {"KCatalogFlags", &KCatalogFlags, {0x02, 0x01, 0xf2}},
      {"KModCount", &KModCount, {0x02, 0x01, 0xfc}},
      {"KModUser", &KModUser, {0x03, 0x02, 0xfc, 0x01}},
      {"KModAccount", &KModAccount, {0x03, 0x02, 0xfc, 0x02}},
      {"KModTimestamp", &KModTimestamp, {0x03, 0x02, 0xfc, 0x03}},
      {"KModified", &KModified, {0x02, 0x01, 0xfe}},
      {"KOwnerID", &KOwnerID, {0x02, 0x01, 0xd7}},
      {"KUniqueID", &KUniqueID, {0x02, 0x01, 0xd8}},
      {"KSourceUUID", &KSourceUUID, {0x02, 0x01, 0xd9}},
      {"KTags", &KTags, {0x02, 0x01, 0xda}},
      {"KLastViewOrdering", &KLastViewOrdering, {0x02, 0x01, 0x20}},
      {"KCachedCount", &KCachedCount, {0x02, 0x01, 0x0f}},
      {"KCachedCountIgnoreFolders", &KCachedCountIgnoreFolders, {0x02, 0x01, 0x13}},
      {"KCachedCountValid", &KCachedCountValid, {0x02, 0x01, 0x14}},
      {"KDefaults", &KDefaults, {0x02, 0x01, 0x18}},
      {"KTrue", &KTrue, {0x02, 0x01, 0x01}},
      {"KFalse", &KFalse, {0x02, 0x01, 0x00}},
      {"KAll", &KAll, {0x02, 0x01, 0xff}},
      {"KOne", &KOne, {0x02, 0x01, 0x01}},
      {"KValue", &KValue, {0x02, 0x01, 0x01}},
      {"KCatalog", &KCatalog, {0x02, 0x01, 0x03}},
      {"KTables", &KTables, {0x02, 0x01, 0x10}},
      {"KAliases", &KAliases, {0x02, 0x01, 0x11}},
      {"KRelations", &KRelations, {0x02, 0x01, 0xfb}},
      {"KTableCatalog", &KTableCatalog, {0x04, 0x01, 0x03, 0x01, 0x10}},
      {"KTableAliasCatalog", &KTableAliasCatalog, {0x04, 0x01, 0x03, 0x01, 0x11}},
      {"KRelationCatalog", &KRelationCatalog, {0x04, 0x01, 0x03, 0x01, 0xfb}},
      {"KStatistics", &KStatistics, {0x02, 0x01, 0x02}},
      {"KLayoutDefs", &KLayoutDefs, {0x02, 0x01, 0x04}},
      {"KThemeDefs", &KThemeDefs, {0x02, 0x01, 0x06}},
      {"KScriptDefs", &KScriptDefs, {0x02, 0x01, 0x11}},
      {"KValueLists", &KValueLists, {0x02, 0x01, 0x21}},
      {"KFontList", &KFontList, {0x02, 0x01, 0x19}},
      {"KLibrary", &KLibrary, {0x02, 0x01, 0x1f}},
      {"KFileReferences", &KFileReferences, {0x02, 0x01, 0x20}},
      {"KCustomMenuSets", &KCustomMenuSets, {0x02, 0x01, 0x40}},
      {"KCustomMenus", &KCustomMenus, {0x02, 0x01, 0x41}},
      {"KAccess", &KAccess, {0x02, 0x01, 0x17}},
      {"KUserAccounts", &KUserAccounts, {0x04, 0x01, 0x17, 0x01, 0x01}},
      {"KPrivileges", &KPrivileges, {0x04, 0x01, 0x17, 0x01, 0x02}},
      {"KPrivilegeExtensions", &KPrivilegeExtensions, {0x04, 0x01, 0x17, 0x01, 0x03}},
      {"KAuthFiles", &KAuthFiles, {0x04, 0x01, 0x17, 0x01, 0x04}},
      {"KBaseDirectories", &KBaseDirectories, {0x02, 0x01, 0x26}},
      {"KAddonCatalog", &KAddonCatalog, {0x02, 0x01, 0x27}},
      {"KGlobalFunctions", &KGlobalFunctions, {0x02, 0x01, 0x10}},
      {"KVersion", &KVersion, {0x02, 0x01, 0x05}},
      {"KFileStats", &KFileStats, {0x02, 0x01, 0x08}},
      {"KSSpellOptions", &KSSpellOptions, {0x02, 0x01, 0x0b}},
      {"KProfileExtended", &KProfileExtended, {0x02, 0x01, 0x85}},
      {"KLangOption", &KLangOption, {0x02, 0x01, 0x0e}},
      {"KFormat", &KFormat, {0x02, 0x01, 0x0d}},
      {"KThumbNails", &KThumbNails, {0x03, 0x02, 0x18, 0x18}},
      {"KOrigThumbImg", &KOrigThumbImg, {0x02, 0x01, 0x1a}},
      {"KLargeIcon", &KLargeIcon, {0x02, 0x01, 0x01}},
      {"KSmallIcon", &KSmallIcon, {0x02, 0x01, 0x02}},
      {"KMiniIcon", &KMiniIcon, {0x02, 0x01, 0x03}},
      {"KIncarnationID", &KIncarnationID, {0x02, 0x01, 0xfd}},
      {"KHibernation", &KHibernation, {0x02, 0x01, 0xf3}},
      {"KNotifications", &KNotifications, {0x02, 0x01, 0xf2}},
      {"KState", &KState, {0x02, 0x01, 0x06}},
      {"KRequests", &KRequests, {0x02, 0x01, 0x06}},
      {"KGlobalClientVars", &KGlobalClientVars, {0x02, 0x01, 0x7e}},
      {"KScopedClientVars", &KScopedClientVars, {0x02, 0x01, 0x7f}},
      {"KClientUserData", &KClientUserData, {0x02, 0x01, 0x5d}},
      {"KAlias", &KAlias, {0x02, 0x01, 0x04}},
      {"KFormula", &KFormula, {0x02, 0x01, 0x05}},
      {"KPolish", &KPolish, {0x02, 0x01, 0x06}},
      {"KEntry", &KEntry, {0x02, 0x01, 0x07}},
      {"KLookup", &KLookup, {0x02, 0x01, 0x08}},
      {"KLookupValue", &KLookupValue, {0x02, 0x01, 0x0b}},
      {"KSerialValue", &KSerialValue, {0x02, 0x01, 0x0c}},
      {"KAutoValue", &KAutoValue, {0x02, 0x01, 0x0d}},
      {"KMessage", &KMessage, {0x02, 0x01, 0x18}},
      {"KValidateFormula", &KValidateFormula, {0x02, 0x01, 0x19}},
      {"KMinValue", &KMinValue, {0x02, 0x01, 0x21}},
      {"KMaxValue", &KMaxValue, {0x02, 0x01, 0x22}},
      {"KStorageFormula", &KStorageFormula, {0x02, 0x01, 0x27}},
      {"KDefaultStyle", &KDefaultStyle, {0x02, 0x01, 0x28}},
      {"KDataModCount", &KDataModCount, {0x02, 0x01, 0xfb}},
      {"KSummary", &KSummary, {0x02, 0x01, 0x09}},
      {"KAutoSummary", &KAutoSummary, {0x03, 0x02, 0xff, 0x00}},
      {"KMasterList", &KMasterList, {0x02, 0x01, 0x0d}},
      {"KDeferred", &KDeferred, {0x02, 0x01, 0xfd}},
      {"KDependencies", &KDependencies, {0x02, 0x01, 0x0e}},
      {"KRelationDepend", &KRelationDepend, {0x02, 0x01, 0x00}},
      {"KCreation", &KCreation, {0x03, 0x02, 0xff, 0x00}},
      {"KCreationPure", &KCreationPure, {0x03, 0x02, 0xff, 0x01}},
      {"KModification", &KModification, {0x03, 0x02, 0xff, 0x02}},
      {"KDependencyVersion", &KDependencyVersion, {0x03, 0x02, 0xff, 0x03}},
      {"KDirect", &KDirect, {0x03, 0x02, 0xff, 0xf0}},
      {"KValidation", &KValidation, {0x03, 0x02, 0xff, 0xf1}},
      {"KContainer", &KContainer, {0x03, 0x02, 0xff, 0xfa}},
      {"KSummaryFields", &KSummaryFields, {0x03, 0x02, 0xff, 0xfb}},
      {"KRequired", &KRequired, {0x03, 0x02, 0xff, 0xfc}},
      {"KSorted", &KSorted, {0x02, 0x01, 0x08}},
      {"KSortOrder", &KSortOrder, {0x02, 0x01, 0x0a}},
      {"KJoinResults", &KJoinResults, {0x02, 0x01, 0x0f}},
      {"KJoinPreds", &KJoinPreds, {0x02, 0x01, 0x03}},
      {"KRowKey", &KRowKey, {0x02, 0x01, 0x03}},
      {"KHistogram", &KHistogram, {0x02, 0x01, 0x50}},
      {"KnTuples", &KnTuples, {0x02, 0x01, 0x55}},
      {"KnAdded", &KnAdded, {0x02, 0x01, 0x56}},
      {"KnDeleted", &KnDeleted, {0x02, 0x01, 0x57}},
      {"KnEmpty", &KnEmpty, {0x02, 0x01, 0x58}},
      {"KnInvalid", &KnInvalid, {0x02, 0x01, 0x59}},
      {"KMin", &KMin, {0x02, 0x01, 0x01}},
      {"KMax", &KMax, {0x02, 0x01, 0x02}},
      {"KUnique", &KUnique, {0x02, 0x01, 0x03}},
      {"KInstructions", &KInstructions, {0x02, 0x01, 0x01}},
      {"KUpload", &KUpload, {0x02, 0x01, 0x02}},
      {"KDownload", &KDownload, {0x02, 0x01, 0x03}},
      {"KOpcode", &KOpcode, {0x02, 0x01, 0x00}},
      {"KSrc", &KSrc, {0x02, 0x01, 0x01}},
      {"KDest", &KDest, {0x02, 0x01, 0x02}},
      {"KDelList", &KDelList, {0x02, 0x01, 0x03}},
      {"KFileId", &KFileId, {0x02, 0x01, 0x04}},
      {"KTableKey", &KTableKey, {0x02, 0x01, 0x05}},
      {"KProjList", &KProjList, {0x02, 0x01, 0x06}},
      {"KFileIsGlobalAccess", &KFileIsGlobalAccess, {0x02, 0x01, 0x07}},
      {"KLookupHigher", &KLookupHigher, {0x02, 0x01, 0x08}},
      {"KFieldKey", &KFieldKey, {0x02, 0x01, 0x09}},
      {"KOperand1", &KOperand1, {0x02, 0x01, 0x0a}},
      {"KOperand2", &KOperand2, {0x02, 0x01, 0x0b}},
      {"KOperand3", &KOperand3, {0x02, 0x01, 0x0c}},
      {"KResult1", &KResult1, {0x02, 0x01, 0x0d}},
      {"KResult2", &KResult2, {0x02, 0x01, 0x0e}},
      {"KExcludeRows", &KExcludeRows, {0x02, 0x01, 0x10}},
      {"KLocaleType", &KLocaleType, {0x02, 0x01, 0x12}},
      {"KPrefixKey", &KPrefixKey, {0x02, 0x01, 0x13}},
      {"KRowLimit", &KRowLimit, {0x02, 0x01, 0x14}},
      {"KRow", &KRow, {0x02, 0x01, 0x15}},
      {"KRowSetKey", &KRowSetKey, {0x02, 0x01, 0x16}},
      {"KTabOrder", &KTabOrder, {0x02, 0x01, 0x15}},
      {"KGuides", &KGuides, {0x02, 0x01, 0x16}},
      {"KLayoutStyleDefs", &KLayoutStyleDefs, {0x02, 0x01, 0x21}},
      {"KLabelCalc", &KLabelCalc, {0x02, 0x01, 0x02}},
      {"KPlaceholderText", &KPlaceholderText, {0x02, 0x01, 0x06}},
      {"KStyleDefs", &KStyleDefs, {0x02, 0x01, 0x16}},
      {"KMetadataDefs", &KMetadataDefs, {0x02, 0x01, 0x17}},
      {"KBaseThemeName", &KBaseThemeName, {0x02, 0x01, 0x18}},
      {"KBaseThemeVersion", &KBaseThemeVersion, {0x02, 0x01, 0x19}},
      {"KScriptTriggers", &KScriptTriggers, {0x02, 0x01, 0x30}},
      {"KParameter", &KParameter, {0x02, 0x01, 0x31}},
      {"KCompatibility", &KCompatibility, {0x02, 0x01, 0x13}},
      {"KCFConditions", &KCFConditions, {0x02, 0x01, 0x8a}},
      {"KSecondaryData", &KSecondaryData, {0x02, 0x01, 0x06}},
      {"KExternalOptions", &KExternalOptions, {0x02, 0x01, 0x8b}},
      {"KFileFilterSpec", &KFileFilterSpec, {0x02, 0x01, 0x8c}},
      {"KHideCondition", &KHideCondition, {0x02, 0x01, 0x8d}},
      {"KActiveObjectCalc", &KActiveObjectCalc, {0x02, 0x01, 0x8e}},
      {"KTempTextLayoutCalc", &KTempTextLayoutCalc, {0x02, 0x01, 0x8f}},
      {"KFilter", &KFilter, {0x02, 0x01, 0x25}},
      {"KStandardMenuSet", &KStandardMenuSet, {0x02, 0x01, 0x01}},
      {"KPathString", &KPathString, {0x02, 0x01, 0x82}},
      {"KBlob", &KBlob, {0x02, 0x01, 0x83}},
      {"KImportOrder", &KImportOrder, {0x02, 0x01, 0x84}},
      {"KExportOrder", &KExportOrder, {0x02, 0x01, 0x85}},
      {"KProfile", &KProfile, {0x02, 0x01, 0x86}},
      {"KImportProfileEx", &KImportProfileEx, {0x02, 0x01, 0x87}},
      {"KPageFormat", &KPageFormat, {0x02, 0x01, 0x87}},
      {"KPrintSettings", &KPrintSettings, {0x02, 0x01, 0x88}},
      {"KMailOptions", &KMailOptions, {0x02, 0x01, 0x89}},
      {"KODBCFlags", &KODBCFlags, {0x02, 0x01, 0x72}},
      {"KUserNameCalc", &KUserNameCalc, {0x02, 0x01, 0x73}},
      {"KPasswordCalc", &KPasswordCalc, {0x02, 0x01, 0x74}},
      {"KCatalogName", &KCatalogName, {0x02, 0x01, 0x75}},
      {"KSchemaName", &KSchemaName, {0x02, 0x01, 0x76}},
      {"KTableName", &KTableName, {0x02, 0x01, 0x77}},
      {"KShadowTables", &KShadowTables, {0x02, 0x01, 0x78}},
      {"KSsoSpn", &KSsoSpn, {0x02, 0x01, 0x79}},
      {"KTokenInfo", &KTokenInfo, {0x02, 0x01, 0xdb}},
      {"KArity", &KArity, {0x02, 0x01, 0x20}},
      {"KParamList", &KParamList, {0x02, 0x01, 0x21}},
      {"KFunction", &KFunction, {0x02, 0x01, 0x23}},
      {"KAvailable", &KAvailable, {0x02, 0x01, 0x24}},
      {"KRefCount", &KRefCount, {0x02, 0x01, 0x12}},
      {"KGlyphList", &KGlyphList, {0x02, 0x01, 0x06}},
      {"KThumbnailSettings", &KThumbnailSettings, {0x02, 0x01, 0x01}},
      {"KAddonStorage", &KAddonStorage, {0x02, 0x01, 0xdb}},
      {"KOwnerName", &KOwnerName, {0x02, 0x01, 0x01}},
      {"KClientList", &KClientList, {0x02, 0x01, 0x05}},
      {"KMiscFlags", &KMiscFlags, {0x02, 0x01, 0x09}},
      {"KImage", &KImage, {0x02, 0x01, 0x11}},
      {"KIconSize", &KIconSize, {0x02, 0x01, 0x12}},
      {"KDragSize", &KDragSize, {0x02, 0x01, 0x13}},
      {"KPayload", &KPayload, {0x02, 0x01, 0xd5}},
      {"KNQLRowID", &KNQLRowID, {0x03, 0x02, 0x00, 0x00}},
      {"KNQLRowModID", &KNQLRowModID, {0x03, 0x02, 0x00, 0x01}},
      {"KHostedTag", &KHostedTag, {0x02, 0x01, 0x99}},
      {"KSum", &KSum, {0x02, 0x01, 0x03}},
      {"KWord", &KWord, {0x02, 0x01, 0x02}},
      {"KOffset", &KOffset, {0x02, 0x01, 0x02}},
      {"KSecondaryRowKey", &KSecondaryRowKey, {0x02, 0x01, 0x04}},
      {"KPrimaryData", &KPrimaryData, {0x02, 0x01, 0x05}},
      {"KExternal", &KExternal, {0x02, 0x01, 0x14}},
      {"KPure", &KPure, {0x03, 0x02, 0xff, 0xfe}},
      {"KModPath", &KModPath, {0x02, 0x01, 0x11}},
      {"KMessageQueues", &KMessageQueues, {0x02, 0x01, 0xf1}},
      {"KGlobalGuides", &KGlobalGuides, {0x02, 0x01, 0x28}},
      {"KInputMasks", &KInputMasks, {0x02, 0x01, 0x22}},
      {"KClientUserDataRequests", &KClientUserDataRequests, {0x02, 0x01, 0x5e}},
      {"KSavedFinds", &KSavedFinds, {0x02, 0x01, 0x11}},
      {"KUUIDList", &KUUIDList, {0x02, 0x01, 0x02}},
      {"KOwnerPreview", &KOwnerPreview, {0x02, 0x01, 0x04}},
      {"KRidList", &KRidList, {0x02, 0x01, 0xa5}},
      {"KRidList2", &KRidList2, {0x02, 0x01, 0xa6}},
      {"KRidList3", &KRidList3, {0x02, 0x01, 0xa7}},
      {"KGenerateThumbnails", &KGenerateThumbnails, {0x02, 0x01, 0x01}},
      {"KTemporaryCache", &KTemporaryCache, {0x02, 0x01, 0x02}},
      {"KDiskCacheSize", &KDiskCacheSize, {0x02, 0x01, 0x03}},
      {"KMemoryCacheSize", &KMemoryCacheSize, {0x02, 0x01, 0x04}},
      {"KSCreatorStamp", &KSCreatorStamp, {0x02, 0x01, 0x4f}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DBKeysTestBytes(*row.key), row.bytes) << row.name;
  }
}

TEST(DBKeys, EdgeCasesOfTheVocabulary) {
  // A two-byte sub-key is one sub-key, not two one-byte ones.
  EXPECT_EQ(KThumbNails.SubKeyCount(), 1u);
  HBKey<4> twoOneByte(uint8_t(0x18));
  ASSERT_TRUE(twoOneByte.Append(HBKey<2>(uint8_t(0x18))));
  EXPECT_NE(KThumbNails, twoOneByte);

  // The two-byte zero sub-key differs from every one-byte zero key.
  for (const HBAbstractKey* zero : DBKeysTestList{&KFalse, &KOpcode, &KRelationDepend}) {
    EXPECT_NE(KNQLRowID, *zero);
    EXPECT_EQ(*zero, KFalse);
  }

  // The modification sub-keys start with the modification-count byte but
  // are other keys.
  for (const HBAbstractKey* mod : DBKeysTestList{&KModUser, &KModAccount, &KModTimestamp}) {
    EXPECT_NE(*mod, KModCount);
    EXPECT_EQ(mod->GetBytes()[2], KModCount.GetBytes()[2]);
  }
  EXPECT_EQ(KAutoSummary, KCreation);

  // Two-step keys: the first sub-key is the parent, and a prefix test on it
  // selects every catalog below that parent.
  EXPECT_NE(KUserAccounts, KAccess);
  HBKey<255> first;
  KUserAccounts.Extract(first, 1);
  EXPECT_EQ(first, KAccess);
  for (const HBAbstractKey* k : DBKeysTestList{&KUserAccounts, &KPrivileges, &KPrivilegeExtensions, &KAuthFiles}) {
    EXPECT_TRUE(k->Contains(KAccess));
    EXPECT_FALSE(k->Contains(KCatalog));
  }
  for (const HBAbstractKey* k : DBKeysTestList{&KTableCatalog, &KTableAliasCatalog, &KRelationCatalog}) {
    EXPECT_TRUE(k->Contains(KCatalog));
  }

  // Paths are built by appending constants: the document preferences of a
  // file live at KStatus + KDefaults.
  HBKey<255> prefs;
  ASSERT_TRUE(prefs.Concat(KStatus, KDefaults));
  EXPECT_EQ(DBKeysTestBytes(prefs), (std::vector<uint8_t>{0x04, 0x01, 0x02, 0x01, 0x18}));
}

}  // namespace
}  // namespace DBKeys_test
}  // namespace Velmar
