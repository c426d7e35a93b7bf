// crypto::rs256_sign: the RS256 signature (RSASSA-PKCS1-v1_5 with SHA-256) of a text, made with
// an RSA private key given as an unencrypted PKCS#8 PEM block, in Base64url without padding.
// The key is read anew for every call and never kept; nothing of it, of the text or of the
// signature is logged.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commons/base64.hpp"
#include "commons/hlvm/ext.hpp"

namespace commons::hlvm::ext::crypto {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::crypto";

Status fail(std::string_view message) { return refuse(kTarget, message); }

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The PEM block's parts as OpenSSL hands them out; the DER body is wiped before it is freed.
struct PemBlock {
  char* label = nullptr;
  char* headers = nullptr;
  unsigned char* der = nullptr;
  long size = 0;
  ~PemBlock() {
    OPENSSL_free(label);
    OPENSSL_free(headers);
    if (der != nullptr) OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  }
};

Result<Key> read_key(std::string_view pem) {
  ERR_clear_error();
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return err("out of memory");
  PemBlock block;
  if (PEM_read_bio(bio.get(), &block.label, &block.headers, &block.der, &block.size) != 1) {
    ERR_clear_error();
    return err("no PEM block found");
  }
  if (std::strcmp(block.label, "PRIVATE KEY") != 0 || (block.headers != nullptr && block.headers[0] != '\0')) {
    return err("the PEM block is not an unencrypted PKCS#8 private key");
  }
  const unsigned char* p = block.der;
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.size));
  if (!info || p != block.der + block.size) {
    ERR_clear_error();
    return err("the PEM block does not hold a PKCS#8 private key");
  }
  const ASN1_OBJECT* algorithm = nullptr;
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1 ||
      OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
    ERR_clear_error();
    return err("the private key is not an RSA key");
  }
  Key key(EVP_PKCS82PKEY(info.get()));
  KeyCtx check(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!key || !check || EVP_PKEY_check(check.get()) != 1) {
    ERR_clear_error();
    return err("the RSA private key is not valid");
  }
  return key;
}

}  // namespace

Result<std::string> rs256_sign(std::string_view data, std::string_view private_key_pem) {
  auto key = read_key(private_key_pem);
  if (!key) return err(std::move(key).error());
  MdCtx md(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ERR_clear_error();
    return err("signing failed");
  }
  std::vector<std::uint8_t> signature(size);
  if (EVP_DigestSign(md.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    ERR_clear_error();
    return err("signing failed");
  }
  signature.resize(size);
  return base64::encode_url_nopad(signature);
}

Status crypto_rs256_sign(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void*) noexcept {
  return guarded(kTarget, "crypto_rs256_sign", [&]() -> Status {
    if (argc < 2 || args == nullptr) return fail("crypto_rs256_sign: two arguments required (data, private_key_pem)");
    if (ret == nullptr) return fail("crypto_rs256_sign: ret_val is required");
    auto data = halang::value::arg(argc, args, 0).as_string();
    if (!data) return fail("crypto_rs256_sign: first argument must be a string");
    auto pem = halang::value::arg(argc, args, 1).as_string();
    if (!pem) return fail("crypto_rs256_sign: second argument must be a string (PEM)");
    auto signature = rs256_sign(*data, *pem);
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!signature) return fail("crypto_rs256_sign: " + signature.error());
    halang::value::ValueRef(ret).set_string(*signature);
    return halang::core::status::kOk;
  });
}

}  // namespace commons::hlvm::ext::crypto
