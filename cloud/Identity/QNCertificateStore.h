// Velmar::QNCertificateStore: the process's certificate files in one
// folder: the bundle of certificate authorities that peers are verified
// against ("rootca.pem") and the process's own certificate and key
// ("security.pem").
//
// The authority bundle is rebuilt from the OpenSSL installation's default
// bundle ("cert.pem" in the installation folder) and then completed with
// the machine's trusted roots (the bundle OpenSSL would use by default,
// "SSL_CERT_FILE" when set).  Files are replaced whole (written beside and
// renamed), so a reader never sees half a bundle.
//
// Thread-safety: one store per thread; the files are the caller's to share.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class QNCertificateStore {
 public:
  QNCertificateStore(const unistring& certificateDirectory, const unistring& openSSLImageDirectory);

  // Makes the certificate folder when missing; false when it cannot be
  // made or is not a folder.
  bool Init();
  // Writes the authority bundle anew from the installation's default
  // bundle (empty when the installation has none) and makes an empty own
  // certificate file when there is none.  False when a file cannot be
  // written.
  bool RegenerateDefaultPEMFiles();
  // Appends to the bundle at `rootCAFilePath` every certificate of the
  // machine's trusted roots that it does not hold yet.  A machine without
  // a bundle adds nothing (true); false when the bundle cannot be written.
  bool AppendWithMachineRootCA(const unistring& rootCAFilePath);

  unistring GetRootCAFilePath() const;
  unistring GetSecurityCertFilePath() const;

  // The folder of the process's PEM certificates and keys for an
  // application type and version text, as a command-line path: the application
  // support folder's "Quillon", then "Quillon Desk" (types 0, 1, 6), "iOS"
  // (5) or "Shared", then the version's major number with ".0" (21.0.1
  // gives "21.0"; ".Prerelease" for a prerelease), or "Shared" for an
  // empty version.  Server types keep theirs in "CStore" two levels above
  // the program.
  static unistring GetDefaultPemDirectory(int applicationType, const unistring& version);

 private:
  unistring mDirectory;
  unistring mImageDirectory;
};

}  // namespace Velmar
