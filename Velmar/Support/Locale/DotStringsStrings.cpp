// The constant strings of the localisation string files.
#include "Velmar/Support/Locale/DotStringsStrings.h"

#include <string>

namespace Velmar {

const unistring kDotStringsExternalDataSource(std::u16string(u"com.qni.externaldatasource."));
const unistring kDotStringsBaseDirectory(std::u16string(u"com.qni.basedirectory."));
const unistring kDotStringsTheme(std::u16string(u"com.qni.theme."));
const unistring kDotStringsBaseTable(std::u16string(u"com.qni.basetable."));
const unistring kDotStringsBaseTableField(std::u16string(u"com.qni.basetable.field."));
const unistring kDotStringsTableOccurrence(std::u16string(u"com.qni.tableoccurrence."));
const unistring kDotStringsTableOccurrenceField(std::u16string(u"com.qni.tableoccurrence.field."));
const unistring kDotStringsLayout(std::u16string(u"com.qni.layout."));
const unistring kDotStringsLayoutFolder(std::u16string(u"com.qni.layout.folder."));
const unistring kDotStringsValueList(std::u16string(u"com.qni.valuelist."));
const unistring kDotStringsRelationship(std::u16string(u"com.qni.relationship."));
const unistring kDotStringsLayoutObject(std::u16string(u"com.qni.layoutobject."));
const unistring kDotStringsScript(std::u16string(u"com.qni.script."));
const unistring kDotStringsScriptFolder(std::u16string(u"com.qni.script.folder."));
const unistring kDotStringsScriptStep(std::u16string(u"com.qni.scriptstep."));
const unistring kDotStringsDirectives(std::u16string(u"com.qni.dt.directives."));
const unistring kDotStringsFile(std::u16string(u"com.qni.file."));
const unistring kDotStringsCalculation(std::u16string(u"com.qni.calculation."));
const unistring kDotStringsText(std::u16string(u"text."));
const unistring kDotStringsCustomMenu(std::u16string(u"com.qni.custommenu."));
const unistring kDotStringsCustomMenuSet(std::u16string(u"com.qni.custommenuset."));
const unistring kDotStringsFindRequest(std::u16string(u"com.qni.findrequest."));
const unistring kDotStringsDataSource(std::u16string(u"com.qni.datasource."));
const unistring kDotStringsPrivilegeSet(std::u16string(u"com.qni.privilegeset."));
const unistring kDotStringsFileAccess(std::u16string(u"com.qni.fileaccess."));
const unistring kDotStringsExtPriv(std::u16string(u"com.qni.extendedprivilege."));
const unistring kDotStringsAccount(std::u16string(u"com.qni.account."));
const unistring kDotStringsFunction(std::u16string(u"com.qni.customfunction."));
const unistring kDotStringsUnderscore(std::u16string(u"_"));
const unistring kDotStringsDoubleColon(std::u16string(u"::"));
const unistring kDotStringsCommentBegin(std::u16string(u"/* "));
const unistring kDotStringsCommentEnd(std::u16string(u" */"));
const unistring kDotStringsXMLStringIDBegin(std::u16string(u"<StringID>"));
const unistring kDotStringsXMLStringIDEnd(std::u16string(u"</StringID>"));
const unistring kDotStringsXMLTargetTextBegin(std::u16string(u"<TargetText>"));
const unistring kDotStringsXMLTargetTextEnd(std::u16string(u"</TargetText>"));
const unistring kDotStringsXMLSourceIDTag(std::u16string(u"#StrID#"));
const unistring kDotStringsXMLSourceTextTag(std::u16string(u"#SrcTxt#"));
const unistring kDotStringsXMLTargetTextTag(std::u16string(u"#TrgTxt#"));
const unistring kDotStringsXMLCommentTextTag(std::u16string(u"#CommTxt#"));
const unistring kDotStringsXMLBlock(std::u16string(u"<DynamicTemplateString>\n\t<StringID>#StrID#</StringID>\n\t<SourceText>#SrcTxt#</SourceText>\n\t<TargetText>#TrgTxt#</TargetText>\n\t<Comment>#CommTxt#</Comment>\n</DynamicTemplateString>"));
const unistring kDotStringsXMLValueTitle(std::u16string(u"Title"));
const unistring kDotStringsXMLValueDescription(std::u16string(u"Description"));
const unistring kDotStringsXMLTab(std::u16string(u"<TAB/>"));
const unistring kDotStringsXMLLF(std::u16string(u"<LF/>"));
const unistring kDotStringsXMLCR(std::u16string(u"<CR/>"));
const unistring kDotStringsExtension(std::u16string(u".strings"));
const unistring kDotStringsXMLExtension(std::u16string(u".xml"));
const unistring kDotStringsJSONExtension(std::u16string(u".json"));
const unistring kDotStringsGerman(std::u16string(u"de"));
const unistring kDotStringsEnglish(std::u16string(u"en"));
const unistring kDotStringsSpanish(std::u16string(u"es"));
const unistring kDotStringsFrench(std::u16string(u"fr"));
const unistring kDotStringsItalian(std::u16string(u"it"));
const unistring kDotStringsJapanese(std::u16string(u"ja"));
const unistring kDotStringsKorean(std::u16string(u"ko"));
const unistring kDotStringsDutch(std::u16string(u"nl"));
const unistring kDotStringsPortuguese(std::u16string(u"pt"));
const unistring kDotStringsSwedish(std::u16string(u"sv"));
const unistring kDotStringsChinese(std::u16string(u"zh"));
const unistring kQNXML_tab(std::u16string(u"&#09;"));
const unistring kQNXML_lf(std::u16string(u"&#10;"));
const unistring kQNXML_cr(std::u16string(u"&#13;"));

}  // namespace Velmar
