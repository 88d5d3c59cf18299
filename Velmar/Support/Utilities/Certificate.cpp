// X.509 certificates over OpenSSL 3.
//
// Everything printed goes through a memory BIO whose contents are copied
// out before the BIO is freed; strings OpenSSL allocates are released with
// OPENSSL_free.  Handles are owned by exactly one Certificate: copies take
// X509_dup of the source's handle.
#include "Velmar/Support/Utilities/Certificate.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <sstream>

#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

// Built-in recognition data.  The version 14 and 19 certificates carry no
// authority key identifier, so their issuer digest is that of empty text.
const std::string QN11CAName = "QNI Certificate Authority";
unistring QN11PublicKeyHash = u"9F81392583BB46985E9A7703B815F81F";
const std::string QN11v1DefaultCertCName = "QNI Certificate Authority";
const std::string QN11v1DefaultCertIssuerName = "QNI Certificate Authority";
unistring QN11v1DefaultCertPublicKeyHash = u"B125EF49F1F86FD2A689B7363658EBE9";
unistring QN11v1DefaultCertDefualtIssuerHash = u"BDC371FB82D16F675DD64856808FB8A5";
const std::string QN11v2DefaultCertCName = "QNI Certificate Authority";
const std::string QN11v2DefaultCertIssuerName = "QNI Certificate Authority";
unistring QN11v2DefaultCertPublicKeyHash = u"9F81392583BB46985E9A7703B815F81F";
unistring QN11v2DefaultCertDefualtIssuerHash = u"BDC371FB82D16F675DD64856808FB8A5";
const std::string QN14DefaultCertCName = "QNI Default Certificate";
const std::string QN14DefaultCertIssuerName = "Quillon Root Authority";
unistring QN14DefaultCertPublicKeyHash = u"403EE3EADB71FCE964C9AE6EB63DB559";
unistring QN14DefaultCertDefualtIssuerHash = u"D41D8CD98F00B204E9800998ECF8427E";
const std::string QN19DefaultCertCName = "Orvent Test Certificate (Not for Production Use)";
const std::string QN19DefaultCertIssuerName = "Orvent Root Authority";
unistring QN19DefaultCertPublicKeyHash = u"AF136E065CDB5E702720FA205B32EEF8";
unistring QN19DefaultCertDefualtIssuerHash = u"D41D8CD98F00B204E9800998ECF8427E";

namespace {

// Debug category of certificate checks.
constexpr unsigned kCertificateDebugBit = 76;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string BioContents(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  if (!mem || !mem->data) return std::string();
  return std::string(mem->data, mem->length);
}

// The UTF-8 text of the first entry `nid` of `name`: "" and true when the
// entry is absent, false when it cannot be converted.
bool NameEntry(const X509_NAME* name, int nid, std::string& out) {
  out.clear();
  if (!name) return false;
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return true;
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  if (!entry) return true;
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (len < 0) return false;
  out.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return true;
}

bool NameOneLine(const X509_NAME* name, std::string& out) {
  out.clear();
  if (!name) return false;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, 0) < 0) return false;
  out = BioContents(bio.get());
  return true;
}

unistring MD5Hex(const std::string& bytes) {
  CRCContext ctx;
  ctx.Update(bytes.data(), bytes.size());
  CRC crc;
  ctx.Finalize(crc);
  return crc.ConvertDataToBase16String();
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Certificate::Certificate(const Certificate& other) { Copy(other); }

Certificate::~Certificate() { Reset(); }

Certificate& Certificate::Copy(const Certificate& other) {
  if (this == &other) return *this;
  Reset();
  if (other.x509) {
    x509 = X509_dup(other.x509);
    if (!x509) return *this;  // out of memory: stay empty rather than half-copied
  }
  derContent = other.derContent;
  issuer = other.issuer;
  valid = other.valid;
  return *this;
}

void Certificate::Reset() {
  derContent.clear();
  issuer.reset();
  valid = false;
  if (x509) {
    X509_free(x509);
    x509 = nullptr;
  }
}

bool Certificate::Init(X509* cert) {
  Reset();
  if (!cert) return false;
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) return false;
  std::string der(static_cast<size_t>(len), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert, &p) != len) return false;
  X509* dup = X509_dup(cert);
  if (!dup) return false;
  x509 = dup;
  derContent.swap(der);
  valid = true;
  return true;
}

bool Certificate::Init(const std::string& der) {
  Reset();
  if (der.empty()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* decoded = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!decoded) return false;
  Init(decoded);
  X509_free(decoded);
  return valid;
}

// ---------------------------------------------------------------------------
// Tests

bool Certificate::IsExpired() const {
  if (!x509) return false;
  return X509_cmp_current_time(X509_get0_notAfter(x509)) == -1;
}

bool Certificate::IsSelfSigned() const {
  if (!x509) return false;
  return X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)) == 0;
}

bool Certificate::IsRootCA() const {
  std::string issuerText, subjectText;
  return GetSubjectValue(kIssuerName, issuerText) && GetSubjectValue(kSubjectName, subjectText) &&
         issuerText == subjectText;
}

bool Certificate::VerifyHostName(const unistring& host, LoopbackPolicy policy) const {
  const std::string name = host;  // UTF-8
  if (policy == kTrustLoopback && (name == "localhost" || name == "127.0.0.1")) return true;
  if (name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr) return false;
  int rc = 0;
  if (x509) {
    // Host matching compares DNS names only; an address literal must match
    // an IP address entry instead.
    rc = IsIPLiteral(name) ? X509_check_ip_asc(x509, name.c_str(), 0)
                           : X509_check_host(x509, name.data(), name.size(), 0, nullptr);
  }
  if (rc == 1) return true;
  if (gDebugger.IsPrintable(kCertificateDebugBit)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "Certificate::VerifyHostName - " << name << " failed return code: " << rc << '\n';
    gDebugger.Out(msg);
  }
  return false;
}

bool Certificate::CompareNames(const unistring& a, const unistring& b) {
  auto split = [](const unistring& s) {
    std::vector<unistring> labels;
    size_t start = 0;
    for (;;) {
      const size_t dot = s.find(u'.', start);
      labels.push_back(s.substr(start, dot == unistring::npos ? unistring::npos : dot - start));
      if (dot == unistring::npos) break;
      start = dot + 1;
    }
    return labels;
  };
  const std::vector<unistring> la = split(a), lb = split(b);
  if (la.size() != lb.size()) return false;
  for (size_t i = 0; i < la.size(); ++i) {
    if (lb[i] == u"*") continue;
    if (!la[i].CaseInsensitiveEqual(lb[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Values

bool Certificate::GetSubjectValue(SubjectID id, std::string& out) const {
  out.clear();
  if (!x509) return false;
  switch (id) {
    case kSubjectCommonName:
      return NameEntry(X509_get_subject_name(x509), NID_commonName, out);
    case kSubjectName:
      return NameOneLine(X509_get_subject_name(x509), out);
    case kSerialNumber: {
      // Serial numbers are commonly 20 random bytes, which do not fit a long:
      // print the whole integer.
      BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr);
      if (!bn) return false;
      char* dec = BN_bn2dec(bn);
      BN_free(bn);
      if (!dec) return false;
      std::ostringstream s;
      s << dec;
      OPENSSL_free(dec);
      out = s.str();
      return true;
    }
    case kAuthorityKeyIdentifier: {
      const int index = X509_get_ext_by_NID(x509, NID_authority_key_identifier, -1);
      if (index < 0) return false;
      const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(x509, index));
      if (!data) return false;
      char* hex = OPENSSL_buf2hexstr(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
      if (!hex) return false;
      out = hex;
      OPENSSL_free(hex);
      return true;
    }
    case kIssuerCommonName:
      return NameEntry(X509_get_issuer_name(x509), NID_commonName, out);
    case kIssuerName:
      return NameOneLine(X509_get_issuer_name(x509), out);
    case kCountry:
      return NameEntry(X509_get_subject_name(x509), NID_countryName, out);
    case kLocality:
      return NameEntry(X509_get_subject_name(x509), NID_localityName, out);
    case kOrganization:
      return NameEntry(X509_get_subject_name(x509), NID_organizationName, out);
    case kOrganizationalUnit:
      return NameEntry(X509_get_subject_name(x509), NID_organizationalUnitName, out);
    case kStateOrProvince:
      return NameEntry(X509_get_subject_name(x509), NID_stateOrProvinceName, out);
    case kPEM:
      out = GetX509PEM();
      return !out.empty();
    case kPublicKey: {
      EVP_PKEY* key = X509_get0_pubkey(x509);
      if (!key) return false;
      unsigned char* der = nullptr;
      const int len = i2d_PublicKey(key, &der);
      if (len <= 0) return false;
      out.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
      OPENSSL_free(der);
      return true;
    }
    case kDNSNames: {
      std::vector<std::string> names;
      GetSAN(names, kSANDNS);
      if (names.empty()) return false;
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
      }
      return true;
    }
    case kExpiration:
      return GetExpiration(out);
    case kValidity: {
      int days = 0, seconds = 0;
      if (!GetValidity(days, seconds)) return false;
      std::ostringstream s;
      s << days << '.' << seconds;
      out = s.str();
      return true;
    }
    default:
      return false;
  }
}

bool Certificate::GetSubjectName(SubjectID id, std::string& out) const {
  out.clear();
  if (!x509) return false;
  switch (id) {
    case kSubjectCommonName: out = "commonName"; return true;
    case kSerialNumber: out = "serialNumber"; return true;
    case kIssuerCommonName:
    case kIssuerName: out = "CA Issuers"; return true;
    case kCountry: out = "countryName"; return true;
    case kLocality: out = "localityName"; return true;
    case kOrganization: out = "organizationName"; return true;
    case kOrganizationalUnit: out = "organizationalUnitName"; return true;
    case kStateOrProvince: out = "stateOrProvinceName"; return true;
    case kPublicKey: out = "id-ecPublicKey"; return true;
    case kExpiration: out = "Expiration"; return true;
    case kValidity: out = "Validity"; return true;
    default: return false;
  }
}

void Certificate::GetSubjectValues(const std::vector<SubjectID>& ids,
                                   std::map<SubjectID, std::string>& out) const {
  out.clear();
  std::string value;
  for (SubjectID id : ids) {
    if (GetSubjectValue(id, value)) out[id] = value;
  }
}

void Certificate::GetAllSubjectValues(std::map<SubjectID, std::string>& out) const {
  std::vector<SubjectID> ids;
  for (int32_t i = 0; i < kSubjectIDCount; ++i) ids.push_back(static_cast<SubjectID>(i));
  GetSubjectValues(ids, out);
}

bool Certificate::GetExpiration(std::string& out) const {
  out.clear();
  if (!x509) return false;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || ASN1_TIME_print(bio.get(), X509_get0_notAfter(x509)) != 1) return false;
  out = BioContents(bio.get());
  return true;
}

bool Certificate::GetValidity(int& days, int& seconds) const {
  if (!x509) return false;
  return ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(x509)) == 1;
}

std::string Certificate::GetX509PEM() const {
  if (!x509) return std::string();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x509) != 1) return std::string();
  return BioContents(bio.get());
}

int Certificate::GetSAN509Type(SANType type) {
  switch (type) {
    case kSANEmail: return GEN_EMAIL;
    case kSANDNS: return GEN_DNS;
    default: return -1;
  }
}

bool Certificate::GetSAN(std::vector<std::string>& out, SANType type) const {
  if (!x509) return false;
  const int wanted = GetSAN509Type(type);
  if (wanted < 0) return false;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool ok = true;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (!gn || gn->type != wanted) continue;
    // Both kinds are IA5 strings (d.ia5 covers d.dNSName and d.rfc822Name).
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, gn->d.ia5);
    if (len < 0) {
      ok = false;
      continue;
    }
    out.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
  }
  GENERAL_NAMES_free(names);
  return ok;
}

// ---------------------------------------------------------------------------
// Default-certificate recognition

unistring Certificate::PublicKeyHash() const {
  std::string key;
  if (!GetSubjectValue(kPublicKey, key)) return unistring();
  return MD5Hex(key);
}

unistring Certificate::IssuerHash() const {
  std::string aki;
  GetSubjectValue(kAuthorityKeyIdentifier, aki);  // empty when absent
  return MD5Hex(aki);
}

bool Certificate::MatchesDefault(const std::string& cname, const std::string& issuerName,
                                 const unistring& publicKeyHash, const unistring& issuerHash) const {
  if (!x509) return false;
  std::string value;
  if (!GetSubjectValue(kIssuerCommonName, value) || value != issuerName) return false;
  if (!GetSubjectValue(kSubjectCommonName, value) || value != cname) return false;
  if (PublicKeyHash() != publicKeyHash) return false;
  return IssuerHash() == issuerHash;
}

bool Certificate::isQN11Certificate() const {
  if (!x509) return false;
  std::string issuerCN;
  if (GetSubjectValue(kIssuerCommonName, issuerCN) && issuerCN == QN11CAName) return true;
  return PublicKeyHash() == QN11PublicKeyHash;
}

bool Certificate::isQN11v1DefaultCertificate() const {
  return MatchesDefault(QN11v1DefaultCertCName, QN11v1DefaultCertIssuerName,
                        QN11v1DefaultCertPublicKeyHash, QN11v1DefaultCertDefualtIssuerHash);
}

bool Certificate::isQN11v2DefaultCertificate() const {
  return MatchesDefault(QN11v2DefaultCertCName, QN11v2DefaultCertIssuerName,
                        QN11v2DefaultCertPublicKeyHash, QN11v2DefaultCertDefualtIssuerHash);
}

bool Certificate::isQN11DefaultCertificate() const {
  return isQN11v1DefaultCertificate() || isQN11v2DefaultCertificate();
}

bool Certificate::isQN14DefaultCertificate() const {
  return MatchesDefault(QN14DefaultCertCName, QN14DefaultCertIssuerName,
                        QN14DefaultCertPublicKeyHash, QN14DefaultCertDefualtIssuerHash);
}

bool Certificate::isQN19DefaultCertificate() const {
  return MatchesDefault(QN19DefaultCertCName, QN19DefaultCertIssuerName,
                        QN19DefaultCertPublicKeyHash, QN19DefaultCertDefualtIssuerHash);
}

bool Certificate::isQNDefaultCertificate() const {
  return isQN11DefaultCertificate() || isQN14DefaultCertificate();
}

// ---------------------------------------------------------------------------
// ErrorCertificate

bool ErrorCertificate::Retrieve(const Error& err) {
  Error hold(err);
  const auto* ext = dynamic_cast<const ErrorCertificate*>(hold.GetExtendedError());
  if (!ext) return false;
  code = ext->code;
  value = ext->value;
  certificate = ext->certificate;
  return true;
}

}  // namespace Velmar
