// crypto::rs256_sign: the RS256 signature (RSASSA-PKCS1-v1_5 with SHA-256) of a text, made with
// an RSA private key given as an unencrypted PKCS#8 PEM block, in Base64url without padding.
// A key is read and fully checked once: the checked keys of the last 64 key texts are kept by
// the SHA-256 of the text (never the text itself). Keys over 4096 bits are refused, since the
// work of one call grows with the cube of the key's size. The run is charged for the work: the
// key's check when it is new, the signature on every call. Nothing of a key, of the text or of
// the signature is logged.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/base64.hpp"
#include "commons/hlvm/ext.hpp"
#include "halang/core/limits.hpp"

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
  if (!key) {
    ERR_clear_error();
    return err("the RSA private key is not valid");
  }
  return key;
}

// The full check of a key's numbers (the primality of its factors among them): by far the
// dearest part of a call, done once per key.
Result<void> check_key(const Key& key) {
  KeyCtx check(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) {
    ERR_clear_error();
    return err("the RSA private key is not valid");
  }
  return {};
}

// What a run is charged, in instructions, for a key's check and for one signature, by the key's
// size: about one instruction per 8 ns of the work on this kind of machine.
struct Work {
  std::uint64_t check;
  std::uint64_t sign;
};
Work work_of(int bits) {
  if (bits <= 1024) return {1'000'000, 10'000};
  if (bits <= 2048) return {7'000'000, 50'000};
  if (bits <= 3072) return {20'000'000, 160'000};
  return {40'000'000, 350'000};
}

bool charge(std::uint64_t instructions) { return halang::core::charge_work(0, instructions); }

using Digest = std::array<unsigned char, 32>;

// The checked keys of the key texts used last, newest first.
class KeyCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  std::shared_ptr<EVP_PKEY> find(const Digest& digest) {
    std::lock_guard lock(mutex_);
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->first == digest) {
        keys_.splice(keys_.begin(), keys_, it);
        return keys_.front().second;
      }
    }
    return nullptr;
  }
  void add(const Digest& digest, std::shared_ptr<EVP_PKEY> key) {
    std::lock_guard lock(mutex_);
    keys_.emplace_front(digest, std::move(key));
    if (keys_.size() > kCapacity) keys_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<Digest, std::shared_ptr<EVP_PKEY>>> keys_;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

constexpr std::string_view kBudgetSpent = "the run's instruction budget is spent";

// The checked key of a key text: from the cache, else read, sized, charged, checked and kept.
Result<std::shared_ptr<EVP_PKEY>> checked_key(std::string_view pem) {
  Digest digest{};
  unsigned int size = 0;
  if (!charge(pem.size() / 64 + 1) ||
      EVP_Digest(pem.data(), pem.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return err(std::string(kBudgetSpent));
  }
  if (auto known = key_cache().find(digest)) return known;
  auto key = read_key(pem);
  if (!key) return err(std::move(key).error());
  const int bits = EVP_PKEY_get_bits(key->get());
  if (bits > kMaxKeyBits) {
    return err(
        fmt::format("the RSA key has {} bits; at most {} are taken, to bound the work of one call", bits, kMaxKeyBits));
  }
  if (!charge(work_of(bits).check)) return err(std::string(kBudgetSpent));
  if (auto valid = check_key(*key); !valid) return err(std::move(valid).error());
  std::shared_ptr<EVP_PKEY> shared(key->release(), EVP_PKEY_free);
  key_cache().add(digest, shared);
  return shared;
}

}  // namespace

Result<std::string> rs256_sign(std::string_view data, std::string_view private_key_pem) {
  auto key = checked_key(private_key_pem);
  if (!key) return err(std::move(key).error());
  if (!charge(work_of(EVP_PKEY_get_bits(key->get())).sign + data.size() / 64)) return err(std::string(kBudgetSpent));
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
    if (!signature && signature.error() == kBudgetSpent) return halang::core::status::kBudget;
    if (!signature) return fail("crypto_rs256_sign: " + signature.error());
    halang::value::ValueRef(ret).set_string(*signature);
    return halang::core::status::kOk;
  });
}

}  // namespace commons::hlvm::ext::crypto
