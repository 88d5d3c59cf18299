// Encrypting and checking one 4096-byte database page, the cost every page
// of an encrypted file pays on its way to and from the disk: AES-256-CBC
// over 4064 bytes, HMAC-SHA256 over 4080 bytes and 12 random IV bytes on
// the way out; the HMAC, its comparison and the decryption on the way in.
//
// The peer does the same work with OpenSSL directly, keeping its cipher and
// MAC contexts between pages (as SQLCipher's codec does): the lower bound
// of what the page format costs on this machine.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "storage/Keyed/HBEncryption.h"

namespace HBEncryption_bench {
namespace {

const Velmar::HBEncryptionInfo& Keys() {
  static const Velmar::HBEncryptionInfo* sInfo = [] {
    auto* info = new Velmar::HBEncryptionInfo;
    info->GenerateWithUserKeyAndType(u"bench password", Velmar::kHBEncryptionAES256,
                                     Velmar::kHBKeyDerivationPBKDF2);
    return info;
  }();
  return *sInfo;
}

void BM_PageRoundTrip(benchmark::State& state) {
  const Velmar::HBEncryptionInfo& info = Keys();
  std::vector<uint8_t> page(4096, 0x5A);
  uint32_t pageNumber = 1;
  for (auto _ : state) {
    if (Velmar::HBEncryptionHandler::EncryptPage(2, page.data(), 4096, pageNumber, info, nullptr).code != 0 ||
        Velmar::HBEncryptionHandler::DecryptPage(2, page.data(), 4096, pageNumber, info, nullptr).code != 0) {
      state.SkipWithError("page round trip failed");
      break;
    }
    benchmark::DoNotOptimize(page.data());
    ++pageNumber;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_PageRoundTrip)->Name("page_encrypt_decrypt/corvane");

void BM_PageRoundTripOpenSSL(benchmark::State& state) {
  const Velmar::HBEncryptionInfo& info = Keys();
  const uint8_t* key = info.KeyBytes(Velmar::HBEncryptionInfo::kEncryptionKey);
  const uint8_t* macKey = info.KeyBytes(Velmar::HBEncryptionInfo::kAuthenticationKey);
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC_CTX_set_params(mac, params);
  std::vector<uint8_t> page(4096, 0x5A);
  uint32_t pageNumber = 1;
  uint8_t out[32];
  size_t outLength = 0;
  int n = 0;
  for (auto _ : state) {
    uint8_t* iv = page.data() + 4064;
    std::memcpy(iv, &pageNumber, 4);
    RAND_bytes(iv + 4, 12);
    EVP_EncryptInit_ex2(enc, aes, key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_EncryptUpdate(enc, page.data(), &n, page.data(), 4064);
    EVP_MAC_init(mac, macKey, 32, nullptr);
    EVP_MAC_update(mac, page.data(), 4080);
    EVP_MAC_final(mac, out, &outLength, sizeof out);
    std::memcpy(page.data() + 4080, out, 16);

    EVP_MAC_init(mac, macKey, 32, nullptr);
    EVP_MAC_update(mac, page.data(), 4080);
    EVP_MAC_final(mac, out, &outLength, sizeof out);
    if (CRYPTO_memcmp(out, page.data() + 4080, 16) != 0) {
      state.SkipWithError("MAC mismatch");
      break;
    }
    EVP_DecryptInit_ex2(dec, aes, key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    EVP_DecryptUpdate(dec, page.data(), &n, page.data(), 4064);
    benchmark::DoNotOptimize(page.data());
    ++pageNumber;
  }
  EVP_MAC_CTX_free(mac);
  EVP_MAC_free(hmac);
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  EVP_CIPHER_free(aes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_PageRoundTripOpenSSL)->Name("page_encrypt_decrypt/peer:openssl");

}  // namespace
}  // namespace HBEncryption_bench
