#include "Velmar/Support/Files/Image2D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/PlatformQueries.h"
#include "Velmar/Support/Files/PListMetadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Graphics/Graphics.h"

namespace Velmar {

namespace {

constexpr unsigned kDebugImages = 50;
constexpr uint32_t kPDFWindow = 65536;

void Image2DLog(const std::string& text) {
  if (!gDebugger.IsPrintable(kDebugImages)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

std::string Image2DUtf8(const unistring& text) { return static_cast<std::string>(text); }

unistring FromUtf8(const std::string& text) {
  unistring out;
  out.ConvertFromStdString(text, Unicode::kEncoding_UTF8);
  return out;
}

// Hands encoded bytes to the caller as malloc'ed memory.
bool HandOut(const std::vector<uint8_t>& bytes, void** out, unsigned int& length) {
  void* memory = std::malloc(std::max<size_t>(1, bytes.size()));
  if (!memory) return false;
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  *out = memory;
  length = static_cast<unsigned int>(bytes.size());
  return true;
}

bool Encode(const Platform::Bitmap& bitmap, QuadChar type, std::vector<uint8_t>& out) {
  return type == QuadChar::kType_PNG ? Platform::EncodePNG(bitmap, out)
                                     : Platform::EncodeJPEG(bitmap, out);
}

bool ReadFileBytes(const UniversalPath& path, std::string& out) {
  std::ifstream in(Image2DUtf8(path.GetCommandLineFormat()), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct ThumbnailCall {
  const Image2D* image;
  QuadChar type;
  void** bytes;
  CoordSize* size;
  unsigned int* length;
  Error result;
};

}  // namespace

ImageConstraint* Image2D::sConstraint = nullptr;

// ---- loading -------------------------------------------------------------------

Image2D* Image2D::LoadImage(const UniversalPath& path) {
  QuadChar type = QuadChar::GetTypeFromFileExtension(path.GetExtensionWithoutDot(), true);
  if (type.IsNativelySupportedImageType()) return LoadImageWithDescriptor(path, type);
  if (type.IsGlyphType() || type == QuadChar::kType_PDF) {
    return LoadImageWithoutDescriptor(path, type);
  }
  return nullptr;
}

Image2D* Image2D::LoadImageWithDescriptor(const UniversalPath& path, const QuadChar& type) {
  std::string native = Image2DUtf8(path.GetCommandLineFormat());
  if (native.empty() || native.size() > 1024) return nullptr;
  std::unique_ptr<Platform::ImageSource> source =
      Platform::ImageSource::CreateWithURL("file://" + native);
  if (!source) return nullptr;
  auto* descriptor = new ImageDescriptor;
  descriptor->properties = &source->GetProperties();
  descriptor->source = source.release();
  auto* image = new Image2D(descriptor);
  image->mType = type;
  image->mPath = path;
  if (image->ReadImageProperties().code != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

Image2D* Image2D::LoadImageWithoutDescriptor(const UniversalPath& path, const QuadChar& type) {
  auto* image = new Image2D(nullptr);
  image->mType = type;
  image->mPath = path;
  if (image->ReadImageProperties().code != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

Image2D* Image2D::LoadImage(std::unique_ptr<ByteBuffer> data, const QuadChar& type,
                            const UniversalPath* path, PhotoOrientation orientation,
                            PListMetadata* metadata) {
  if (!data) return nullptr;
  // Internal_LoadImage deletes an owned buffer when it fails.
  return Internal_LoadImage(data.release(), true, type, path, orientation, metadata);
}

Image2D* Image2D::LoadImage(ByteBuffer& data, const QuadChar& type, const UniversalPath* path,
                            PhotoOrientation orientation, PListMetadata* metadata) {
  return Internal_LoadImage(&data, false, type, path, orientation, metadata);
}

Image2D* Image2D::Internal_LoadImage(ByteBuffer* data, bool owned, const QuadChar& type,
                                     const UniversalPath* path, PhotoOrientation orientation,
                                     PListMetadata* metadata) {
  if (type != QuadChar() && !type.IsNativelySupportedImageOrPDF()) {
    if (owned) delete data;
    return nullptr;
  }
  // The image owns the buffer from here on: deleting it deletes the buffer.
  auto* image = new Image2D(data, owned, type, path, orientation, metadata);
  if (image->ReadImageProperties().code != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

Image2D* Image2D::LoadBitmap(unsigned short bitsPerPixel, const CoordSize& size,
                             unsigned int bytesPerRow, const char* pixels) {
  const int64_t w = static_cast<int64_t>(size.width), h = static_cast<int64_t>(size.height);
  const unsigned bytesPerPixel = bitsPerPixel / 8;
  if (!pixels || w <= 0 || h <= 0 || bytesPerPixel < 3 || bytesPerRow < w * bytesPerPixel) {
    return nullptr;
  }
  auto bitmap = std::make_unique<Platform::Bitmap>();
  if (!bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h))) return nullptr;
  const bool alpha = bitsPerPixel > 31;
  for (int64_t y = 0; y < h; ++y) {
    const auto* s = reinterpret_cast<const uint8_t*>(pixels) + y * bytesPerRow;
    uint8_t* d = bitmap->Row(static_cast<int32_t>(y));
    for (int64_t x = 0; x < w; ++x, s += bytesPerPixel, d += 4) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = alpha ? s[3] : 255;
    }
  }
  auto* descriptor = new ImageDescriptor;
  descriptor->image = bitmap.release();
  auto* image = new Image2D(descriptor);
  image->mWidth = static_cast<int32_t>(w);
  image->mHeight = static_cast<int32_t>(h);
  image->mHasAlpha = alpha;
  return image;
}

Image2D* Image2D::LoadFileIconImage(const UniversalPath&, CoordSize) { return nullptr; }

Image2D::Image2D(ByteBuffer* data, bool owned, const QuadChar& type, const UniversalPath* path,
                 PhotoOrientation orientation, PListMetadata* metadata)
    : mPhotoOrientation(orientation),
      mType(type),
      mMetadata(metadata),
      mOwnsDataBuffer(owned),
      mDataBuffer(data) {
  if (path) mPath = *path;
  mDescriptor = CreateImageFromData(data);
}

Image2D::Image2D(ImageDescriptor* descriptor) : mDescriptor(descriptor) {}

Image2D::~Image2D() {
  if (mDescriptor) {
    delete mDescriptor->source;
    delete mDescriptor->image;
    delete mDescriptor;
  }
  if (mOwnsDataBuffer) delete mDataBuffer;
}

ImageDescriptor* Image2D::CreateImageFromData(const ByteBuffer* data) {
  if (!data) return nullptr;
  char* bytes = const_cast<ByteBuffer*>(data)->GetDataPointer();
  if (!bytes || data->GetSize() == 0) return nullptr;
  std::unique_ptr<Platform::ImageSource> source =
      Platform::ImageSource::CreateWithData(bytes, data->GetSize());
  if (!source) return nullptr;
  auto* descriptor = new ImageDescriptor;
  descriptor->properties = &source->GetProperties();
  descriptor->source = source.release();
  return descriptor;
}

// ---- properties ----------------------------------------------------------------

Error Image2D::ReadImageProperties() {
  if (mType == QuadChar::kType_PDF) return ReadPDFProperties();
  if (mType == QuadChar::kType_SVG) return ReadSVGProperties();
  if (!mDescriptor || !mDescriptor->properties || !mDescriptor->source) return Error(-1);
  const Platform::ImageProperties& p = *mDescriptor->properties;
  if (!p.pixelWidth || !p.pixelHeight) return Error(-1);
  mWidth = static_cast<int32_t>(*p.pixelWidth);
  mHeight = static_cast<int32_t>(*p.pixelHeight);

  mHorizontalResolution = p.dpiWidth.value_or(0);
  mVerticalResolution = p.dpiHeight.value_or(0);
  if (!p.dpiWidth && !p.dpiHeight && p.hasJFIF && p.jfifDensityUnit == 2) {
    mHorizontalResolution = p.jfifXDensity * 2.54;
    mVerticalResolution = p.jfifYDensity * 2.54;
  }

  mIntrinsicOrientation = p.orientation ? static_cast<int16_t>(*p.orientation) : 0;
  SetCurrentOrientation();
  mFrameCount = static_cast<uint32_t>(mDescriptor->source->GetCount());
  if (p.hasAlphaEntry) mHasAlpha = true;
  if (p.isIndexedEntry) mHasAlpha = false;

  auto fromList = [this](const char* key) -> std::string {
    if (!mMetadata) return std::string();
    std::unique_ptr<PListTag> tag(mMetadata->FindMetadata(key));
    return tag ? tag->GetTextValue() : std::string();
  };
  if (p.hasTIFF) {
    mCameraMake = FromUtf8(p.tiffMake ? *p.tiffMake : fromList("Make"));
    mCameraModel = FromUtf8(p.tiffModel ? *p.tiffModel : fromList("Model"));
    CleanupTrailingWhitespace(mCameraMake);
    CleanupTrailingWhitespace(mCameraModel);
    MinMaxTimestamp(FromUtf8(p.tiffDateTime ? *p.tiffDateTime : fromList("DateTime")));
  }
  if (p.hasEXIF) {
    MinMaxTimestamp(FromUtf8(p.exifDateTimeOriginal ? *p.exifDateTimeOriginal
                                                    : fromList("DateTimeOriginal")));
    MinMaxTimestamp(FromUtf8(p.exifDateTimeDigitized ? *p.exifDateTimeDigitized
                                                     : fromList("DateTimeDigitized")));
  }
  if (p.hasGPS) {
    if (p.gpsLatitude) {
      mHasLatitude = true;
      mLatitude = p.gpsLatitudeRef == "S" ? -*p.gpsLatitude : *p.gpsLatitude;
    }
    if (p.gpsLongitude) {
      mHasLongitude = true;
      mLongitude = p.gpsLongitudeRef == "W" ? -*p.gpsLongitude : *p.gpsLongitude;
    }
  }
  return Error(0);
}

bool Image2D::GetAllBytes(std::string& out) const {
  if (mDataBuffer) {
    const char* bytes = mDataBuffer->GetDataPointer();
    if (!bytes) return false;
    out.assign(bytes, mDataBuffer->GetSize());
    return true;
  }
  return mPath.IsValid() && !mPath.isFolder() && ReadFileBytes(mPath, out);
}

Error Image2D::ReadPDFProperties() {
  mIntrinsicOrientation = 1;
  mPhotoOrientation = 1;
  std::string bytes;
  if (!GetAllBytes(bytes)) return Error(-1);
  auto document = Platform::PDFDocument::CreateWithData(bytes.data(), bytes.size());
  double x = 0, y = 0, w = 0, h = 0;
  if (!document || document->GetPageCount() < 1 || !document->GetMediaBox(0, x, y, w, h)) {
    return Error(-1);
  }
  mWidth = static_cast<int32_t>(w);
  mHeight = static_cast<int32_t>(h);
  return Error(0);
}

Error Image2D::ReadSVGProperties() {
  mIntrinsicOrientation = 1;
  mPhotoOrientation = 1;
  mHorizontalResolution = 72;
  mVerticalResolution = 72;
  mHasAlpha = true;
  mWidth = 0;
  mHeight = 0;
  return Error(0);
}

void Image2D::SetCurrentOrientation() {
  if (mPhotoOrientation == -1) mPhotoOrientation = mIntrinsicOrientation;
  if (IsSideways(mPhotoOrientation)) {
    std::swap(mWidth, mHeight);
    std::swap(mHorizontalResolution, mVerticalResolution);
  }
}

bool Image2D::GetDPI(short& horizontal, short& vertical) const {
  auto usable = [](double r) { return r >= 1 && r < 32000; };
  if (!usable(mHorizontalResolution) || !usable(mVerticalResolution)) return false;
  if ((mType == QuadChar::kType_BMP || mType == QuadChar::kType_bmp) &&
      mHorizontalResolution < 10 && mVerticalResolution < 10) {
    return false;
  }
  horizontal = static_cast<short>(mHorizontalResolution + 0.5);
  vertical = static_cast<short>(mVerticalResolution + 0.5);
  return true;
}

void Image2D::SetDPI(short horizontal, short vertical) const {
  mHorizontalResolution = horizontal;
  mVerticalResolution = vertical;
}

void Image2D::SetPhotoOrientation(PhotoOrientation orientation) const {
  if (IsSideways(orientation) != IsSideways(mPhotoOrientation)) {
    std::swap(mWidth, mHeight);
    std::swap(mHorizontalResolution, mVerticalResolution);
  }
  mPhotoOrientation = orientation;
}

unistring Image2D::GetLatitude() const {
  if (!mHasLatitude) return unistring();
  char text[64];
  std::snprintf(text, sizeof text, "%lf", mLatitude);
  return FromUtf8(text);
}

unistring Image2D::GetLongitude() const {
  if (!mHasLongitude) return unistring();
  char text[64];
  std::snprintf(text, sizeof text, "%lf", mLongitude);
  return FromUtf8(text);
}

DateTime Image2D::GetModificationTime() const {
  if (mLatest.isEmpty || mEarliest.isEmpty || !(mEarliest < mLatest)) return DateTime();
  return mLatest;
}

void Image2D::CleanupTrailingWhitespace(unistring& text) {
  while (!text.empty() && text.back() == 0) text.pop_back();
  text.RemoveTrailingSpaces();
}

void Image2D::MinMaxTimestamp(const unistring& text) {
  if (text.empty()) return;
  DateTime value = ConvertTimestampToDateTime(text);
  if (value.isEmpty) return;
  if (mEarliest.isEmpty || value < mEarliest) mEarliest = value;
  if (mLatest.isEmpty || mLatest < value) mLatest = value;
}

DateTime Image2D::ConvertTimestampToDateTime(const unistring& input) {
  std::u16string text(input.begin(), input.end());
  if (size_t dot = text.find(u'.'); dot != std::u16string::npos) text.erase(dot);
  if (text.size() >= 4) {
    if (size_t utc = text.find(u" UTC"); utc != std::u16string::npos) text.erase(utc);
  }
  const char16_t separator = text.find(u'-') != std::u16string::npos ? u'-' : u':';
  for (int n = 0, i = 0; n < 2 && i < static_cast<int>(text.size()); ++i) {
    if (text[i] == separator) {
      text[i] = u'/';
      ++n;
    }
  }
  if (std::count(text.begin(), text.end(), u':') == 3) text[text.find(u':')] = u' ';
  for (size_t at; (at = text.find(u": ")) != std::u16string::npos;) text.replace(at, 2, u":0");
  DateTime result;
  if (result.Set(text.data(), text.size(), DateTimeText::RawUnicodeLocale()) !=
          DateTime::kParse_Valid ||
      result.isEmpty) {
    return DateTime();
  }
  return result;
}

// ---- thumbnails ----------------------------------------------------------------

void* Image2D::CallForAutoRelease(void* context) {
  auto* call = static_cast<ThumbnailCall*>(context);
  call->result = call->image->CreateThumbnailWithOutAutoReleasePool(call->type, call->bytes,
                                                                    call->size, *call->length);
  return nullptr;
}

Error Image2D::CreateThumbnail(QuadChar type, float, void** bytes, CoordSize* size,
                               unsigned int& length) const {
  ThumbnailCall call{this, type, bytes, size, &length, Error(-1)};
  CallInsideAutoReleasePool(&Image2D::CallForAutoRelease, &call);
  return call.result;
}

Error Image2D::CreateThumbnailWithOutAutoReleasePool(QuadChar type, void** bytes,
                                                     CoordSize* size,
                                                     unsigned int& length) const {
  if (mType == QuadChar::kType_PDF) return CreatePDFThumbnail(type, bytes, size, length);
  if (mType == QuadChar::kType_SVG) return CreateSVGThumbnail(type, bytes, size, length);
  return Internal_CreateThumbnail(type, bytes, size, length);
}

Error Image2D::CreateSVGThumbnail(QuadChar, void** bytes, CoordSize*, unsigned int& length) const {
  if (bytes) *bytes = nullptr;
  length = 0;
  return Error(0);
}

Error Image2D::Internal_CreateThumbnail(QuadChar type, void** bytes, CoordSize* size,
                                        unsigned int& length) const {
  Error err(-1);
  if (!mDescriptor || !size || !bytes || mWidth == 0 || mHeight == 0) return err;
  bool constrained = false;
  *size = ConstrainThumbnailDimensions(*size, type, constrained);
  const int32_t wantW = static_cast<int32_t>(size->width);
  const int32_t wantH = static_cast<int32_t>(size->height);
  if (wantW <= 0 || wantH <= 0) return err;

  Platform::Bitmap picture;
  bool unchanged = false;
  if (mDescriptor->source) {
    const uint32_t maxSide = static_cast<uint32_t>(std::max(wantW, wantH));
    if (!mDescriptor->source->CreateThumbnail(maxSide, mPhotoOrientation >= 2, picture)) {
      return err;
    }
    unchanged = std::abs(picture.width - wantW) <= 3 && std::abs(picture.height - wantH) <= 3;
  } else if (mDescriptor->image) {
    picture = *mDescriptor->image;
  } else {
    return err;
  }
  std::vector<uint8_t> encoded;
  if (!unchanged) {
    Platform::Bitmap drawn;
    if (!Platform::DrawScaled(picture, wantW, wantH, drawn)) return err;
    picture = std::move(drawn);
  }
  if (!Encode(picture, type, encoded) || !HandOut(encoded, bytes, length)) return err;
  return Error(0);
}

Error Image2D::CreatePDFThumbnail(QuadChar type, void** bytes, CoordSize* size,
                                  unsigned int& length) const {
  if (!size || !bytes) return Error(-1);
  if (size->width > mWidth || size->height > mHeight) {
    Error err = Internal_CreatePDFThumbnail(type, bytes, size, length);
    Image2DLog("CreatePDFThumbnail target > image err:" + std::to_string(err.code));
    return err;
  }
  const CoordSize wanted = *size;
  CoordSize own(mWidth, mHeight);
  void* rendered = nullptr;
  unsigned int renderedLength = 0;
  Error err = Internal_CreatePDFThumbnail(type, &rendered, &own, renderedLength);
  Image2DLog("CreatePDFThumbnail target <= image err:" + std::to_string(err.code));
  if (err.code != 0 || mWidth == 0 || mHeight == 0 || wanted == own) {
    *bytes = rendered;
    length = renderedLength;
    *size = own;
    return err;
  }
  ByteBuffer buffer(static_cast<const char*>(rendered), renderedLength, 0);
  std::free(rendered);
  std::unique_ptr<Image2D> page(Internal_LoadImage(&buffer, false, type, nullptr, -1, nullptr));
  if (!page) return Error(2);
  *size = wanted;
  return page->Internal_CreateThumbnail(type, bytes, size, length);
}

Error Image2D::Internal_CreatePDFThumbnail(QuadChar type, void** bytes, CoordSize* size,
                                           unsigned int& length) const {
  Error err(-1);
  if (mDataBuffer && mDataBuffer->GetWindowLength() < mDataBuffer->GetSize()) {
    std::ostringstream text;
    text << "Internal_CreatePDFThumbnail Loaded Size :" << mDataBuffer->GetWindowLength()
         << " Total Size:" << mDataBuffer->GetSize();
    Image2DLog(text.str());
  }
  std::string data;
  std::unique_ptr<Platform::PDFDocument> document;
  if (GetAllBytes(data)) document = Platform::PDFDocument::CreateWithData(data.data(), data.size());
  double x = 0, y = 0, w = 0, h = 0;
  if (!document || document->GetPageCount() < 1 || !document->GetMediaBox(0, x, y, w, h)) {
    Image2DLog("Internal_CreatePDFThumbnail not able to get 1st PDF page");
  } else {
    bool constrained = false;
    *size = ConstrainThumbnailDimensions(*size, type, constrained);
    const int32_t width = static_cast<int32_t>(size->width);
    const int32_t height = static_cast<int32_t>(size->height);
    const double scale = std::min(width / w, height / h);
    Platform::Bitmap page;
    std::vector<uint8_t> encoded;
    if (width > 0 && height > 0 && document->DrawPage(0, width, height, scale, page) &&
        Encode(page, type, encoded) && HandOut(encoded, bytes, length)) {
      err = Error(0);
    }
  }
  Image2DLog("Internal_CreatePDFThumbnail mByteBufferPtr status:" + std::to_string(err.code));
  return err;
}

Image2D* Image2D::InvertImage() const {
  std::string data;
  if (!GetAllBytes(data)) return nullptr;
  auto source = Platform::ImageSource::CreateWithData(data.data(), data.size());
  Platform::Bitmap bitmap;
  if (!source || !source->CreateImage(bitmap)) return nullptr;
  Platform::ColorInvert(bitmap);
  std::vector<uint8_t> png;
  if (!Platform::EncodePNG(bitmap, png)) return nullptr;
  auto* buffer = new ByteBuffer(reinterpret_cast<const char*>(png.data()),
                                static_cast<uint32_t>(png.size()), 0);
  return Internal_LoadImage(buffer, true, mType, nullptr, -1, nullptr);
}

// ---- the constraint --------------------------------------------------------------

void Image2D::SetConstraint(ImageConstraint* constraint) {
  if (sConstraint != constraint) delete sConstraint;
  sConstraint = constraint;
}

CoordSize Image2D::ConstrainThumbnailDimensions(const CoordSize& requested, QuadChar type,
                                                bool& constrained) {
  if (!sConstraint) return requested;
  return sConstraint->ConstrainThumbnailDimensions(requested, type, constrained);
}

CoordSize Image2D::MaximumThumbnailDimensions(QuadChar type) {
  if (!sConstraint) return CoordSize(32768, 32768);
  return sConstraint->MaximumThumbnailDimensions(type);
}

bool Image2D::ImageSizeCanBeRendered(unsigned int byteCount, QuadChar type) {
  if (!sConstraint) return true;
  return sConstraint->ImageSizeCanBeRendered(byteCount, type);
}

}  // namespace Velmar
