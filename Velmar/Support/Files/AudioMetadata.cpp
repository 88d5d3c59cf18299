#include "Velmar/Support/Files/AudioMetadata.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Files/PListMetadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

namespace {

// The ID3v1 genres with the Winamp extensions, codes 0 to 125, as published.
const char* const kGenreNames[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion",
    "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall"};
static_assert(sizeof(kGenreNames) / sizeof(kGenreNames[0]) == 126);

unistring AudioAscii(const char* text) {
  unistring out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

}  // namespace

unistring ConvertID3v1GenreToString(unsigned short code) {
  if (code >= sizeof(kGenreNames) / sizeof(kGenreNames[0])) return unistring();
  return AudioAscii(kGenreNames[code]);
}

void CleanupTrailingWhitespace(unistring& text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == 0 || text[n - 1] == u' ')) --n;
  text.resize(n);
}

unistring IAudioMetadata::GetTextTag(QuadChar code) const {
  std::unique_ptr<IAudioTag> tag(FindMetadata(code));
  return tag ? tag->GetText() : unistring();
}

unistring IAudioMetadata::GetTextWithFallback(QuadChar code,
                                              unistring (IAudioMetadata::*getter)() const) const {
  unistring text = GetTextTag(code);
  if (text.empty() && mFallback != nullptr) text = (mFallback->*getter)();
  return text;
}

unistring IAudioMetadata::GetTitle() const {
  return GetTextWithFallback(kAtom_Title, &IAudioMetadata::GetTitle);
}
unistring IAudioMetadata::GetArtist() const {
  return GetTextWithFallback(kAtom_Artist, &IAudioMetadata::GetArtist);
}
unistring IAudioMetadata::GetAlbum() const {
  return GetTextWithFallback(kAtom_Album, &IAudioMetadata::GetAlbum);
}
unistring IAudioMetadata::GetComposer() const {
  return GetTextWithFallback(kAtom_Composer, &IAudioMetadata::GetComposer);
}

unistring IAudioMetadata::GetYear() const {
  unistring text = GetTextTag(kAtom_Year);
  if (text.size() == 20 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' &&
      text[13] == u':' && text[16] == u':' && text[19] == u'Z')
    text.resize(10);
  return text;
}

int IAudioMetadata::GetTrackNumber() const {
  std::unique_ptr<IAudioTag> tag(FindMetadata(kAtom_Track));
  if (tag) return tag->GetTrackNumber();
  return mFallback ? mFallback->GetTrackNumber() : 0;
}

int IAudioMetadata::GetTrackCount() const {
  std::unique_ptr<IAudioTag> tag(
      FindMetadata(TrackTagsAreCombined() ? kAtom_Track : kAtom_TrackCount));
  if (tag) return tag->GetTrackCount();
  return mFallback ? mFallback->GetTrackCount() : 0;
}

unistring IAudioMetadata::GetTrackInfo() const {
  std::unique_ptr<IAudioTag> track(FindMetadata(kAtom_Track));
  if (!track) return mFallback ? mFallback->GetTrackInfo() : unistring();
  const int number = track->GetTrackNumber();
  if (number == 0) return unistring();
  int count = 0;
  if (TrackTagsAreCombined()) {
    count = track->GetTrackCount();
  } else {
    std::unique_ptr<IAudioTag> countTag(FindMetadata(kAtom_TrackCount));
    if (countTag) count = countTag->GetTrackCount();
  }
  std::string text = std::to_string(number);
  if (count != 0) text += "/" + std::to_string(count);
  return AudioAscii(text.c_str());
}

unistring IAudioMetadata::GetGenre() const {
  unistring genre;
  if (std::unique_ptr<IAudioTag> code{FindMetadata(kAtom_GenreCode)}) {
    genre = code->GetGenre();
  } else if (std::unique_ptr<IAudioTag> text{FindMetadata(kAtom_GenreText)}) {
    genre = text->GetText();
  }
  if (genre.empty() && mFallback != nullptr) genre = mFallback->GetGenre();
  return genre;
}

bool IAudioMetadata::GetCoverArtData(ByteBuffer& out, QuadChar& type) const {
  std::unique_ptr<IAudioTag> tag(FindMetadata(kAtom_CoverArt));
  if (tag) return tag->GetPictureData(out, type);
  return mFallback ? mFallback->GetCoverArtData(out, type) : false;
}

Image2D* IAudioMetadata::GetCoverArtImage() const {
  std::unique_ptr<IAudioTag> tag(FindMetadata(kAtom_CoverArt));
  if (tag) return tag->GetImage();
  return mFallback ? mFallback->GetCoverArtImage() : nullptr;
}

Image2D* IAudioTag::GetImage() const {
  auto picture = std::make_unique<ByteBuffer>();
  QuadChar type;
  if (!GetPictureData(*picture, type) || picture->GetSize() == 0) return nullptr;
  return Image2D::LoadImage(std::move(picture), type, nullptr, -1, nullptr);
}

// ---- property lists ---------------------------------------------------------

PListAudioMetadata* PListAudioMetadata::Load(ByteBuffer* data) {
  if (!data) return nullptr;
  return new PListAudioMetadata(PListMetadata::Load(data));
}

PListAudioMetadata::~PListAudioMetadata() { delete mList; }

IAudioTag* PListAudioMetadata::FindMetadata(QuadChar code) const {
  const char* key = nullptr;
  if (code == kAtom_Title) key = "title";
  else if (code == kAtom_Artist) key = "artist";
  else if (code == kAtom_Album) key = "albumTitle";
  else if (code == kAtom_GenreText) key = "genre";
  else if (code == kAtom_Track) key = "albumTrackNumber";
  else if (code == kAtom_TrackCount) key = "albumTrackCount";
  else if (code == kAtom_Composer) key = "composer";
  else if (code == kAtom_CoverArt) key = "artwork";
  if (!key) return nullptr;
  PListTag* tag = mList->FindMetadata(key);
  return tag ? new PListAudioTag(tag) : nullptr;
}

PListAudioTag::PListAudioTag(PListTag* tag) : mTag(tag) {}

PListAudioTag::~PListAudioTag() { delete mTag; }

unistring PListAudioTag::GetText() const {
  unistring text;
  text.ConvertFromStdString(mTag->GetTextValue(), Unicode::kEncoding_UTF8);
  return text;
}

int PListAudioTag::GetTrackNumber() const {
  const std::string value = mTag->GetTextValue();
  char* end = nullptr;
  long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || number < INT32_MIN || number > INT32_MAX) return 0;
  return static_cast<int>(number);
}

bool PListAudioTag::GetPictureData(ByteBuffer& out, QuadChar& type) const {
  std::unique_ptr<ByteBuffer> data(mTag->GetDataValue());
  if (!data) return false;
  type = QuadChar();
  return out.Set(*data).code == 0;
}

DateTime IAudioMetadata::GetDuration() const {
  double seconds = static_cast<double>(GetDurationInSeconds()) + 0.5;
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  if (seconds > 2147483647.0) seconds = 2147483647.0;
  DateTime d;
  d.SetTime(0, 0, static_cast<int32_t>(seconds), 0, true);
  d.timeStyle = DateTime::kTimeStyle_Elapsed;
  return d;
}

}  // namespace Velmar
