// The constant strings of the localisation string files: the identifier
// prefixes that callers build string identifiers from, the parts of the
// XML block and ".strings" forms, the file extensions and the two-letter
// language codes that name one file per language (DotStringsManager).
//
// All are UTF-16 values set up when the library loads; they never change.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

extern const unistring kDotStringsExternalDataSource;  // "com.qni.externaldatasource."
extern const unistring kDotStringsBaseDirectory;  // "com.qni.basedirectory."
extern const unistring kDotStringsTheme;  // "com.qni.theme."
extern const unistring kDotStringsBaseTable;  // "com.qni.basetable."
extern const unistring kDotStringsBaseTableField;  // "com.qni.basetable.field."
extern const unistring kDotStringsTableOccurrence;  // "com.qni.tableoccurrence."
extern const unistring kDotStringsTableOccurrenceField;  // "com.qni.tableoccurrence.field."
extern const unistring kDotStringsLayout;  // "com.qni.layout."
extern const unistring kDotStringsLayoutFolder;  // "com.qni.layout.folder."
extern const unistring kDotStringsValueList;  // "com.qni.valuelist."
extern const unistring kDotStringsRelationship;  // "com.qni.relationship."
extern const unistring kDotStringsLayoutObject;  // "com.qni.layoutobject."
extern const unistring kDotStringsScript;  // "com.qni.script."
extern const unistring kDotStringsScriptFolder;  // "com.qni.script.folder."
extern const unistring kDotStringsScriptStep;  // "com.qni.scriptstep."
extern const unistring kDotStringsDirectives;  // "com.qni.dt.directives."
extern const unistring kDotStringsFile;  // "com.qni.file."
extern const unistring kDotStringsCalculation;  // "com.qni.calculation."
extern const unistring kDotStringsText;  // "text."
extern const unistring kDotStringsCustomMenu;  // "com.qni.custommenu."
extern const unistring kDotStringsCustomMenuSet;  // "com.qni.custommenuset."
extern const unistring kDotStringsFindRequest;  // "com.qni.findrequest."
extern const unistring kDotStringsDataSource;  // "com.qni.datasource."
extern const unistring kDotStringsPrivilegeSet;  // "com.qni.privilegeset."
extern const unistring kDotStringsFileAccess;  // "com.qni.fileaccess."
extern const unistring kDotStringsExtPriv;  // "com.qni.extendedprivilege."
extern const unistring kDotStringsAccount;  // "com.qni.account."
extern const unistring kDotStringsFunction;  // "com.qni.customfunction."
extern const unistring kDotStringsUnderscore;  // "_"
extern const unistring kDotStringsDoubleColon;  // "::"
extern const unistring kDotStringsCommentBegin;  // "/* "
extern const unistring kDotStringsCommentEnd;  // " */"
extern const unistring kDotStringsXMLStringIDBegin;  // "<StringID>"
extern const unistring kDotStringsXMLStringIDEnd;  // "</StringID>"
extern const unistring kDotStringsXMLTargetTextBegin;  // "<TargetText>"
extern const unistring kDotStringsXMLTargetTextEnd;  // "</TargetText>"
extern const unistring kDotStringsXMLSourceIDTag;  // "#StrID#"
extern const unistring kDotStringsXMLSourceTextTag;  // "#SrcTxt#"
extern const unistring kDotStringsXMLTargetTextTag;  // "#TrgTxt#"
extern const unistring kDotStringsXMLCommentTextTag;  // "#CommTxt#"
// The six-line XML block with the placeholders #StrID#, #SrcTxt#, #TrgTxt#
// and #CommTxt#; lines are separated by single line feeds.
extern const unistring kDotStringsXMLBlock;
extern const unistring kDotStringsXMLValueTitle;  // "Title"
extern const unistring kDotStringsXMLValueDescription;  // "Description"
extern const unistring kDotStringsXMLTab;  // "<TAB/>"
extern const unistring kDotStringsXMLLF;  // "<LF/>"
extern const unistring kDotStringsXMLCR;  // "<CR/>"
extern const unistring kDotStringsExtension;  // ".strings"
extern const unistring kDotStringsXMLExtension;  // ".xml"
extern const unistring kDotStringsJSONExtension;  // ".json"
extern const unistring kDotStringsGerman;  // "de"
extern const unistring kDotStringsEnglish;  // "en"
extern const unistring kDotStringsSpanish;  // "es"
extern const unistring kDotStringsFrench;  // "fr"
extern const unistring kDotStringsItalian;  // "it"
extern const unistring kDotStringsJapanese;  // "ja"
extern const unistring kDotStringsKorean;  // "ko"
extern const unistring kDotStringsDutch;  // "nl"
extern const unistring kDotStringsPortuguese;  // "pt"
extern const unistring kDotStringsSwedish;  // "sv"
extern const unistring kDotStringsChinese;  // "zh"
extern const unistring kQNXML_tab;  // "&#09;"
extern const unistring kQNXML_lf;  // "&#10;"
extern const unistring kQNXML_cr;  // "&#13;"

}  // namespace Velmar
