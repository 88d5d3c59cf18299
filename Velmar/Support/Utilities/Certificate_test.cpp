// Certificates are made here with the OpenSSL API: a P-256 key, names,
// validity, subject alternative names and an authority key identifier as
// each case needs.
#include "Velmar/Support/Utilities/Certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {
namespace Certificate_test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

EVP_PKEY* SharedKey() {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}

struct CertSpec {
  std::vector<std::pair<std::string, std::string>> subject = {{"CN", "www.example.com"}};
  std::vector<std::pair<std::string, std::string>> issuer;  // empty: self-signed
  long notBeforeDays = -1;
  long notAfterDays = 365;
  std::vector<std::string> dns;
  std::vector<std::string> emails;
  std::vector<std::string> ips;
  std::string akid;  // key identifier bytes; none when empty
  std::string serialHex = "1234";
};

X509_NAME* MakeName(const std::vector<std::pair<std::string, std::string>>& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [field, value] : entries) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  }
  return name;
}

X509Ptr MakeX509(const CertSpec& spec) {
  X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, spec.serialHex.c_str());
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), spec.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), spec.notAfterDays * 86400L);
  X509_NAME* subject = MakeName(spec.subject);
  X509_set_subject_name(x.get(), subject);
  X509_NAME* issuer = spec.issuer.empty() ? X509_NAME_dup(subject) : MakeName(spec.issuer);
  X509_set_issuer_name(x.get(), issuer);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  X509_set_pubkey(x.get(), SharedKey());
  if (!spec.dns.empty() || !spec.emails.empty() || !spec.ips.empty()) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    auto addIA5 = [&](int type, const std::string& text) {
      GENERAL_NAME* gn = GENERAL_NAME_new();
      ASN1_IA5STRING* s = ASN1_IA5STRING_new();
      ASN1_STRING_set(s, text.data(), static_cast<int>(text.size()));
      GENERAL_NAME_set0_value(gn, type, s);
      sk_GENERAL_NAME_push(names, gn);
    };
    for (const auto& d : spec.dns) addIA5(GEN_DNS, d);
    for (const auto& e : spec.emails) addIA5(GEN_EMAIL, e);
    for (const auto& ip : spec.ips) sk_GENERAL_NAME_push(names, a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, ip.c_str(), 0));
    X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
  }
  if (!spec.akid.empty()) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    akid->keyid = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const unsigned char*>(spec.akid.data()),
                          static_cast<int>(spec.akid.size()));
    X509_add1_ext_i2d(x.get(), NID_authority_key_identifier, akid, 0, 0);
    AUTHORITY_KEYID_free(akid);
  }
  X509_sign(x.get(), SharedKey(), EVP_sha256());
  return x;
}

Certificate MakeCert(const CertSpec& spec) {
  X509Ptr x = MakeX509(spec);
  Certificate c;
  EXPECT_TRUE(c.Init(x.get()));
  return c;
}

std::string PublicKeyDER() {
  unsigned char* der = nullptr;
  const int len = i2d_PublicKey(SharedKey(), &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

unistring MD5Hex(const std::string& bytes) {
  CRCContext ctx;
  ctx.Update(bytes.data(), bytes.size());
  CRC crc;
  ctx.Finalize(crc);
  return crc.ConvertDataToBase16String();
}

TEST(CertificateTest, EmptyCertificateAnswersNothing) {
  Certificate c;
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(c.Get(), nullptr);
  EXPECT_FALSE(c.IsExpired());
  EXPECT_FALSE(c.IsSelfSigned());
  EXPECT_FALSE(c.IsRootCA());
  EXPECT_FALSE(c.IsRevoked());
  EXPECT_EQ(c.GetX509PEM(), "");
  std::map<Certificate::SubjectID, std::string> values{{Certificate::kPEM, "x"}};
  c.GetAllSubjectValues(values);
  EXPECT_TRUE(values.empty());
  std::string s;
  EXPECT_FALSE(c.GetSubjectName(Certificate::kSubjectCommonName, s));
  EXPECT_FALSE(c.GetExpiration(s));
  int d = 0, sec = 0;
  EXPECT_FALSE(c.GetValidity(d, sec));
  std::vector<std::string> san;
  EXPECT_FALSE(c.GetSAN(san, Certificate::kSANDNS));
  EXPECT_FALSE(c.isQN11Certificate());
  EXPECT_FALSE(c.isQNDefaultCertificate());
}

TEST(CertificateTest, InitFromHandleAndDERAndCopies) {
  X509Ptr x = MakeX509(CertSpec{});
  auto c1 = std::make_unique<Certificate>();
  ASSERT_TRUE(c1->Init(x.get()));
  x.reset();  // the certificate keeps its own duplicate
  EXPECT_TRUE(c1->IsValid());
  auto issuer = std::make_shared<Certificate>(*c1);
  c1->SetIssuer(issuer);

  Certificate fromDER;
  ASSERT_TRUE(fromDER.Init(c1->GetX509DERContent()));
  EXPECT_TRUE(fromDER == *c1);

  Certificate copy(*c1);
  Certificate assigned;
  assigned = *c1;
  assigned = assigned;  // self-assignment keeps the certificate
  EXPECT_TRUE(assigned.IsValid());
  EXPECT_NE(copy.Get(), c1->Get());  // never a shared handle
  c1.reset();
  EXPECT_TRUE(copy == assigned);
  EXPECT_EQ(copy.GetIssuer(), issuer);
  std::string cn;
  ASSERT_TRUE(copy.GetSubjectValue(Certificate::kSubjectCommonName, cn));
  EXPECT_EQ(cn, "www.example.com");
  EXPECT_FALSE(copy.GetX509PEM().empty());

  // Damaged DER empties the certificate.
  std::string bad = copy.GetX509DERContent().substr(0, 40);
  EXPECT_FALSE(assigned.Init(bad));
  EXPECT_FALSE(assigned.IsValid());
  EXPECT_TRUE(assigned.GetX509DERContent().empty());
  EXPECT_FALSE(assigned.Init(std::string()));
  EXPECT_FALSE(assigned.Init(static_cast<X509*>(nullptr)));
  EXPECT_FALSE(assigned == copy);
}

TEST(CertificateTest, SubjectTable) {
  CertSpec spec;
  spec.subject = {{"C", "DE"}, {"ST", "Bayern"}, {"L", "München"}, {"O", "Orvent"},
                  {"OU", "Engine"}, {"CN", "db.example.com"}};
  spec.issuer = {{"C", "DE"}, {"O", "Orvent"}, {"CN", "Orvent Issuing CA"}};
  spec.dns = {"db.example.com", "*.db.example.com"};
  spec.emails = {"ops@example.com"};
  spec.akid = "\x01\x02\xAB";
  // 20 bytes: too large for a long.
  spec.serialHex = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
  Certificate c = MakeCert(spec);

  struct Row {
    Certificate::SubjectID id;
    bool has;
    const char* value;  // null: checked separately
    const char* name;   // null: no name
  };
  const Row rows[] = {
      {Certificate::kSubjectCommonName, true, "db.example.com", "commonName"},
      {Certificate::kSubjectName, true,
       "C=DE, ST=Bayern, L=M\\xC3\\xBCnchen, O=Orvent, OU=Engine, CN=db.example.com", nullptr},
      {Certificate::kSerialNumber, true, "730750818665451459101842416358141509827966271487",
       "serialNumber"},
      {Certificate::kAuthorityKeyIdentifier, true, "30:05:80:03:01:02:AB", nullptr},
      {Certificate::kIssuerCommonName, true, "Orvent Issuing CA", "CA Issuers"},
      {Certificate::kIssuerName, true, "C=DE, O=Orvent, CN=Orvent Issuing CA", "CA Issuers"},
      {Certificate::kCountry, true, "DE", "countryName"},
      {Certificate::kLocality, true, "M\xC3\xBCnchen", "localityName"},
      {Certificate::kOrganization, true, "Orvent", "organizationName"},
      {Certificate::kOrganizationalUnit, true, "Engine", "organizationalUnitName"},
      {Certificate::kStateOrProvince, true, "Bayern", "stateOrProvinceName"},
      {Certificate::kPEM, true, nullptr, nullptr},
      {Certificate::kPublicKey, true, nullptr, "id-ecPublicKey"},
      {Certificate::kDNSNames, true, "db.example.com,*.db.example.com", nullptr},
      {Certificate::kExpiration, true, nullptr, "Expiration"},
      {Certificate::kValidity, true, nullptr, "Validity"},
      {static_cast<Certificate::SubjectID>(16), false, nullptr, nullptr},
      {static_cast<Certificate::SubjectID>(-1), false, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    std::string value, name;
    EXPECT_EQ(c.GetSubjectValue(r.id, value), r.has);
    if (r.value) {
      EXPECT_EQ(value, r.value);
    }
    EXPECT_EQ(c.GetSubjectName(r.id, name), r.name != nullptr);
    if (r.name) {
      EXPECT_EQ(name, r.name);
    }
  }
  std::string value;
  ASSERT_TRUE(c.GetSubjectValue(Certificate::kPEM, value));
  EXPECT_EQ(value, c.GetX509PEM());
  EXPECT_EQ(value.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  ASSERT_TRUE(c.GetSubjectValue(Certificate::kPublicKey, value));
  EXPECT_EQ(value, PublicKeyDER());
  ASSERT_TRUE(c.GetSubjectValue(Certificate::kValidity, value));
  EXPECT_TRUE(value.rfind("364.", 0) == 0 || value.rfind("365.", 0) == 0) << value;

  std::map<Certificate::SubjectID, std::string> all;
  c.GetAllSubjectValues(all);
  EXPECT_EQ(all.size(), 16u);
  c.GetSubjectValues({Certificate::kCountry, static_cast<Certificate::SubjectID>(40)}, all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[Certificate::kCountry], "DE");

  std::vector<std::string> san{"kept"};
  EXPECT_TRUE(c.GetSAN(san, Certificate::kSANEmail));
  EXPECT_EQ(san, (std::vector<std::string>{"kept", "ops@example.com"}));
  EXPECT_FALSE(c.GetSAN(san, static_cast<Certificate::SANType>(2)));
  EXPECT_FALSE(c.IsSelfSigned());
  EXPECT_FALSE(c.IsRootCA());
}

TEST(CertificateTest, MissingValues) {
  CertSpec spec;
  spec.subject = {{"O", "No Name Inc"}};
  spec.serialHex = "1234";
  Certificate c = MakeCert(spec);
  std::string value = "x";
  // A name without the entry: empty and found.
  EXPECT_TRUE(c.GetSubjectValue(Certificate::kSubjectCommonName, value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(c.GetSubjectValue(Certificate::kDNSNames, value));
  EXPECT_FALSE(c.GetSubjectValue(Certificate::kAuthorityKeyIdentifier, value));
  std::vector<std::string> san;
  EXPECT_FALSE(c.GetSAN(san, Certificate::kSANDNS));
  EXPECT_TRUE(c.GetSubjectValue(Certificate::kSerialNumber, value));
  EXPECT_EQ(value, "4660");
  EXPECT_TRUE(c.IsSelfSigned());
  EXPECT_TRUE(c.IsRootCA());
  EXPECT_EQ(Certificate::GetSAN509Type(Certificate::kSANEmail), GEN_EMAIL);
  EXPECT_EQ(Certificate::GetSAN509Type(Certificate::kSANDNS), GEN_DNS);
  EXPECT_EQ(Certificate::GetSAN509Type(static_cast<Certificate::SANType>(7)), -1);
}

TEST(CertificateTest, Expiry) {
  CertSpec spec;
  spec.notBeforeDays = -30;
  spec.notAfterDays = -2;
  Certificate expired = MakeCert(spec);
  EXPECT_TRUE(expired.IsExpired());
  int days = 0, seconds = 0;
  ASSERT_TRUE(expired.GetValidity(days, seconds));
  EXPECT_LE(days, -1);
  Certificate current = MakeCert(CertSpec{});
  EXPECT_FALSE(current.IsExpired());
  ASSERT_TRUE(current.GetValidity(days, seconds));
  EXPECT_GE(days, 364);
  std::string text;
  ASSERT_TRUE(current.GetExpiration(text));
  EXPECT_NE(text.find("GMT"), std::string::npos);
}

TEST(CertificateTest, VerifyHostNameChecksTheCertificate) {
  CertSpec spec;
  spec.subject = {{"CN", "ignored.example.org"}};
  spec.dns = {"www.example.com", "*.wild.example.com"};
  spec.ips = {"10.0.0.1", "2001:db8::1"};
  Certificate c = MakeCert(spec);
  const std::pair<std::u16string, bool> cases[] = {
      {u"www.example.com", true},
      {u"WWW.Example.COM", true},
      {u"a.wild.example.com", true},
      {u"a.b.wild.example.com", false},
      {u"wild.example.com", false},
      {u"example.com", false},
      {u"www.example.com.evil.net", false},
      {u"ignored.example.org", false},  // subject alternative names take precedence
      {u"10.0.0.1", true},
      {u"10.0.0.2", false},
      {u"2001:db8::1", true},
      {u"localhost", false},
      {u"127.0.0.1", false},
      {u"::1", false},
      {u"", false},
      {std::u16string(u"www.example.com\0.evil.net", 25), false},
  };
  for (const auto& [host, want] : cases) {
    SCOPED_TRACE(std::string(unistring(host)));
    EXPECT_EQ(c.VerifyHostName(unistring(host)), want);
  }
}

TEST(CertificateTest, LoopbackTrustOnlyWhenAskedAndOnlyForTwoNames) {
  Certificate empty;
  const std::pair<std::u16string, bool> cases[] = {
      {u"localhost", true},        {u"127.0.0.1", true},  {u"::1", false},
      {u"LOCALHOST", false},       {u"127.0.0.2", false}, {u"localhost.", false},
      {u"localhost.evil.com", false}, {u"www.example.com", false},
  };
  for (const auto& [host, want] : cases) {
    SCOPED_TRACE(std::string(unistring(host)));
    EXPECT_FALSE(empty.VerifyHostName(unistring(host)));
    EXPECT_EQ(empty.VerifyHostName(unistring(host), Certificate::kTrustLoopback), want);
  }
}

TEST(CertificateTest, CompareNames) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool want;
  } cases[] = {
      {u"a.b.c", u"a.B.C", true},  {u"a.b.c", u"*.b.c", true}, {u"*.b.c", u"a.b.c", false},
      {u"b.c", u"a.b.c", false},   {u"a.b.c", u"a.b.d", false}, {u"a.b.c", u"a.*.c", true},
      {u"", u"", true},            {u"a.b.", u"a.b", false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(Certificate::CompareNames(unistring(t.a), unistring(t.b)), t.want)
        << std::string(unistring(t.a)) << " / " << std::string(unistring(t.b));
  }
}

// Replaces one recognition digest for the life of the object.
class DigestOverride {
 public:
  DigestOverride(unistring& target, const unistring& value) : mTarget(target), mSaved(target) {
    mTarget = value;
  }
  ~DigestOverride() { mTarget = mSaved; }

 private:
  unistring& mTarget;
  unistring mSaved;
};

TEST(CertificateTest, DefaultCertificateRecognition) {
  const unistring keyHash = MD5Hex(PublicKeyDER());

  // Version 11: by issuer name alone, or by the public-key digest alone.
  CertSpec v11;
  v11.subject = {{"CN", "QNI Certificate Authority"}};
  v11.issuer = {{"CN", "QNI Certificate Authority"}};
  v11.akid = "\x11\x22";
  Certificate c11 = MakeCert(v11);
  EXPECT_TRUE(c11.isQN11Certificate());
  EXPECT_FALSE(c11.isQN11v1DefaultCertificate());  // digests differ
  std::string aki;
  ASSERT_TRUE(c11.GetSubjectValue(Certificate::kAuthorityKeyIdentifier, aki));
  {
    DigestOverride pk(QN11v1DefaultCertPublicKeyHash, keyHash);
    DigestOverride is(QN11v1DefaultCertDefualtIssuerHash, MD5Hex(aki));
    EXPECT_TRUE(c11.isQN11v1DefaultCertificate());
    EXPECT_TRUE(c11.isQN11DefaultCertificate());
    EXPECT_TRUE(c11.isQNDefaultCertificate());
    EXPECT_FALSE(c11.isQN14DefaultCertificate());
  }
  Certificate other = MakeCert(CertSpec{});
  EXPECT_FALSE(other.isQN11Certificate());
  {
    DigestOverride pk(QN11PublicKeyHash, keyHash);
    EXPECT_TRUE(other.isQN11Certificate());
  }

  // Version 14 and 19: no authority key identifier, so the issuer digest is
  // that of empty text, which the built-in value already is.
  CertSpec v14;
  v14.subject = {{"CN", "QNI Default Certificate"}};
  v14.issuer = {{"CN", "Quillon Root Authority"}};
  Certificate c14 = MakeCert(v14);
  EXPECT_EQ(QN14DefaultCertDefualtIssuerHash, MD5Hex(""));
  EXPECT_FALSE(c14.isQN14DefaultCertificate());
  {
    DigestOverride pk(QN14DefaultCertPublicKeyHash, keyHash);
    EXPECT_TRUE(c14.isQN14DefaultCertificate());
    EXPECT_TRUE(c14.isQNDefaultCertificate());
  }
  CertSpec v19;
  v19.subject = {{"CN", "Orvent Test Certificate (Not for Production Use)"}};
  v19.issuer = {{"CN", "Orvent Root Authority"}};
  Certificate c19 = MakeCert(v19);
  {
    DigestOverride pk(QN19DefaultCertPublicKeyHash, keyHash);
    EXPECT_TRUE(c19.isQN19DefaultCertificate());
    EXPECT_FALSE(c19.isQNDefaultCertificate());  // the test certificate is checked apart
  }
}

TEST(ErrorCertificateTest, CarriesTheCertificateThroughAnError) {
  Certificate cert = MakeCert(CertSpec{});
  Error err;
  err.Set(ErrorCertificate(1234, cert));
  EXPECT_EQ(err.code, 1234);

  ErrorCertificate got;
  ASSERT_TRUE(got.Retrieve(err));
  EXPECT_EQ(got.code, 1234);
  EXPECT_EQ(got.value, 0);
  EXPECT_TRUE(got.certificate == cert);
  EXPECT_NE(got.certificate.Get(), cert.Get());

  ErrorCertificate source(77, cert);
  std::unique_ptr<ExtendedError> clone(source.MakePtr());
  auto* typed = dynamic_cast<ErrorCertificate*>(clone.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->code, 77);
  EXPECT_EQ(typed->refCount.load(), 0u);
  EXPECT_TRUE(typed->certificate == cert);

  Error other;
  other.Set(ErrorString(5, unistring(u"no certificate")));
  ErrorCertificate unchanged(9, cert);
  EXPECT_FALSE(unchanged.Retrieve(other));
  EXPECT_EQ(unchanged.code, 9);
  EXPECT_TRUE(unchanged.certificate == cert);
  EXPECT_FALSE(unchanged.Retrieve(Error(3)));
}

}  // namespace
}  // namespace Certificate_test
}  // namespace Velmar
