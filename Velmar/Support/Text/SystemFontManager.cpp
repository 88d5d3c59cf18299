// System fonts: the font list, name lookup, best family member and the
// font menu.
//
// The font list is append-only and published through an atomic count: the
// build thread fills an entry, stores it in a chunk that never moves, and
// only then raises the count.  A reader that loads the count (acquire) sees
// every entry below it complete, so lookups may run during a rebuild.
#include "Velmar/Support/Text/SystemFontManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <sys/stat.h>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Fonts/Fonts.h"

namespace Velmar {

namespace {

unistring FontsFromUTF8(const std::string& s) { return unistring(s, Unicode::kEncoding_UTF8); }

std::string FontsToUTF8(const unistring& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool EqualNoCase(const unistring& a, const unistring& b) {
  return a.size() == b.size() && a.CaseInsensitiveEqual(b);
}

// A key for "already listed" tests: ASCII letters folded.
unistring FoldKey(const unistring& s) {
  unistring k = s;
  for (char16_t& c : k)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return k;
}

const Platform::FontCatalog& CatalogOf(const Platform::FontCatalog* catalog) {
  return catalog != nullptr ? *catalog : Platform::FontCatalog::Current();
}

// -2 for "Regular", 0 without traits, else 100100100 + w * 10^6 + s * 10^3
// + d from the traits times 100 (-1 for exactly 100100100).
int32_t StyleCode(const Platform::FontFaceInfo& f) {
  if (EqualNoCase(FontsFromUTF8(f.styleName), u"Regular")) return -2;
  if (!f.hasTraits) return 0;
  auto part = [](bool has, double v) { return has ? static_cast<int64_t>(std::trunc(v * 100)) : 0; };
  const int64_t code = 100100100 + part(f.hasWeight, f.weight) * 1000000 +
                       part(f.hasSlant, f.slant) * 1000 + part(f.hasWidth, f.width);
  return code == 100100100 ? -1 : static_cast<int32_t>(code);
}

uint16_t FaceOf(const Platform::FontFaceInfo& f) {
  uint16_t face = 0;
  if (f.italic) face |= BaseCharacterStyle::kItalic;
  if (f.bold) face |= BaseCharacterStyle::kBold;
  if (f.expanded) face |= BaseCharacterStyle::kExtend;
  if (f.condensed) face |= BaseCharacterStyle::kCondense;
  return face;
}

int32_t CodeSetOf(const Platform::FontFaceInfo& f, const unistring& psName, const unistring& family) {
  if (psName == u"LastResort" || psName == u"ArialUnicodeMS") return SystemFontID::kRoman;
  bool japanese = f.macEncodings & (1u << 1);
  bool traditional = f.macEncodings & (1u << 2);
  bool korean = f.macEncodings & (1u << 3);
  bool simplified = f.macEncodings & (1u << 25);
  if (!japanese && !traditional && !korean && !simplified) {
    if (f.hasKatakana) japanese = true;
    if (f.hasHangul) korean = true;
    if (f.hasHan) {
      const bool tc = family.size() >= 3 && family.compare(family.size() - 2, 2, u"TC") == 0;
      const bool sc = family.size() >= 3 && family.compare(family.size() - 2, 2, u"SC") == 0;
      if (tc) {
        traditional = true;
      } else if (sc) {
        simplified = true;
      } else if (!f.hasLanguages) {
        simplified = true;
      } else {
        for (const std::string& l : f.languages) {
          if (l == "zh-Hant") traditional = true;
          if (l == "zh-Hans") simplified = true;
        }
      }
    }
  }
  if (simplified) return SystemFontID::kSimplifiedChinese;
  if (traditional) return SystemFontID::kTraditionalChinese;
  if (korean) return SystemFontID::kKorean;
  if (japanese) return SystemFontID::kJapanese;
  return SystemFontID::kRoman;
}

// The debug bit of the font manager's lines.
constexpr unsigned kFontDebugBit = 61;

void FontDebugLine(const std::string& text) {
  if (!gDebugger.IsPrintable(kFontDebugBit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

int32_t IndexInFile(const Platform::FontCatalog& catalog, const std::string& path,
                    const unistring& psName) {
  if (path.empty()) return -3;
  if (psName.empty()) {
    FontDebugLine("GetFontIndexFromTTCFile() matchName is null");
    return -3;
  }
  const std::vector<std::string> names = catalog.FontNamesInFile(path);
  if (names.empty()) {
    FontDebugLine("GetFontIndexFromTTCFile() Get fontList failed.");
    return -3;
  }
  if (names.size() < 2) return 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualNoCase(FontsFromUTF8(names[i]), psName)) return static_cast<int32_t>(i);
  return -3;
}

UniversalPath FontsPathOf(const std::string& posix) {
  UniversalPath p;
  if (!posix.empty()) p.SetWithPosixPath(FontsFromUTF8(posix));
  return p;
}

bool FontsFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int CompareNoCase(const unistring& a, const unistring& b) { return a.CaseInsensitiveCompare(b, 4); }

}  // namespace

const std::map<unistring, unistring> kQDFontMapping = {
    {u"儷宋 Pro", u"LiSongPro"},
    {u"儷黑 Pro", u"LiHeiPro"},
    {u"新細明體", u"PMingLiU"},
    {u"細明體", u"MingLiU"},
    {u"細明體_HKSCS", u"Ming-Lt-HKSCS-UNI-H"},
    {u"华文仿宋", u"STFangsong"},
    {u"华文宋体", u"STSong"},
    {u"华文楷体", u"STKaiti"},
    {u"华文细黑", u"STXihei"},
    {u"华文黑体", u"STHeiti"},
    {u"宋体", u"SimSun"},
    {u"黑体", u"SimHei"},
    {u"Osaka\u2212等幅", u"Osaka-Mono"},
    {u"ヒラギノ丸ゴ Pro W4", u"HiraMaruPro-W4"},
    {u"ヒラギノ丸ゴ ProN W4", u"HiraMaruProN-W4"},
    {u"ヒラギノ明朝 Pro W3", u"HiraMinPro-W3"},
    {u"ヒラギノ明朝 Pro W6", u"HiraMinPro-W6"},
    {u"ヒラギノ明朝 ProN W3", u"HiraMinProN-W3"},
    {u"ヒラギノ明朝 ProN W6", u"HiraMinProN-W6"},
    {u"ヒラギノ角ゴ Pro W3", u"HiraKakuPro-W3"},
    {u"ヒラギノ角ゴ Pro W6", u"HiraKakuPro-W6"},
    {u"ヒラギノ角ゴ ProN W3", u"HiraKakuProN-W3"},
    {u"ヒラギノ角ゴ ProN W6", u"HiraKakuProN-W6"},
    {u"ヒラギノ角ゴ Std W8", u"HiraKakuStd-W8"},
    {u"ヒラギノ角ゴ StdN W8", u"HiraKakuStdN-W8"},
    {u"メイリオ", u"Meiryo"},
    {u"メイリオ イタリック", u"Meiryo-Italic"},
    {u"メイリオ ボールド", u"Meiryo-Bold"},
    {u"メイリオ ボールド イタリック", u"Meiryo-BoldItalic"},
    {u"ＭＳ ゴシック", u"MS-Gothic"},
    {u"ＭＳ 明朝", u"MS-Mincho"},
    {u"ＭＳ Ｐゴシック", u"MS-PGothic"},
    {u"ＭＳ Ｐ明朝", u"MS-PMincho"},
    {u"Apple SD 산돌고딕 Neo 강한볼드체", u"AppleSDGothicNeo-ExtraBold"},
    {u"Apple SD 산돌고딕 Neo 무거운", u"AppleSDGothicNeo-Heavy"},
    {u"Apple SD 산돌고딕 Neo 볼드체", u"AppleSDGothicNeo-Bold"},
    {u"Apple SD 산돌고딕 Neo 세미볼드체", u"AppleSDGothicNeo-SemiBold"},
    {u"Apple SD 산돌고딕 Neo 아주옅은체", u"AppleSDGothicNeo-UltraLight"},
    {u"Apple SD 산돌고딕 Neo 얇은체", u"AppleSDGothicNeo-Thin"},
    {u"Apple SD 산돌고딕 Neo 옅은체", u"AppleSDGothicNeo-Light"},
    {u"Apple SD 산돌고딕 Neo 일반체", u"AppleSDGothicNeo-Regular"},
    {u"Apple SD 산돌고딕 Neo 중간체", u"AppleSDGothicNeo-Medium"},
    {u"PC명조", u"JCsmPC"},
    {u"굴림", u"Gulim"},
    {u"궁서체", u"JCkg"},
    {u"나눔고딕", u"NanumGothic"},
    {u"나눔고딕 Bold", u"NanumGothicBold"},
    {u"나눔고딕 ExtraBold", u"NanumGothicExtraBold"},
    {u"나눔명조", u"NanumMyeongjo"},
    {u"나눔명조 Bold", u"NanumMyeongjoBold"},
    {u"나눔명조 ExtraBold", u"NanumMyeongjoExtraBold"},
    {u"나눔손글씨 붓", u"NanumBrush"},
    {u"나눔손글씨 펜", u"NanumPen"},
    {u"바탕", u"Batang"},
    {u"필기체", u"JCfg"},
    {u"헤드라인A", u"JCHEadA"},
    {u"冬青黑体简体中文 W3", u"HiraginoSansGB-W3"},
    {u"冬青黑体简体中文 W6", u"HiraginoSansGB-W6"},
    {u"Tahoma Bold", u"Tahoma-Bold"},
    {u"Tahoma Negreta", u"Tahoma-Bold"},
    {u"Tahoma Normal", u"Tahoma"},
};

SystemFontManager* SystemFontManager::sManager = nullptr;

// ---------------------------------------------------------------------------
// SystemFontID

namespace {
const SystemFontManager::FontEntry* EntryOf(SystemFontID id) {
  return SystemFontManager::sManager ? SystemFontManager::sManager->GetEntry(id) : nullptr;
}
}  // namespace

std::shared_ptr<const Platform::Font> SystemFontID::CTFontCreate(
    double size, const Platform::CGAffineTransform* matrix, unsigned short face) const {
  const SystemFontManager* manager = SystemFontManager::sManager;
  if (!manager || !EntryOf(*this)) return nullptr;
  SystemFontID best;
  unsigned short synthetic = 0;
  manager->MapToBestSystem(*this, face, best, synthetic, false);
  const unistring name = best.GetPostScriptName();
  const Platform::FontCatalog& catalog = manager->GetCatalog();
  if (!name.empty() && name == manager->GetChromeFontName())
    return catalog.CTFontCreateUIFontForLanguage(size);
  std::string utf8;
  name.ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
  return catalog.CTFontCreateWithName(utf8, size, matrix);
}

bool BaseFontStyleSorter::operator()(const BaseFontStyleEntry& a,
                                     const BaseFontStyleEntry& b) const {
  const auto* ea = mManager ? mManager->GetEntry(a.mFont) : nullptr;
  const auto* eb = mManager ? mManager->GetEntry(b.mFont) : nullptr;
  return (ea ? ea->mStyleCode : 0) < (eb ? eb->mStyleCode : 0);
}

SystemFontID::SystemFontID(const unistring& name)
    : mID(SystemFontManager::sManager ? SystemFontManager::sManager->GetFontByName(name).mID : 0) {}

unistring SystemFontID::GetPostScriptName() const {
  const auto* e = EntryOf(*this);
  return e ? e->mPostScriptName : unistring();
}
unistring SystemFontID::GetFamilyName() const {
  const auto* e = EntryOf(*this);
  return e ? e->mFamilyName : unistring();
}
unistring SystemFontID::GetLocalizedFamilyName() const {
  const auto* e = EntryOf(*this);
  return e ? e->mLocalizedFamilyName : unistring();
}
unistring SystemFontID::GetStyleName() const {
  const auto* e = EntryOf(*this);
  return e ? e->mStyleName : unistring();
}
unistring SystemFontID::GetLocalizedStyleName() const {
  const auto* e = EntryOf(*this);
  return e ? e->mLocalizedStyleName : unistring();
}
uint16_t SystemFontID::GetFontFace() const {
  const auto* e = EntryOf(*this);
  return e ? e->mFace : 0;
}
UniversalPath SystemFontID::GetFilePath() const {
  const auto* e = EntryOf(*this);
  return e ? e->mFilePath : UniversalPath();
}
int32_t SystemFontID::GetFileIndex() const {
  const auto* e = EntryOf(*this);
  return e ? e->mFileIndex : -2;
}
SystemFontID::CodeSet SystemFontID::GetCodeSet() const {
  const auto* e = EntryOf(*this);
  return e ? static_cast<CodeSet>(e->mCodeSet) : kUnknownCodeSet;
}

// ---------------------------------------------------------------------------
// Entries and the menu

bool SystemFontManager::FontEntry::operator<(const FontEntry& other) const {
  const int c = CompareNoCase(mFamilyName, other.mFamilyName);
  if (c != 0) return c < 0;
  return mStyleCode < other.mStyleCode;
}

int32_t SystemFontManager::FontEntry::GetFontIndexFromTTCFile() const {
  unistring posix;
  if (mFilePath.GetPosixPath(posix).code != 0) return -3;
  return IndexInFile(Platform::FontCatalog::Current(), FontsToUTF8(posix), mPostScriptName);
}

bool BaseFontMenuEntry::operator<(const BaseFontMenuEntry& other) const {
  return CompareNoCase(mFamilyName, other.mFamilyName) < 0;
}

// ---------------------------------------------------------------------------
// SystemCharacterStyle

SystemCharacterStyle::SystemCharacterStyle(const FontMapper& mapper, const CharacterStyle& style)
    : BaseCharacterStyle(style), mFont(mapper.MapToSystem(style.mFont)) {}

SystemCharacterStyle::SystemCharacterStyle(SystemFontID font, uint16_t face, uint16_t size,
                                           Color color, Mask mask)
    : mFont(font) {
  mFace = face;
  mSize = size;
  mColor = color;
  mMask = mask;
  mCharacterDirection = 0;
}

uint64_t SystemCharacterStyle::HashValue() const {
  return StyleHashCombine(BaseCharacterStyle::HashValue(),
                          static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(mFont.mID))));
}

void SystemCharacterStyle::SetFontInformation(SystemFontID font, unsigned short face,
                                              unsigned short size) {
  mFont = font;
  mFace = face;
  if (size != 0) {
    mSize = size;
    mMask.mBits |= 0x3FB2;
  } else {
    mMask.mBits &= static_cast<uint16_t>(~Mask::kSize);
    mMask.mBits |= 0x3FB0;
  }
}

void SystemCharacterStyle::GetFontInformation(SystemFontID& font, unsigned short& face,
                                              unsigned short& size) const {
  font = mFont;
  face = mFace;
  size = mSize;
}

// ---------------------------------------------------------------------------
// SystemFontManager

SystemFontManager::SystemFontManager(const Platform::FontCatalog* catalog) : mCatalog(catalog) {}

const Platform::FontCatalog& SystemFontManager::GetCatalog() const { return CatalogOf(mCatalog); }

SystemFontManager::~SystemFontManager() {
  WaitUntilMenuListIsBuilt();
  for (auto& chunk : mChunks) delete[] chunk.load();
}

void SystemFontManager::AppendEntry(std::unique_ptr<FontEntry> entry) {
  const uint32_t n = mFontCount.load(std::memory_order_relaxed);
  const uint32_t c = n >> kChunkBits;
  if (c >= kMaxChunks) return;  // the list is full; ids must stay stable
  std::unique_ptr<FontEntry>* chunk = mChunks[c].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new std::unique_ptr<FontEntry>[kChunkSize];
    mChunks[c].store(chunk, std::memory_order_release);
  }
  entry->mID = SystemFontID(n);
  chunk[n & (kChunkSize - 1)] = std::move(entry);
  mFontCount.store(n + 1, std::memory_order_release);
}

const SystemFontManager::FontEntry* SystemFontManager::GetEntry(SystemFontID font) const {
  const uint32_t n = mFontCount.load(std::memory_order_acquire);
  if (font.mID >= n) return nullptr;
  const std::unique_ptr<FontEntry>* chunk = mChunks[font.mID >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? chunk[font.mID & (kChunkSize - 1)].get() : nullptr;
}

unistring SystemFontManager::GetChromeFontName() const {
  std::lock_guard<std::mutex> hold(mMenuMutex);
  return mChromeFontName;
}

#define VELMAR_FONT_FIELD(Type, Name, Field, Missing)          \
  Type SystemFontManager::Name(SystemFontID font) const {      \
    const FontEntry* e = GetEntry(font);                       \
    return e ? static_cast<Type>(e->Field) : Type(Missing);    \
  }
VELMAR_FONT_FIELD(unistring, GetPostScriptName, mPostScriptName, unistring())
VELMAR_FONT_FIELD(unistring, GetFamilyName, mFamilyName, unistring())
VELMAR_FONT_FIELD(unistring, GetLocalizedFamilyName, mLocalizedFamilyName, unistring())
VELMAR_FONT_FIELD(unistring, GetStyleName, mStyleName, unistring())
VELMAR_FONT_FIELD(unistring, GetLocalizedStyleName, mLocalizedStyleName, unistring())
VELMAR_FONT_FIELD(uint16_t, GetFontFace, mFace, 0)
VELMAR_FONT_FIELD(UniversalPath, GetFilePath, mFilePath, UniversalPath())
VELMAR_FONT_FIELD(int32_t, GetFileIndex, mFileIndex, -2)
VELMAR_FONT_FIELD(SystemFontID::CodeSet, GetCodeSet, mCodeSet, SystemFontID::kUnknownCodeSet)
#undef VELMAR_FONT_FIELD

SystemFontID SystemFontManager::GetFontByName(const unistring& name, bool,
                                              SystemFontID::CodeSet) const {
  auto mapped = kQDFontMapping.find(name);
  const unistring& psName = mapped != kQDFontMapping.end() ? mapped->second : name;
  const uint32_t n = GetFontCount();
  for (uint32_t i = 0; i < n; ++i) {
    const FontEntry* e = GetEntry(i);
    if (e != nullptr && EqualNoCase(e->mPostScriptName, psName)) {
      if (e->mID.mID != 0) return e->mID;
      break;  // only the first equal font is tried
    }
  }
  {
    std::lock_guard<std::mutex> hold(mMenuMutex);
    for (const BaseFontMenuEntry& m : mMenuList) {
      if (EqualNoCase(m.mFamilyName, name)) {
        if (m.mFont.mID != 0) return m.mFont;
        break;
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const FontEntry* e = GetEntry(i);
    if (e == nullptr) continue;
    const size_t f = e->mFamilyName.size();
    const size_t s = e->mStyleName.size();
    if (psName.size() != f + s + 1 || psName[f] != u' ') continue;
    if (psName.CaseInsensitiveEqual(e->mFamilyName, 0, f) &&
        psName.CaseInsensitiveEqual(e->mStyleName, f + 1, s))
      return e->mID;
  }
  return SystemFontID(0);
}

void SystemFontManager::MapToBestSystem(SystemFontID font, unsigned short face,
                                        SystemFontID& outFont, unsigned short& outFace,
                                        bool useFamilyBase) const {
  constexpr uint16_t kRequestable = BaseCharacterStyle::kBold | BaseCharacterStyle::kItalic |
                                    BaseCharacterStyle::kCondense | BaseCharacterStyle::kExtend;
  const uint16_t requested = face & kRequestable;
  SystemFontID start = font;
  const FontEntry* entry = GetEntry(font);
  if (useFamilyBase && entry != nullptr && (entry->mFace & requested) != requested) {
    std::lock_guard<std::mutex> hold(mMenuMutex);
    for (const BaseFontMenuEntry& m : mMenuList) {
      if (m.mFamilyName == entry->mFamilyName) {
        start = m.mFont;
        break;
      }
    }
  }
  SystemFontID result = start;
  const FontEntry* s = GetEntry(start);
  if (s != nullptr && (s->mFace & requested) != requested) {
    int32_t target = 100100100;
    if (requested & BaseCharacterStyle::kItalic) target += 6000;
    if (requested & BaseCharacterStyle::kBold) target += 40000000;
    if (requested & BaseCharacterStyle::kExtend) target += 40;
    const int32_t condense = (requested & BaseCharacterStyle::kCondense) ? 20 : 0;
    const uint16_t wanted = requested | s->mFace;
    auto agreement = [wanted](uint16_t f) { return 16 - std::popcount(static_cast<uint16_t>(f ^ wanted)); };
    int best = agreement(s->mFace);
    const uint32_t n = GetFontCount();
    for (uint32_t i = 0; i < n; ++i) {
      const FontEntry* e = GetEntry(i);
      if (e == nullptr || e->mFamilyName != s->mFamilyName) continue;
      if (e->mStyleCode + condense == target) {
        result = e->mID;
        break;
      }
      const int a = agreement(e->mFace);
      if (a > best) {
        best = a;
        result = e->mID;
      }
    }
  }
  outFont = result;
  const FontEntry* r = GetEntry(result);
  outFace = r != nullptr ? static_cast<uint16_t>(face & ~r->mFace) : face;
}

bool SystemFontManager::PostScriptNameInList(const unistring& name) const {
  const uint32_t n = GetFontCount();
  for (uint32_t i = 0; i < n; ++i) {
    const FontEntry* e = GetEntry(i);
    if (e != nullptr && EqualNoCase(e->mPostScriptName, name)) return true;
  }
  return false;
}

std::vector<BaseFontMenuEntry> SystemFontManager::GetMenuList() const {
  std::lock_guard<std::mutex> hold(mMenuMutex);
  return mMenuList;
}

SystemFontID SystemFontManager::MenuLocationToSystemID(BaseFontMenuLocation location) const {
  std::lock_guard<std::mutex> hold(mMenuMutex);
  const uint32_t e = location >> 16;
  const uint32_t s = location & 0xFFFF;
  if (e >= mMenuList.size()) return SystemFontID(0);
  const BaseFontMenuEntry& m = mMenuList[e];
  if (s == 0) return m.mStyles.empty() ? m.mFont : m.mStyles[0].mFont;
  return s < m.mStyles.size() ? m.mStyles[s].mFont : SystemFontID(0);
}

BaseFontMenuLocation SystemFontManager::SystemIDToMenuLocation(SystemFontID font) const {
  std::lock_guard<std::mutex> hold(mMenuMutex);
  for (uint32_t e = 0; e < mMenuList.size(); ++e) {
    const BaseFontMenuEntry& m = mMenuList[e];
    if (m.mFont == font) return e << 16;
    for (uint32_t s = 0; s < m.mStyles.size(); ++s)
      if (m.mStyles[s].mFont == font) return (e << 16) | s;
  }
  return 0xFFFFFFFF;
}

unistring SystemFontManager::MakeType1FileName(const unistring& psName) {
  unistring out;
  int word = -1;  // -1 before the first capital
  int kept = 0;
  for (char16_t c : psName) {
    if (c == u'-' || c == 0x2010) continue;
    if (c >= u'A' && c <= u'Z') {
      ++word;
      kept = 0;
      out.push_back(c);
      continue;
    }
    const int limit = word == 0 ? 4 : 2;
    if (kept < limit) {
      out.push_back(c);
      ++kept;
    }
  }
  return out;
}

void SystemFontManager::RebuildMenuListAsync(std::function<void()> done) {
  WaitUntilMenuListIsBuilt();
  std::future<void> build = std::async(std::launch::async, [this, done = std::move(done)] {
    try {
      if (Thread* t = Thread::CurrentThread()) t->SetName("RebuildMenuListAsync");
      mMenuListBuilt.store(false);
      InternalBuildMenuList();
      mMenuListBuilt.store(true);
      if (done) done();
    } catch (...) {
      mMenuListBuilt.store(true);
    }
  });
  mPendingBuild = build.share();
}

void SystemFontManager::WaitUntilMenuListIsBuilt() {
  if (mPendingBuild.valid()) mPendingBuild.wait();
}

void SystemFontManager::InternalBuildMenuList() {
  const Platform::FontCatalog& catalog = CatalogOf(mCatalog);
  unistring chrome = FontsFromUTF8(catalog.SystemUIFontName());
  if (chrome.empty()) chrome = u"Arial";
  {
    std::lock_guard<std::mutex> hold(mMenuMutex);
    mChromeFontName = chrome;
  }
  const int32_t appType = static_cast<int32_t>(ApplicationInfo::GetInstance().GetApplicationType());
  if (appType == 4 || appType == 7 || appType == 9)
    FontDebugLine("Enable register fonts, AppType=" + std::to_string(appType));
  if (GetFontCount() == 0) {
    auto placeholder = std::make_unique<FontEntry>();
    placeholder->mCodeSet = SystemFontID::kUnknownCodeSet;
    placeholder->mFileIndex = -1;
    AppendEntry(std::move(placeholder));
  }

  std::set<unistring> listed;
  for (uint32_t i = 0; i < GetFontCount(); ++i)
    if (const FontEntry* e = GetEntry(i)) listed.insert(FoldKey(e->mPostScriptName));

  for (const Platform::FontFaceInfo& f : catalog.AvailableFonts()) {
    if (f.format == Platform::FontFaceInfo::kFormatBitmap) continue;
    const unistring ps = FontsFromUTF8(f.postScriptName);
    if (ps.empty() || listed.count(FoldKey(ps)) != 0) continue;
    if (ps[0] == u'.' && ps != chrome) continue;
    auto e = std::make_unique<FontEntry>();
    e->mPostScriptName = ps;
    e->mFamilyName = FontsFromUTF8(f.familyName);
    e->mStyleName = FontsFromUTF8(f.styleName);
    e->mLocalizedFamilyName = f.localizedFamilyName.empty() ? e->mFamilyName : FontsFromUTF8(f.localizedFamilyName);
    e->mLocalizedStyleName = f.localizedStyleName.empty() ? e->mStyleName : FontsFromUTF8(f.localizedStyleName);
    e->mStyleCode = StyleCode(f);
    e->mFace = FaceOf(f);
    bool placed = false;
    if (f.format == Platform::FontFaceInfo::kFormatType1 && !f.filePath.empty()) {
      const size_t slash = f.filePath.rfind('/');
      const std::string candidate = (slash == std::string::npos ? std::string() : f.filePath.substr(0, slash + 1)) +
                                    FontsToUTF8(MakeType1FileName(ps));
      if (FontsFileExists(candidate)) {
        e->mFilePath = FontsPathOf(candidate);
        e->mFileIndex = 0;
        placed = true;
      }
    }
    if (!placed) {
      e->mFilePath = FontsPathOf(f.filePath);
      e->mFileIndex = IndexInFile(catalog, f.filePath, ps);
    }
    e->mCodeSet = CodeSetOf(f, ps, e->mFamilyName);
    listed.insert(FoldKey(ps));
    AppendEntry(std::move(e));
  }

  // Families: the platform's, then those only the fonts name.
  auto excluded = [](const unistring& family) {
    return family.empty() || family[0] == u'.' || family == u"LastResort";
  };
  std::vector<std::pair<unistring, unistring>> families;  // family, localized
  for (const std::string& name : catalog.FamilyNames()) {
    const unistring family = FontsFromUTF8(name);
    if (!excluded(family)) families.emplace_back(family, family);
  }
  std::stable_sort(families.begin(), families.end(),
                   [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
  const size_t systemCount = families.size();
  const uint32_t n = GetFontCount();
  for (uint32_t i = 0; i < n; ++i) {
    const FontEntry* e = GetEntry(i);
    if (e == nullptr || excluded(e->mFamilyName)) continue;
    const bool known = std::any_of(families.begin(), families.end(),
                                   [&](const auto& f) { return f.first == e->mFamilyName; });
    if (!known) families.emplace_back(e->mFamilyName, e->mLocalizedFamilyName);
  }
  // The families only the fonts name sort by localized name under the
  // catalog collation (the fixed conventions of locale type 4).
  const International& catalogCollation = Locale::FixedInternationals(static_cast<Locale::Type>(4));
  const size_t from = systemCount == 0 ? 0 : systemCount - 1;
  std::stable_sort(families.begin() + static_cast<std::ptrdiff_t>(from), families.end(),
                   [&](const auto& a, const auto& b) { return catalogCollation.Compare(a.second, b.second) < 0; });

  std::vector<BaseFontMenuEntry> menu;
  for (const auto& family : families) {
    BaseFontMenuEntry m;
    std::vector<BaseFontStyleEntry> styles;
    for (uint32_t i = 0; i < n; ++i) {
      const FontEntry* e = GetEntry(i);
      if (e == nullptr || e->mFamilyName != family.first) continue;
      if (styles.empty()) {
        m.mFamilyName = e->mFamilyName;
        m.mLocalizedFamilyName = e->mLocalizedFamilyName;
      }
      styles.push_back({e->mStyleName, e->mLocalizedStyleName, e->mID});
    }
    if (styles.empty()) continue;
    std::stable_sort(styles.begin(), styles.end(), BaseFontStyleSorter{this});
    m.mFont = styles[0].mFont;
    if (styles.size() > 1) m.mStyles = std::move(styles);
    menu.push_back(std::move(m));
  }
  std::lock_guard<std::mutex> hold(mMenuMutex);
  mMenuList = std::move(menu);
}

}  // namespace Velmar
