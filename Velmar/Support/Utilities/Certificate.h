// Velmar::Certificate: one X.509 certificate as a value, and
// Velmar::CertificateStore, the interface of a store of trusted ones.
//
// A Certificate keeps the certificate twice: as an owned OpenSSL handle for
// the questions connection code asks (valid, expired, self-signed, a root,
// does it name this host, what do its subject fields say) and as its DER
// bytes, which define equality.  Copies duplicate the handle, so two
// Certificate objects never share one.  Every query on an empty certificate
// answers false or an empty value; DER that does not decode leaves the
// certificate empty.
//
// Text values are byte strings: names come out as UTF-8, other values as
// OpenSSL prints them.
//
// Host-name checks always go through the certificate (OpenSSL's host and
// IP-address matching).  Loopback hosts are accepted without a look at the
// certificate only when the caller asks for it explicitly, and only the
// literal names "localhost" and "127.0.0.1".
//
// The certificate also recognises the maker's own default server
// certificates of several product generations by issuer and subject common
// names and two MD5 digests (public key and authority key identifier text).
//
// Velmar::ErrorCertificate is the extended error that carries a server
// certificate inside a Velmar::Error.
//
// Thread-safety: a Certificate is used by one thread at a time.  The
// recognition names and digests are set before certificates are checked
// and only read afterwards.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

typedef struct x509_st X509;

namespace Velmar {

class Certificate {
 public:
  // What GetSubjectValue returns.
  enum SubjectID : int32_t {
    kSubjectCommonName = 0,       // subject common name
    kSubjectName = 1,             // whole subject name on one line
    kSerialNumber = 2,            // serial number in decimal
    kAuthorityKeyIdentifier = 3,  // authority key identifier extension, hex
    kIssuerCommonName = 4,
    kIssuerName = 5,              // whole issuer name on one line
    kCountry = 6,
    kLocality = 7,
    kOrganization = 8,
    kOrganizationalUnit = 9,
    kStateOrProvince = 10,
    kPEM = 11,                    // the certificate in PEM form
    kPublicKey = 12,              // DER public key, raw bytes
    kDNSNames = 13,               // DNS subject alternative names, joined with ","
    kExpiration = 14,             // notAfter as ASN1_TIME_print writes it
    kValidity = 15,               // days "." seconds until notAfter
    kSubjectIDCount = 16,
  };

  // Subject alternative name kinds of GetSAN.
  enum SANType : int32_t { kSANEmail = 0, kSANDNS = 1 };

  // Whether VerifyHostName may accept a loopback host without the
  // certificate's word.  Only code that connects to a server on the same
  // machine, whose certificate cannot name that machine, passes
  // kTrustLoopback; it covers exactly "localhost" and "127.0.0.1".
  enum LoopbackPolicy : int32_t { kCheckLoopback = 0, kTrustLoopback = 1 };

  Certificate() = default;
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other) { return Copy(other); }
  virtual ~Certificate();

  // Assignment: Reset, then a copy of `other` with its own handle.
  Certificate& Copy(const Certificate& other);
  // Back to no certificate.
  void Reset();
  // From a handle, which the caller keeps: the certificate takes a
  // duplicate.  False (and empty) when the handle is null or cannot be
  // encoded.
  bool Init(X509* cert);
  // From DER bytes; false (and empty) when they do not decode.
  bool Init(const std::string& der);

  // Same DER bytes.
  bool operator==(const Certificate& other) const { return derContent == other.derContent; }
  bool operator!=(const Certificate& other) const { return !(*this == other); }

  bool IsValid() const { return valid; }
  // The owned handle (null when empty); valid while this object is unchanged.
  X509* Get() const { return x509; }
  const std::string& GetX509DERContent() const { return derContent; }
  std::shared_ptr<Certificate> GetIssuer() const { return issuer; }
  void SetIssuer(std::shared_ptr<Certificate> cert) { issuer = std::move(cert); }
  // No revocation list is consulted.
  bool IsRevoked() const { return false; }

  // notAfter lies before the current time.
  bool IsExpired() const;
  // Subject and issuer names are equal.
  bool IsSelfSigned() const;
  // The one-line issuer and subject texts can both be made and are equal.
  bool IsRootCA() const;
  // Whether the certificate names `host`: a DNS name through OpenSSL's
  // host matching (subject alternative names, wildcards in the left-most
  // label only), an IPv4 or IPv6 literal through its IP-address matching.
  // An empty host or one with a NUL never matches.  With kTrustLoopback
  // the hosts "localhost" and "127.0.0.1" are accepted without a
  // certificate (no other spelling, not "::1").  A mismatch is written to
  // the debug log under bit 76.
  bool VerifyHostName(const unistring& host, LoopbackPolicy policy = kCheckLoopback) const;
  // Compares two names label by label ("." separated): same label count,
  // and each label of `a` equals the one of `b` without case or the one of
  // `b` is "*".  A plain name comparison; certificate checks do not use it.
  static bool CompareNames(const unistring& a, const unistring& b);

  // Fills `out` and answers true, or false when there is no certificate,
  // the ID is out of range or the value is missing (no such extension, no
  // DNS names).  A name that lacks the asked entry gives "" and true.
  bool GetSubjectValue(SubjectID id, std::string& out) const;
  // The field's name ("commonName", "CA Issuers", ...); false for IDs
  // without a name (1, 3, 11, 13, 16 and up) or when there is no
  // certificate.
  bool GetSubjectName(SubjectID id, std::string& out) const;
  // Clears `out`, then stores every listed value that can be produced.
  void GetSubjectValues(const std::vector<SubjectID>& ids, std::map<SubjectID, std::string>& out) const;
  void GetAllSubjectValues(std::map<SubjectID, std::string>& out) const;
  // notAfter as ASN1_TIME_print writes it.
  bool GetExpiration(std::string& out) const;
  // Days and seconds from now until notAfter (negative once expired).
  bool GetValidity(int& days, int& seconds) const;
  // The PEM text; empty when there is no certificate.
  std::string GetX509PEM() const;
  // Appends the UTF-8 text of every subject alternative name of `type`, in
  // the certificate's order.  True when the extension exists and every
  // entry was read.
  bool GetSAN(std::vector<std::string>& out, SANType type) const;
  // The OpenSSL general-name type of `type` (GEN_EMAIL, GEN_DNS); -1 for
  // any other value.
  static int GetSAN509Type(SANType type);

  // Recognition of the maker's default certificates.
  bool isQN11Certificate() const;
  bool isQN11v1DefaultCertificate() const;
  bool isQN11v2DefaultCertificate() const;
  bool isQN11DefaultCertificate() const;
  bool isQN14DefaultCertificate() const;
  bool isQN19DefaultCertificate() const;
  // A version 11 or version 14 default certificate (not the version 19 test
  // certificate, which the store checks on its own).
  bool isQNDefaultCertificate() const;

 private:
  // MD5 of the DER public key, 32 upper-case hex digits; empty on failure.
  unistring PublicKeyHash() const;
  // MD5 of the authority key identifier text (empty text when absent).
  unistring IssuerHash() const;
  bool MatchesDefault(const std::string& cname, const std::string& issuerName,
                      const unistring& publicKeyHash, const unistring& issuerHash) const;

  std::string derContent;
  std::shared_ptr<Certificate> issuer;
  bool valid = false;
  X509* x509 = nullptr;
};

// A store of trusted certificates.  The implementation, which keeps PEM
// files on the device, belongs to the identity subsystem.
class CertificateStore {
 public:
  virtual ~CertificateStore() = default;
  virtual Error Init() = 0;
  // Writes the trusted root certificates, PEM-encoded, into `out`.
  virtual Error ExportPEMFormattedTrustedRootCA(std::stringstream& out) = 0;
};

// Recognition data of the maker's default certificates.  Names are UTF-8;
// digests are MD5 as 32 upper-case hexadecimal digits.  The names are
// fixed; the digests hold their built-in values and may be replaced only
// during start-up, before any certificate is checked.
extern const std::string QN11CAName;
extern unistring QN11PublicKeyHash;
extern const std::string QN11v1DefaultCertCName;
extern const std::string QN11v1DefaultCertIssuerName;
extern unistring QN11v1DefaultCertPublicKeyHash;
extern unistring QN11v1DefaultCertDefualtIssuerHash;
extern const std::string QN11v2DefaultCertCName;
extern const std::string QN11v2DefaultCertIssuerName;
extern unistring QN11v2DefaultCertPublicKeyHash;
extern unistring QN11v2DefaultCertDefualtIssuerHash;
extern const std::string QN14DefaultCertCName;
extern const std::string QN14DefaultCertIssuerName;
extern unistring QN14DefaultCertPublicKeyHash;
extern unistring QN14DefaultCertDefualtIssuerHash;
extern const std::string QN19DefaultCertCName;
extern const std::string QN19DefaultCertIssuerName;
extern unistring QN19DefaultCertPublicKeyHash;
extern unistring QN19DefaultCertDefualtIssuerHash;

// An error about a server certificate: the certificate travels with the
// error so that the caller can show it or trust it.
class ErrorCertificate : public ExtendedError {
 public:
  // `value` is 0; the certificate is copied.
  explicit ErrorCertificate(int32_t c = 0, const Certificate& cert = Certificate())
      : ExtendedError(c, 0), certificate(cert) {}
  ~ErrorCertificate() override = default;

  ExtendedError* MakePtr() const override { return new ErrorCertificate(*this); }
  // True when `err` carries an ErrorCertificate (or a kind derived from
  // it); then code, value and certificate are copied here.  Otherwise this
  // object is left unchanged.
  bool Retrieve(const Error& err);

  Certificate certificate;
};

}  // namespace Velmar
