// The engine key vocabulary: the sub-keys from which every engine key path
// is put together (catalogs, members and their data items, record lists,
// dependency tables, statistics, query-program operands, saved state).
//
// The bytes are part of the file format and of what a host and its guests
// exchange.  Each constant is one step of a path and means something only
// under its parent key, so several names share one value (KName and KTables
// are both sub-key 16).  Paths are formed with the key operations of
// HBAbstractKey: copy a root, append a constant, compare a sub-key read back
// with a constant.
//
// Three shapes: one-byte sub-key b is 02 01 b; two-byte sub-key v is
// 03 02 hi lo; a two-step constant is two one-byte sub-keys, 04 01 a 01 b.
//
// The constants are constant-initialised: they hold their bytes before any
// code of the process runs, so other units may use them during their own
// static initialisation.  They are never written and never destroyed, and
// every thread reads them without a lock.
#pragma once

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {


// ----- Catalog structure -----
// ordering of members by name (M_DBNameList, DBNameIterator)
extern const HBKey<2> KNameList;  // 02 01 01
// custom (user) ordering of members (M_DBCustomList, DBCustomOrderIterator); custom values of a
// value list; a list of a stored layout
extern const HBKey<2> KCustomList;  // 02 01 03
// ordering of members by type (M_DBValueListTypeList, field iterator by type)
extern const HBKey<2> KTypeList;  // 02 01 06
// ordering by CRC index (M_DBCrcIndex); global-field record data of a table
extern const HBKey<2> KGlobal;  // 02 01 08
// key list of a catalog (DBKeyIterator, DBCatalog::UpdateKeyList); list items of many records
extern const HBKey<2> KList;  // 02 01 07
// node that holds the members of a catalog (DBCatalogMember::GetKeyPath, DBCatalog::MemberExists);
// item lists of many records
extern const HBKey<2> KItems;  // 02 01 05
// data position of a catalog (DBCatalog::GetDataPosKey); first item of many records
extern const HBKey<2> KIndex;  // 02 01 01
extern const HBKey<2> KCount;  // 02 01 04: member count of a catalog; counts in many records
// name of a member (DBCatalogMember::GetName, SetName); names in many records
extern const HBKey<2> KName;  // 02 01 10
extern const HBKey<2> KDescription;  // 02 01 03: description or comment of a member
extern const HBKey<2> KType;  // 02 01 02: type item of a member or record
extern const HBKey<2> KStatus;  // 02 01 02: status item of a member or record
extern const HBKey<2> KFlags;  // 02 01 f0: flag word of a record
// member flags (DBCatalogMember::SetMemberFlags, GetMemberFlags)
extern const HBKey<2> KMemberFlags;  // 02 01 f0
// private member flags (DBCatalogMember::SetPrivateMemberFlags)
extern const HBKey<2> KPrivateMemberFlags;  // 02 01 f1
// catalog flags (DBCatalog::SetCatalogFlags, IsCheckedOut)
extern const HBKey<2> KCatalogFlags;  // 02 01 f2
extern const HBKey<2> KModCount;  // 02 01 fc: modification count of a member, catalog or record
// user name of the last modification (DBCatalogCommon::GetModInfo, IncrementModCount)
extern const HBKey<3> KModUser;  // 03 02 fc 01
extern const HBKey<3> KModAccount;  // 03 02 fc 02: account name of the last modification
extern const HBKey<3> KModTimestamp;  // 03 02 fc 03: time stamp of the last modification
// list of modified members of a catalog (DBCatalog::UploadModifiedMembers); root of the proto
// catalog
extern const HBKey<2> KModified;  // 02 01 fe
// owner identifier of a member (DBCatalogCommon::GetOwnerID, SetOwnerID)
extern const HBKey<2> KOwnerID;  // 02 01 d7
// UUID of a member (DBCatalogCommon::GetUUID, SetUUID, GenerateUUID)
extern const HBKey<2> KUniqueID;  // 02 01 d8
// source UUID of a member (read and written beside KUniqueID)
extern const HBKey<2> KSourceUUID;  // 02 01 d9
// tag list of a member (DBCatalogCommon::AddTag, GetTagListString)
extern const HBKey<2> KTags;  // 02 01 da
// default ordering of a catalog (DBCatalog::GetDefaultOrdering, WriteDefaults)
extern const HBKey<2> KLastViewOrdering;  // 02 01 20
extern const HBKey<2> KCachedCount;  // 02 01 0f: cached member count of a catalog
extern const HBKey<2> KCachedCountIgnoreFolders;  // 02 01 13: cached member count without folders
extern const HBKey<2> KCachedCountValid;  // 02 01 14: flag that the cached counts are valid
// defaults node (default menu set, account-catalog defaults, document preferences)
extern const HBKey<2> KDefaults;  // 02 01 18
// stored true value (cached-count flag; query-program flags)
extern const HBKey<2> KTrue;  // 02 01 01
extern const HBKey<2> KFalse;  // 02 01 00: stored false value
// entry that stands for all members (dependency tables, record sets)
extern const HBKey<2> KAll;  // 02 01 ff
// the single entry of temporary streams, temporary tables and trigger tables
extern const HBKey<2> KOne;  // 02 01 01
// value item (script-step text data, layout-object extended data, histogram keys, guest variables)
extern const HBKey<2> KValue;  // 02 01 01

// ----- Catalog roots -----
// schema node; under a base table's key: the field catalog (DBFieldCatalog)
extern const HBKey<2> KCatalog;  // 02 01 03
// tables, second sub-key under KCatalog; per-table proxies
extern const HBKey<2> KTables;  // 02 01 10
extern const HBKey<2> KAliases;  // 02 01 11: table occurrences, second sub-key under KCatalog
// relationships, second sub-key under KCatalog; links of a table occurrence
extern const HBKey<2> KRelations;  // 02 01 fb
// root of the base-table catalog (DBTableCatalog)
extern const HBKey<4> KTableCatalog;  // 04 01 03 01 10
// root of the table-occurrence catalog (DBTableAliasCatalog)
extern const HBKey<4> KTableAliasCatalog;  // 04 01 03 01 11
// root of the relationship catalog (DBRelationCatalog)
extern const HBKey<4> KRelationCatalog;  // 04 01 03 01 fb
// under a base table's key: the histogram catalog (DBHistogramCatalog)
extern const HBKey<2> KStatistics;  // 02 01 02
extern const HBKey<2> KLayoutDefs;  // 02 01 04: root of the layout catalog (QNLayoutCatalog)
extern const HBKey<2> KThemeDefs;  // 02 01 06: root of the theme catalog (QNThemeCatalog)
extern const HBKey<2> KScriptDefs;  // 02 01 11: root of the script catalog (QNScriptCatalog)
extern const HBKey<2> KValueLists;  // 02 01 21: root of the value-list catalog (DBValueListCatalog)
extern const HBKey<2> KFontList;  // 02 01 19: root of the font catalog (DBFontCatalog)
// root of the container library (DBLibrary), or appended to the library's parent key
extern const HBKey<2> KLibrary;  // 02 01 1f
// root of the file-reference catalog (DBFileRefCatalog)
extern const HBKey<2> KFileReferences;  // 02 01 20
// root of the custom-menu-set catalog (QNCustomMenuSetCatalog)
extern const HBKey<2> KCustomMenuSets;  // 02 01 40
// root of the custom-menu catalog (QNCustomMenuCatalog)
extern const HBKey<2> KCustomMenus;  // 02 01 41
// access node: parent of the four access catalogs; record-access data
extern const HBKey<2> KAccess;  // 02 01 17
// root of the account catalog (DBUserAccountCatalog): KAccess followed by sub-key 1
extern const HBKey<4> KUserAccounts;  // 04 01 17 01 01
// root of the privilege-set catalog (DBPrivilegesCatalog): KAccess followed by sub-key 2
extern const HBKey<4> KPrivileges;  // 04 01 17 01 02
// root of the extended-privilege catalog (DBPrivilegeExtensionsCatalog): KAccess followed by sub-
// key 3
extern const HBKey<4> KPrivilegeExtensions;  // 04 01 17 01 03
// root of the authorised-file catalog (DBAuthFileCatalog): KAccess followed by sub-key 4
extern const HBKey<4> KAuthFiles;  // 04 01 17 01 04
// root of the base-directory catalog (DBBaseDirectoryCatalog)
extern const HBKey<2> KBaseDirectories;  // 02 01 26
extern const HBKey<2> KAddonCatalog;  // 02 01 27: root of the add-on catalog (DBAddonCatalog)
// root of the custom-function catalog (DBFunctionCatalog)
extern const HBKey<2> KGlobalFunctions;  // 02 01 10

// ----- File and session records -----
// file format version (DBFileUser::GetFileFormatVersion, FileIsCurrentDeskVersion)
extern const HBKey<2> KVersion;  // 02 01 05
extern const HBKey<2> KFileStats;  // 02 01 08: file statistics (FileStats::Update)
extern const HBKey<2> KSSpellOptions;  // 02 01 0b: spelling options of a file
// extended profile in the saved state of a file user
extern const HBKey<2> KProfileExtended;  // 02 01 85
// language options of a file user (DBFileUser::SetLangOptions)
extern const HBKey<2> KLangOption;  // 02 01 0e
// format item (temporary-file creation, table layout of a layout, layout-object attributes)
extern const HBKey<2> KFormat;  // 02 01 0d
// document thumbnails under the document preferences
extern const HBKey<3> KThumbNails;  // 03 02 18 18
extern const HBKey<2> KOrigThumbImg;  // 02 01 1a: original thumbnail image of a template
extern const HBKey<2> KLargeIcon;  // 02 01 01: large thumbnail under KThumbNails
extern const HBKey<2> KSmallIcon;  // 02 01 02: small thumbnail under KThumbNails
extern const HBKey<2> KMiniIcon;  // 02 01 03: mini thumbnail under KThumbNails
// incarnation id of a session file (hibernation, field recovery)
extern const HBKey<2> KIncarnationID;  // 02 01 fd
// hibernation data of sessions, transactions, active objects and variables
extern const HBKey<2> KHibernation;  // 02 01 f3
extern const HBKey<2> KNotifications;  // 02 01 f2: record notifications (DBRecordNotifications)
// saved state of file users and windows; add-on entry and persistent-variable state
extern const HBKey<2> KState;  // 02 01 06
// find requests (DBRequestSet, DBRequestCursor); password data of an account
extern const HBKey<2> KRequests;  // 02 01 06
// global variables of a guest (NetGuestFile::GetVariables)
extern const HBKey<2> KGlobalClientVars;  // 02 01 7e
extern const HBKey<2> KScopedClientVars;  // 02 01 7f: scoped variables of a guest
// client user data of the account catalog (DBUserAccountCatalog::DoPostClone)
extern const HBKey<2> KClientUserData;  // 02 01 5d

// ----- Field definitions and field data -----
extern const HBKey<2> KAlias;  // 02 01 04: table-occurrence key of a stored formula (DBCalcFormula)
extern const HBKey<2> KFormula;  // 02 01 05: formula text of a stored calculation
extern const HBKey<2> KPolish;  // 02 01 06: compiled (polish) form of a stored calculation
// entry options of a field (value list key, yomigana input)
extern const HBKey<2> KEntry;  // 02 01 07
extern const HBKey<2> KLookup;  // 02 01 08: lookup definition of a field
extern const HBKey<2> KLookupValue;  // 02 01 0b: lookup constant of a field
extern const HBKey<2> KSerialValue;  // 02 01 0c: next serial value of a field
extern const HBKey<2> KAutoValue;  // 02 01 0d: auto-enter constant of a field
extern const HBKey<2> KMessage;  // 02 01 18: validation message of a field
extern const HBKey<2> KValidateFormula;  // 02 01 19: validation calculation of a field
extern const HBKey<2> KMinValue;  // 02 01 21: minimum of a validation range
extern const HBKey<2> KMaxValue;  // 02 01 22: maximum of a validation range
extern const HBKey<2> KStorageFormula;  // 02 01 27: stored calculation of a calculated field
extern const HBKey<2> KDefaultStyle;  // 02 01 28: default style of a field
extern const HBKey<2> KDataModCount;  // 02 01 fb: data modification count of a field
// summary definition of a field and summary data; authorised-file catalog CRC
extern const HBKey<2> KSummary;  // 02 01 09
extern const HBKey<3> KAutoSummary;  // 03 02 ff 00: automatic summary data
extern const HBKey<2> KMasterList;  // 02 01 0d: master record list of a table
// deferred operations of a field catalog; deferred reorder list
extern const HBKey<2> KDeferred;  // 02 01 fd

// ----- Dependencies and triggers -----
extern const HBKey<2> KDependencies;  // 02 01 0e: dependency table of a table occurrence
extern const HBKey<2> KRelationDepend;  // 02 01 00: relational dependents
extern const HBKey<3> KCreation;  // 03 02 ff 00: dependents evaluated at record creation
extern const HBKey<3> KCreationPure;  // 03 02 ff 01: pure dependents evaluated at record creation
extern const HBKey<3> KModification;  // 03 02 ff 02: dependents evaluated at modification
extern const HBKey<3> KDependencyVersion;  // 03 02 ff 03: version of the dependency lists
extern const HBKey<3> KDirect;  // 03 02 ff f0: direct dependents
extern const HBKey<3> KValidation;  // 03 02 ff f1: validation dependents
extern const HBKey<3> KContainer;  // 03 02 ff fa: container dependents
extern const HBKey<3> KSummaryFields;  // 03 02 ff fb: summary-field dependents
extern const HBKey<3> KRequired;  // 03 02 ff fc: required (validation at commit) dependents

// ----- Record sets, sorts and joins -----
extern const HBKey<2> KSorted;  // 02 01 08: sorted state of a record set (DBRowSet)
// sort order (record sets, portals, script steps, tab order)
extern const HBKey<2> KSortOrder;  // 02 01 0a
extern const HBKey<2> KJoinResults;  // 02 01 0f: cached join results of related sets
extern const HBKey<2> KJoinPreds;  // 02 01 03: join predicates of a relationship (DBRelation)
extern const HBKey<2> KRowKey;  // 02 01 03: default row key of a record set

// ----- Statistics -----
extern const HBKey<2> KHistogram;  // 02 01 50: histogram of a field
extern const HBKey<2> KnTuples;  // 02 01 55: number of tuples
// number of added rows (also row-lock bookkeeping of transactions)
extern const HBKey<2> KnAdded;  // 02 01 56
// number of deleted rows (also row-lock bookkeeping of transactions)
extern const HBKey<2> KnDeleted;  // 02 01 57
extern const HBKey<2> KnEmpty;  // 02 01 58: number of empty values
extern const HBKey<2> KnInvalid;  // 02 01 59: number of invalid values
extern const HBKey<2> KMin;  // 02 01 01: minimum value
extern const HBKey<2> KMax;  // 02 01 02: maximum value
// number of unique values; also a numeric item of script steps and mail options
extern const HBKey<2> KUnique;  // 02 01 03

// ----- Query programs -----
// instruction list of a query program (DBQueryProgram)
extern const HBKey<2> KInstructions;  // 02 01 01
extern const HBKey<2> KUpload;  // 02 01 02: upload data of a query program
extern const HBKey<2> KDownload;  // 02 01 03: download data of a query program
extern const HBKey<2> KOpcode;  // 02 01 00: operand: opcode of an instruction
extern const HBKey<2> KSrc;  // 02 01 01: operand: source
extern const HBKey<2> KDest;  // 02 01 02: operand: destination
extern const HBKey<2> KDelList;  // 02 01 03: operand: list of rows to delete
extern const HBKey<2> KFileId;  // 02 01 04: operand: file id
extern const HBKey<2> KTableKey;  // 02 01 05: operand: table key
extern const HBKey<2> KProjList;  // 02 01 06: operand: projection list
extern const HBKey<2> KFileIsGlobalAccess;  // 02 01 07: operand: the file grants global access
extern const HBKey<2> KLookupHigher;  // 02 01 08: operand: look up the next higher value
extern const HBKey<2> KFieldKey;  // 02 01 09: operand: field key
extern const HBKey<2> KOperand1;  // 02 01 0a: operand 1
extern const HBKey<2> KOperand2;  // 02 01 0b: operand 2
extern const HBKey<2> KOperand3;  // 02 01 0c: operand 3
extern const HBKey<2> KResult1;  // 02 01 0d: result 1
extern const HBKey<2> KResult2;  // 02 01 0e: result 2
extern const HBKey<2> KExcludeRows;  // 02 01 10: operand: rows to exclude
extern const HBKey<2> KLocaleType;  // 02 01 12: operand: locale type
extern const HBKey<2> KPrefixKey;  // 02 01 13: operand: prefix key
extern const HBKey<2> KRowLimit;  // 02 01 14: operand: row limit
extern const HBKey<2> KRow;  // 02 01 15: operand: row
extern const HBKey<2> KRowSetKey;  // 02 01 16: operand: row-set key

// ----- Layouts, themes, scripts and menus -----
extern const HBKey<2> KTabOrder;  // 02 01 15: tab order of a layout
extern const HBKey<2> KGuides;  // 02 01 16: guides of a layout
extern const HBKey<2> KLayoutStyleDefs;  // 02 01 21: local styles of a layout
// label calculation of a button, popover title, tab panel
extern const HBKey<2> KLabelCalc;  // 02 01 02
extern const HBKey<2> KPlaceholderText;  // 02 01 06: placeholder text calculation of a field object
extern const HBKey<2> KStyleDefs;  // 02 01 16: styles of a theme
extern const HBKey<2> KMetadataDefs;  // 02 01 17: metadata of a theme or layout
extern const HBKey<2> KBaseThemeName;  // 02 01 18: base theme name of a theme
extern const HBKey<2> KBaseThemeVersion;  // 02 01 19: base theme version of a theme
extern const HBKey<2> KScriptTriggers;  // 02 01 30: script triggers of a layout or layout object
extern const HBKey<2> KParameter;  // 02 01 31: parameter of a script trigger
extern const HBKey<2> KCompatibility;  // 02 01 13: compatibility of a script
extern const HBKey<2> KCFConditions;  // 02 01 8a: conditional formats of a layout object
extern const HBKey<2> KSecondaryData;  // 02 01 06: secondary data of a conditional format
extern const HBKey<2> KExternalOptions;  // 02 01 8b: properties of an external layout object
extern const HBKey<2> KFileFilterSpec;  // 02 01 8c: file filter list of a script step
extern const HBKey<2> KHideCondition;  // 02 01 8d: hide condition of a layout object
extern const HBKey<2> KActiveObjectCalc;  // 02 01 8e: active-segment calculation of a segmented bar
extern const HBKey<2> KTempTextLayoutCalc;  // 02 01 8f: calculation of layout text with symbols
// portal filter, custom-menu install calculation, add-on variable filter
extern const HBKey<2> KFilter;  // 02 01 25
extern const HBKey<2> KStandardMenuSet;  // 02 01 01: the standard menu set

// ----- Script-step and output options -----
extern const HBKey<2> KPathString;  // 02 01 82: path list of a file reference or script step
extern const HBKey<2> KBlob;  // 02 01 83: binary block of a script step
extern const HBKey<2> KImportOrder;  // 02 01 84: import order
extern const HBKey<2> KExportOrder;  // 02 01 85: export order
extern const HBKey<2> KProfile;  // 02 01 86: import or export profile
extern const HBKey<2> KImportProfileEx;  // 02 01 87: extended import profile (QNTranslationProfile)
extern const HBKey<2> KPageFormat;  // 02 01 87: page format
extern const HBKey<2> KPrintSettings;  // 02 01 88: print settings
extern const HBKey<2> KMailOptions;  // 02 01 89: mail options

// ----- External data sources -----
extern const HBKey<2> KODBCFlags;  // 02 01 72: flags of an external (ODBC or cloud) data source
extern const HBKey<2> KUserNameCalc;  // 02 01 73: user-name calculation of a data source
extern const HBKey<2> KPasswordCalc;  // 02 01 74: password calculation of a data source
extern const HBKey<2> KCatalogName;  // 02 01 75: catalog filter of a data source
// schema filter of a data source; field properties of external tables
extern const HBKey<2> KSchemaName;  // 02 01 76
extern const HBKey<2> KTableName;  // 02 01 77: table filter of a data source
extern const HBKey<2> KShadowTables;  // 02 01 78: table identity of a base table
extern const HBKey<2> KSsoSpn;  // 02 01 79: single-sign-on service principal name of a data source
extern const HBKey<2> KTokenInfo;  // 02 01 db: token information of a file reference

// ----- Custom functions -----
extern const HBKey<2> KArity;  // 02 01 20: number of parameters
extern const HBKey<2> KParamList;  // 02 01 21: parameter list
extern const HBKey<2> KFunction;  // 02 01 23: function body
extern const HBKey<2> KAvailable;  // 02 01 24: availability to users

// ----- Container library and thumbnails -----
extern const HBKey<2> KRefCount;  // 02 01 12: reference count of a library member (DBLibraryMember)
extern const HBKey<2> KGlyphList;  // 02 01 06: glyph ordering of the library (M_DBGlyphIndex)
// thumbnail settings of the base-directory catalog
extern const HBKey<2> KThumbnailSettings;  // 02 01 01

// ----- Add-ons -----
// persistent-variable storage of an add-on; add-on entries of a table occurrence
extern const HBKey<2> KAddonStorage;  // 02 01 db
extern const HBKey<2> KOwnerName;  // 02 01 01: original add-on name
extern const HBKey<2> KClientList;  // 02 01 05: client list of an add-on
extern const HBKey<2> KMiscFlags;  // 02 01 09: add-on flags and persistent-variable type flags
extern const HBKey<2> KImage;  // 02 01 11: add-on icon
extern const HBKey<2> KIconSize;  // 02 01 12: add-on icon size
extern const HBKey<2> KDragSize;  // 02 01 13: layout-group size of an add-on
extern const HBKey<2> KPayload;  // 02 01 d5: value of an add-on persistent variable

// ----- SQL pseudo-column field keys -----
extern const HBKey<3> KNQLRowID;  // 03 02 00 00: field key of the ROWID pseudo-column
extern const HBKey<3> KNQLRowModID;  // 03 02 00 01: field key of the ROWMODID pseudo-column

// ----- Reserved -----
extern const HBKey<2> KHostedTag;  // 02 01 99
extern const HBKey<2> KSum;  // 02 01 03
extern const HBKey<2> KWord;  // 02 01 02
extern const HBKey<2> KOffset;  // 02 01 02
extern const HBKey<2> KSecondaryRowKey;  // 02 01 04
extern const HBKey<2> KPrimaryData;  // 02 01 05
extern const HBKey<2> KExternal;  // 02 01 14
extern const HBKey<3> KPure;  // 03 02 ff fe
extern const HBKey<2> KModPath;  // 02 01 11
extern const HBKey<2> KMessageQueues;  // 02 01 f1
extern const HBKey<2> KGlobalGuides;  // 02 01 28
extern const HBKey<2> KInputMasks;  // 02 01 22
extern const HBKey<2> KClientUserDataRequests;  // 02 01 5e
extern const HBKey<2> KSavedFinds;  // 02 01 11
extern const HBKey<2> KUUIDList;  // 02 01 02
extern const HBKey<2> KOwnerPreview;  // 02 01 04
extern const HBKey<2> KRidList;  // 02 01 a5
extern const HBKey<2> KRidList2;  // 02 01 a6
extern const HBKey<2> KRidList3;  // 02 01 a7
extern const HBKey<2> KGenerateThumbnails;  // 02 01 01
extern const HBKey<2> KTemporaryCache;  // 02 01 02
extern const HBKey<2> KDiskCacheSize;  // 02 01 03
extern const HBKey<2> KMemoryCacheSize;  // 02 01 04

// The creator stamp of a file, under the status key (file-user unit).
extern const HBKey<2> KSCreatorStamp;  // 02 01 4f

}  // namespace Velmar
