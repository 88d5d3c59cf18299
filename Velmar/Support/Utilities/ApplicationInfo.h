// Velmar::ApplicationInfo: the process-wide record of which application the
// engine runs in.
//
// The app fills it once at start-up (SetApplicationInfo) with its version
// string and application type; the engine reads it wherever behaviour
// depends on the kind of client: which client types may share a file, the
// platform that calculations report, whether threaded sorting is allowed,
// the OAuth application type and the URL scheme on which OAuth sign-in
// replies arrive.  It also carries the engine's own version numbers.
//
// Thread-safety: GetInstance may be called from any thread.  The
// application type is atomic; the version string and the XDBC setting are
// written once at start-up, before other threads read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

// Names of application types 0 to 12, and of types 99 and "not set".
extern const char16_t* const appTypeNames[13];
extern const char16_t* const appTypeTool;    // "Tool"
extern const char16_t* const appTypeNotSet;  // "NotSet"

class ApplicationInfo {
 public:
  enum AppType : int32_t {
    kAppType_Developer = 0,
    kAppType_Desk = 1,
    kAppType_Runtime = 2,
    kAppType_Server = 3,
    kAppType_CWP = 4,
    kAppType_Mobile = 5,
    kAppType_XDBC = 6,
    kAppType_SASE = 7,
    kAppType_XHV = 8,
    kAppType_WebIntgrPlat = 9,
    kAppType_AdminServer = 10,
    kAppType_OData = 11,
    kAppType_XKC = 12,
    kAppType_Tool = 99,
    kAppType_NotSet = 100,
  };
  // Low four bits: the platform family; bit 4 (16): a variant.
  enum ExeType : int32_t {};

  static constexpr int32_t kVelmarMajorNumber = 0;
  static constexpr int32_t kVelmarMinorNumber = 1;
  static constexpr int32_t kVelmarRevisionNumber = 0;
  static constexpr int32_t kVelmarBuildNumber = 1;

  // The one instance, made with its defaults on the first call.
  static ApplicationInfo& GetInstance();

  ApplicationInfo(const ApplicationInfo&) = delete;
  ApplicationInfo& operator=(const ApplicationInfo&) = delete;

  void SetApplicationInfo(const unistring& version, AppType type);
  void SetVersionString(const unistring& version) { mVersionString = version; }
  const unistring& GetVersionString() const { return mVersionString; }
  void SetApplicationType(AppType type) { mApplicationType.store(type); }
  AppType GetApplicationType() const { return mApplicationType.load(); }
  void SetXDBCServerType(bool on) { mXDBCServerType = on; }
  bool GetXDBCServerType() const { return mXDBCServerType; }
  // Rows the asynchronous sort handles between two progress steps.
  int32_t GetSortProgressInterval() const { return mSortProgressInterval; }

  // 19 on a tablet, 3 on any other device.
  ExeType GetExecutableType() const;
  // The first run of decimal digits in the version string; empty if none.
  unistring GetMajorVersionString() const;
  // "qnroauthA" followed by the major version string.
  unistring GetOAuthURLScheme() const;
  // Whether `url` is an OAuth sign-in reply for this app: it must begin
  // with the scheme, "://tracking_id=", an identifier, "&oauth_identifier=",
  // an identifier and "&error=" with a number (letters compared without
  // case).  Text may follow the reply, but none may precede it.
  bool IsValidOAuthLoginURL(const unistring& url) const;
  // 0 (developer) for a desk app of major version above 16; otherwise the
  // application type.
  AppType GetOAuthApplicationType() const;
  // True for the desk and server applications.
  bool IsThreadedSortSupported() const;

  int32_t GetVelmarMajorNumber() const { return kVelmarMajorNumber; }
  int32_t GetVelmarMinorNumber() const { return kVelmarMinorNumber; }
  int32_t GetVelmarRevisionNumber() const { return kVelmarRevisionNumber; }
  int32_t GetVelmarBuildNumber() const { return kVelmarBuildNumber; }

  static int32_t MapExecutableTypeToCalcPlatform(ExeType type);
  static ExeType MaskExeType(ExeType type) { return ExeType(type & 0xF); }
  static unistring GetAppTypeName(AppType type);

 private:
  ApplicationInfo() = default;

  unistring mVersionString;
  std::atomic<AppType> mApplicationType{kAppType_NotSet};
  bool mXDBCServerType = false;
  int32_t mSortProgressInterval = 10;
};

}  // namespace Velmar
