// crypto::rs256_sign of block scripts with an ordinary 2048-bit key: a call with a key used before
// (checked once, then kept) and a call with a key text not seen before (read and fully checked),
// beside the floor: the same signature made with the key already read, by the TLS library alone.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "commons/hlvm/ext.hpp"

namespace {

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

EVP_PKEY* key() {
  static EVP_PKEY* k = EVP_RSA_gen(2048);
  return k;
}

const std::string kData = R"({"alg":"RS256","typ":"JWT"}.{"iss":"block","iat":1700000000})";

void BM_Rs256Sign_KnownKey(benchmark::State& state) {
  const std::string pem = pem_of(key());
  if (!commons::hlvm::ext::crypto::rs256_sign(kData, pem)) state.SkipWithError("no signature");
  for (auto _ : state) benchmark::DoNotOptimize(commons::hlvm::ext::crypto::rs256_sign(kData, pem));
}
BENCHMARK(BM_Rs256Sign_KnownKey)->Unit(benchmark::kMicrosecond);

// A text after the block makes the key text new each time: read and checked anew.
void BM_Rs256Sign_NewKeyText(benchmark::State& state) {
  const std::string pem = pem_of(key());
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(commons::hlvm::ext::crypto::rs256_sign(kData, pem + "\n# " + std::to_string(++n)));
  }
}
BENCHMARK(BM_Rs256Sign_NewKeyText)->Unit(benchmark::kMillisecond);

// The floor: the signature alone, with the key in hand.
void BM_SignatureAlone(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key());
    EVP_DigestSign(md.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(kData.data()), kData.size());
    std::string out(size, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(kData.data()), kData.size());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SignatureAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
