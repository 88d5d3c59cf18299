#include "Velmar/DBEngine/Controller/DBKeys.h"

#include <cstdint>

namespace Velmar {

namespace {

// 02 01 b
constexpr HBKey<2> DBKeysOneByte(uint8_t b) {
  const uint8_t bytes[3] = {2, 1, b};
  return HBKey<2>(bytes);
}

// 03 02 hi lo
constexpr HBKey<3> DBKeysTwoByte(uint16_t v) {
  const uint8_t bytes[4] = {3, 2, uint8_t(v >> 8), uint8_t(v & 0xFF)};
  return HBKey<3>(bytes);
}

// A one-byte parent key followed by a one-byte key: the parent whole, the
// child's bytes after its length byte, and the sum of both length bytes.
constexpr HBKey<4> DBKeysConcat(uint8_t parent, uint8_t child) {
  const uint8_t parentBytes[3] = {2, 1, parent};
  const uint8_t childBytes[3] = {2, 1, child};
  const uint8_t bytes[5] = {uint8_t(parentBytes[0] + childBytes[0]), parentBytes[1], parentBytes[2],
                            childBytes[1], childBytes[2]};
  return HBKey<4>(bytes);
}

// The parents of the two-step constants.
constexpr uint8_t kDBKeysAccessValue = 0x17;
constexpr uint8_t kDBKeysCatalogValue = 0x03;
constexpr uint8_t kDBKeysTablesValue = 0x10;
constexpr uint8_t kDBKeysAliasesValue = 0x11;
constexpr uint8_t kDBKeysRelationsValue = 0xFB;

}  // namespace


// ----- Catalog structure -----
constinit const HBKey<2> KNameList = DBKeysOneByte(0x01);
constinit const HBKey<2> KCustomList = DBKeysOneByte(0x03);
constinit const HBKey<2> KTypeList = DBKeysOneByte(0x06);
constinit const HBKey<2> KGlobal = DBKeysOneByte(0x08);
constinit const HBKey<2> KList = DBKeysOneByte(0x07);
constinit const HBKey<2> KItems = DBKeysOneByte(0x05);
constinit const HBKey<2> KIndex = DBKeysOneByte(0x01);
constinit const HBKey<2> KCount = DBKeysOneByte(0x04);
constinit const HBKey<2> KName = DBKeysOneByte(0x10);
constinit const HBKey<2> KDescription = DBKeysOneByte(0x03);
constinit const HBKey<2> KType = DBKeysOneByte(0x02);
constinit const HBKey<2> KStatus = DBKeysOneByte(0x02);
constinit const HBKey<2> KFlags = DBKeysOneByte(0xF0);
constinit const HBKey<2> KMemberFlags = DBKeysOneByte(0xF0);
constinit const HBKey<2> KPrivateMemberFlags = DBKeysOneByte(0xF1);
constinit const HBKey<2> KCatalogFlags = DBKeysOneByte(0xF2);
constinit const HBKey<2> KModCount = DBKeysOneByte(0xFC);
constinit const HBKey<3> KModUser = DBKeysTwoByte(0xFC01);
constinit const HBKey<3> KModAccount = DBKeysTwoByte(0xFC02);
constinit const HBKey<3> KModTimestamp = DBKeysTwoByte(0xFC03);
constinit const HBKey<2> KModified = DBKeysOneByte(0xFE);
constinit const HBKey<2> KOwnerID = DBKeysOneByte(0xD7);
constinit const HBKey<2> KUniqueID = DBKeysOneByte(0xD8);
constinit const HBKey<2> KSourceUUID = DBKeysOneByte(0xD9);
constinit const HBKey<2> KTags = DBKeysOneByte(0xDA);
constinit const HBKey<2> KLastViewOrdering = DBKeysOneByte(0x20);
constinit const HBKey<2> KCachedCount = DBKeysOneByte(0x0F);
constinit const HBKey<2> KCachedCountIgnoreFolders = DBKeysOneByte(0x13);
constinit const HBKey<2> KCachedCountValid = DBKeysOneByte(0x14);
constinit const HBKey<2> KDefaults = DBKeysOneByte(0x18);
constinit const HBKey<2> KTrue = DBKeysOneByte(0x01);
constinit const HBKey<2> KFalse = DBKeysOneByte(0x00);
constinit const HBKey<2> KAll = DBKeysOneByte(0xFF);
constinit const HBKey<2> KOne = DBKeysOneByte(0x01);
constinit const HBKey<2> KValue = DBKeysOneByte(0x01);

// ----- Catalog roots -----
constinit const HBKey<2> KCatalog = DBKeysOneByte(kDBKeysCatalogValue);
constinit const HBKey<2> KTables = DBKeysOneByte(kDBKeysTablesValue);
constinit const HBKey<2> KAliases = DBKeysOneByte(kDBKeysAliasesValue);
constinit const HBKey<2> KRelations = DBKeysOneByte(kDBKeysRelationsValue);
constinit const HBKey<4> KTableCatalog = DBKeysConcat(kDBKeysCatalogValue, kDBKeysTablesValue);
constinit const HBKey<4> KTableAliasCatalog =
    DBKeysConcat(kDBKeysCatalogValue, kDBKeysAliasesValue);
constinit const HBKey<4> KRelationCatalog =
    DBKeysConcat(kDBKeysCatalogValue, kDBKeysRelationsValue);
constinit const HBKey<2> KStatistics = DBKeysOneByte(0x02);
constinit const HBKey<2> KLayoutDefs = DBKeysOneByte(0x04);
constinit const HBKey<2> KThemeDefs = DBKeysOneByte(0x06);
constinit const HBKey<2> KScriptDefs = DBKeysOneByte(0x11);
constinit const HBKey<2> KValueLists = DBKeysOneByte(0x21);
constinit const HBKey<2> KFontList = DBKeysOneByte(0x19);
constinit const HBKey<2> KLibrary = DBKeysOneByte(0x1F);
constinit const HBKey<2> KFileReferences = DBKeysOneByte(0x20);
constinit const HBKey<2> KCustomMenuSets = DBKeysOneByte(0x40);
constinit const HBKey<2> KCustomMenus = DBKeysOneByte(0x41);
constinit const HBKey<2> KAccess = DBKeysOneByte(kDBKeysAccessValue);
constinit const HBKey<4> KUserAccounts = DBKeysConcat(kDBKeysAccessValue, 0x01);
constinit const HBKey<4> KPrivileges = DBKeysConcat(kDBKeysAccessValue, 0x02);
constinit const HBKey<4> KPrivilegeExtensions = DBKeysConcat(kDBKeysAccessValue, 0x03);
constinit const HBKey<4> KAuthFiles = DBKeysConcat(kDBKeysAccessValue, 0x04);
constinit const HBKey<2> KBaseDirectories = DBKeysOneByte(0x26);
constinit const HBKey<2> KAddonCatalog = DBKeysOneByte(0x27);
constinit const HBKey<2> KGlobalFunctions = DBKeysOneByte(0x10);

// ----- File and session records -----
constinit const HBKey<2> KVersion = DBKeysOneByte(0x05);
constinit const HBKey<2> KFileStats = DBKeysOneByte(0x08);
constinit const HBKey<2> KSSpellOptions = DBKeysOneByte(0x0B);
constinit const HBKey<2> KProfileExtended = DBKeysOneByte(0x85);
constinit const HBKey<2> KLangOption = DBKeysOneByte(0x0E);
constinit const HBKey<2> KFormat = DBKeysOneByte(0x0D);
constinit const HBKey<3> KThumbNails = DBKeysTwoByte(0x1818);
constinit const HBKey<2> KOrigThumbImg = DBKeysOneByte(0x1A);
constinit const HBKey<2> KLargeIcon = DBKeysOneByte(0x01);
constinit const HBKey<2> KSmallIcon = DBKeysOneByte(0x02);
constinit const HBKey<2> KMiniIcon = DBKeysOneByte(0x03);
constinit const HBKey<2> KIncarnationID = DBKeysOneByte(0xFD);
constinit const HBKey<2> KHibernation = DBKeysOneByte(0xF3);
constinit const HBKey<2> KNotifications = DBKeysOneByte(0xF2);
constinit const HBKey<2> KState = DBKeysOneByte(0x06);
constinit const HBKey<2> KRequests = DBKeysOneByte(0x06);
constinit const HBKey<2> KGlobalClientVars = DBKeysOneByte(0x7E);
constinit const HBKey<2> KScopedClientVars = DBKeysOneByte(0x7F);
constinit const HBKey<2> KClientUserData = DBKeysOneByte(0x5D);

// ----- Field definitions and field data -----
constinit const HBKey<2> KAlias = DBKeysOneByte(0x04);
constinit const HBKey<2> KFormula = DBKeysOneByte(0x05);
constinit const HBKey<2> KPolish = DBKeysOneByte(0x06);
constinit const HBKey<2> KEntry = DBKeysOneByte(0x07);
constinit const HBKey<2> KLookup = DBKeysOneByte(0x08);
constinit const HBKey<2> KLookupValue = DBKeysOneByte(0x0B);
constinit const HBKey<2> KSerialValue = DBKeysOneByte(0x0C);
constinit const HBKey<2> KAutoValue = DBKeysOneByte(0x0D);
constinit const HBKey<2> KMessage = DBKeysOneByte(0x18);
constinit const HBKey<2> KValidateFormula = DBKeysOneByte(0x19);
constinit const HBKey<2> KMinValue = DBKeysOneByte(0x21);
constinit const HBKey<2> KMaxValue = DBKeysOneByte(0x22);
constinit const HBKey<2> KStorageFormula = DBKeysOneByte(0x27);
constinit const HBKey<2> KDefaultStyle = DBKeysOneByte(0x28);
constinit const HBKey<2> KDataModCount = DBKeysOneByte(0xFB);
constinit const HBKey<2> KSummary = DBKeysOneByte(0x09);
constinit const HBKey<3> KAutoSummary = DBKeysTwoByte(0xFF00);
constinit const HBKey<2> KMasterList = DBKeysOneByte(0x0D);
constinit const HBKey<2> KDeferred = DBKeysOneByte(0xFD);

// ----- Dependencies and triggers -----
constinit const HBKey<2> KDependencies = DBKeysOneByte(0x0E);
constinit const HBKey<2> KRelationDepend = DBKeysOneByte(0x00);
constinit const HBKey<3> KCreation = DBKeysTwoByte(0xFF00);
constinit const HBKey<3> KCreationPure = DBKeysTwoByte(0xFF01);
constinit const HBKey<3> KModification = DBKeysTwoByte(0xFF02);
constinit const HBKey<3> KDependencyVersion = DBKeysTwoByte(0xFF03);
constinit const HBKey<3> KDirect = DBKeysTwoByte(0xFFF0);
constinit const HBKey<3> KValidation = DBKeysTwoByte(0xFFF1);
constinit const HBKey<3> KContainer = DBKeysTwoByte(0xFFFA);
constinit const HBKey<3> KSummaryFields = DBKeysTwoByte(0xFFFB);
constinit const HBKey<3> KRequired = DBKeysTwoByte(0xFFFC);

// ----- Record sets, sorts and joins -----
constinit const HBKey<2> KSorted = DBKeysOneByte(0x08);
constinit const HBKey<2> KSortOrder = DBKeysOneByte(0x0A);
constinit const HBKey<2> KJoinResults = DBKeysOneByte(0x0F);
constinit const HBKey<2> KJoinPreds = DBKeysOneByte(0x03);
constinit const HBKey<2> KRowKey = DBKeysOneByte(0x03);

// ----- Statistics -----
constinit const HBKey<2> KHistogram = DBKeysOneByte(0x50);
constinit const HBKey<2> KnTuples = DBKeysOneByte(0x55);
constinit const HBKey<2> KnAdded = DBKeysOneByte(0x56);
constinit const HBKey<2> KnDeleted = DBKeysOneByte(0x57);
constinit const HBKey<2> KnEmpty = DBKeysOneByte(0x58);
constinit const HBKey<2> KnInvalid = DBKeysOneByte(0x59);
constinit const HBKey<2> KMin = DBKeysOneByte(0x01);
constinit const HBKey<2> KMax = DBKeysOneByte(0x02);
constinit const HBKey<2> KUnique = DBKeysOneByte(0x03);

// ----- Query programs -----
constinit const HBKey<2> KInstructions = DBKeysOneByte(0x01);
constinit const HBKey<2> KUpload = DBKeysOneByte(0x02);
constinit const HBKey<2> KDownload = DBKeysOneByte(0x03);
constinit const HBKey<2> KOpcode = DBKeysOneByte(0x00);
constinit const HBKey<2> KSrc = DBKeysOneByte(0x01);
constinit const HBKey<2> KDest = DBKeysOneByte(0x02);
constinit const HBKey<2> KDelList = DBKeysOneByte(0x03);
constinit const HBKey<2> KFileId = DBKeysOneByte(0x04);
constinit const HBKey<2> KTableKey = DBKeysOneByte(0x05);
constinit const HBKey<2> KProjList = DBKeysOneByte(0x06);
constinit const HBKey<2> KFileIsGlobalAccess = DBKeysOneByte(0x07);
constinit const HBKey<2> KLookupHigher = DBKeysOneByte(0x08);
constinit const HBKey<2> KFieldKey = DBKeysOneByte(0x09);
constinit const HBKey<2> KOperand1 = DBKeysOneByte(0x0A);
constinit const HBKey<2> KOperand2 = DBKeysOneByte(0x0B);
constinit const HBKey<2> KOperand3 = DBKeysOneByte(0x0C);
constinit const HBKey<2> KResult1 = DBKeysOneByte(0x0D);
constinit const HBKey<2> KResult2 = DBKeysOneByte(0x0E);
constinit const HBKey<2> KExcludeRows = DBKeysOneByte(0x10);
constinit const HBKey<2> KLocaleType = DBKeysOneByte(0x12);
constinit const HBKey<2> KPrefixKey = DBKeysOneByte(0x13);
constinit const HBKey<2> KRowLimit = DBKeysOneByte(0x14);
constinit const HBKey<2> KRow = DBKeysOneByte(0x15);
constinit const HBKey<2> KRowSetKey = DBKeysOneByte(0x16);

// ----- Layouts, themes, scripts and menus -----
constinit const HBKey<2> KTabOrder = DBKeysOneByte(0x15);
constinit const HBKey<2> KGuides = DBKeysOneByte(0x16);
constinit const HBKey<2> KLayoutStyleDefs = DBKeysOneByte(0x21);
constinit const HBKey<2> KLabelCalc = DBKeysOneByte(0x02);
constinit const HBKey<2> KPlaceholderText = DBKeysOneByte(0x06);
constinit const HBKey<2> KStyleDefs = DBKeysOneByte(0x16);
constinit const HBKey<2> KMetadataDefs = DBKeysOneByte(0x17);
constinit const HBKey<2> KBaseThemeName = DBKeysOneByte(0x18);
constinit const HBKey<2> KBaseThemeVersion = DBKeysOneByte(0x19);
constinit const HBKey<2> KScriptTriggers = DBKeysOneByte(0x30);
constinit const HBKey<2> KParameter = DBKeysOneByte(0x31);
constinit const HBKey<2> KCompatibility = DBKeysOneByte(0x13);
constinit const HBKey<2> KCFConditions = DBKeysOneByte(0x8A);
constinit const HBKey<2> KSecondaryData = DBKeysOneByte(0x06);
constinit const HBKey<2> KExternalOptions = DBKeysOneByte(0x8B);
constinit const HBKey<2> KFileFilterSpec = DBKeysOneByte(0x8C);
constinit const HBKey<2> KHideCondition = DBKeysOneByte(0x8D);
constinit const HBKey<2> KActiveObjectCalc = DBKeysOneByte(0x8E);
constinit const HBKey<2> KTempTextLayoutCalc = DBKeysOneByte(0x8F);
constinit const HBKey<2> KFilter = DBKeysOneByte(0x25);
constinit const HBKey<2> KStandardMenuSet = DBKeysOneByte(0x01);

// ----- Script-step and output options -----
constinit const HBKey<2> KPathString = DBKeysOneByte(0x82);
constinit const HBKey<2> KBlob = DBKeysOneByte(0x83);
constinit const HBKey<2> KImportOrder = DBKeysOneByte(0x84);
constinit const HBKey<2> KExportOrder = DBKeysOneByte(0x85);
constinit const HBKey<2> KProfile = DBKeysOneByte(0x86);
constinit const HBKey<2> KImportProfileEx = DBKeysOneByte(0x87);
constinit const HBKey<2> KPageFormat = DBKeysOneByte(0x87);
constinit const HBKey<2> KPrintSettings = DBKeysOneByte(0x88);
constinit const HBKey<2> KMailOptions = DBKeysOneByte(0x89);

// ----- External data sources -----
constinit const HBKey<2> KODBCFlags = DBKeysOneByte(0x72);
constinit const HBKey<2> KUserNameCalc = DBKeysOneByte(0x73);
constinit const HBKey<2> KPasswordCalc = DBKeysOneByte(0x74);
constinit const HBKey<2> KCatalogName = DBKeysOneByte(0x75);
constinit const HBKey<2> KSchemaName = DBKeysOneByte(0x76);
constinit const HBKey<2> KTableName = DBKeysOneByte(0x77);
constinit const HBKey<2> KShadowTables = DBKeysOneByte(0x78);
constinit const HBKey<2> KSsoSpn = DBKeysOneByte(0x79);
constinit const HBKey<2> KTokenInfo = DBKeysOneByte(0xDB);

// ----- Custom functions -----
constinit const HBKey<2> KArity = DBKeysOneByte(0x20);
constinit const HBKey<2> KParamList = DBKeysOneByte(0x21);
constinit const HBKey<2> KFunction = DBKeysOneByte(0x23);
constinit const HBKey<2> KAvailable = DBKeysOneByte(0x24);

// ----- Container library and thumbnails -----
constinit const HBKey<2> KRefCount = DBKeysOneByte(0x12);
constinit const HBKey<2> KGlyphList = DBKeysOneByte(0x06);
constinit const HBKey<2> KThumbnailSettings = DBKeysOneByte(0x01);

// ----- Add-ons -----
constinit const HBKey<2> KAddonStorage = DBKeysOneByte(0xDB);
constinit const HBKey<2> KOwnerName = DBKeysOneByte(0x01);
constinit const HBKey<2> KClientList = DBKeysOneByte(0x05);
constinit const HBKey<2> KMiscFlags = DBKeysOneByte(0x09);
constinit const HBKey<2> KImage = DBKeysOneByte(0x11);
constinit const HBKey<2> KIconSize = DBKeysOneByte(0x12);
constinit const HBKey<2> KDragSize = DBKeysOneByte(0x13);
constinit const HBKey<2> KPayload = DBKeysOneByte(0xD5);

// ----- SQL pseudo-column field keys -----
constinit const HBKey<3> KNQLRowID = DBKeysTwoByte(0x0000);
constinit const HBKey<3> KNQLRowModID = DBKeysTwoByte(0x0001);

// ----- Reserved -----
constinit const HBKey<2> KHostedTag = DBKeysOneByte(0x99);
constinit const HBKey<2> KSum = DBKeysOneByte(0x03);
constinit const HBKey<2> KWord = DBKeysOneByte(0x02);
constinit const HBKey<2> KOffset = DBKeysOneByte(0x02);
constinit const HBKey<2> KSecondaryRowKey = DBKeysOneByte(0x04);
constinit const HBKey<2> KPrimaryData = DBKeysOneByte(0x05);
constinit const HBKey<2> KExternal = DBKeysOneByte(0x14);
constinit const HBKey<3> KPure = DBKeysTwoByte(0xFFFE);
constinit const HBKey<2> KModPath = DBKeysOneByte(0x11);
constinit const HBKey<2> KMessageQueues = DBKeysOneByte(0xF1);
constinit const HBKey<2> KGlobalGuides = DBKeysOneByte(0x28);
constinit const HBKey<2> KInputMasks = DBKeysOneByte(0x22);
constinit const HBKey<2> KClientUserDataRequests = DBKeysOneByte(0x5E);
constinit const HBKey<2> KSavedFinds = DBKeysOneByte(0x11);
constinit const HBKey<2> KUUIDList = DBKeysOneByte(0x02);
constinit const HBKey<2> KOwnerPreview = DBKeysOneByte(0x04);
constinit const HBKey<2> KRidList = DBKeysOneByte(0xA5);
constinit const HBKey<2> KRidList2 = DBKeysOneByte(0xA6);
constinit const HBKey<2> KRidList3 = DBKeysOneByte(0xA7);
constinit const HBKey<2> KGenerateThumbnails = DBKeysOneByte(0x01);
constinit const HBKey<2> KTemporaryCache = DBKeysOneByte(0x02);
constinit const HBKey<2> KDiskCacheSize = DBKeysOneByte(0x03);
constinit const HBKey<2> KMemoryCacheSize = DBKeysOneByte(0x04);

constinit const HBKey<2> KSCreatorStamp = DBKeysOneByte(0x4F);

}  // namespace Velmar
