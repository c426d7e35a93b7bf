/*
 * Loads the TLS trust anchor and the client identity and turns them into OpenSSL objects owned by
 * shared pointers. The load functions take paths from the installation and read the files;
 * from_der and from_pem do the parsing and can be used on bytes from elsewhere. OpenSSL keeps its
 * errors in a queue per thread, so the parsers clear it to keep old entries out of later messages.
 */
#include "commons/tls/trust.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/files.hpp"
#include "commons/tls/ca_root.hpp"

namespace commons::tls {

namespace {

// Lets from_pem return early at any point without releasing its BIOs by hand.
struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Never prompt for a pass phrase: an encrypted key simply does not read.
int no_passphrase(char*, int, int, void*) { return -1; }

// The error_code overloads do not throw; a path that cannot be examined, such as one below an
// unreadable directory, is therefore reported as not existing. The word in `what` opens the
// message, as in "client key file ... does not exist".
Result<std::string> read_file(const std::filesystem::path& path, std::string_view what) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return err(fmt::format("{} file {} does not exist", what, path.string()));
  }
  if (std::filesystem::is_directory(path, ec)) {
    return err(fmt::format("{} file {} is a directory", what, path.string()));
  }
  auto data = base::files::read_file(path);
  if (!data) return err(fmt::format("{} file {} cannot be read", what, path.string()));
  return std::move(data.value());
}

}  // namespace

// Takes the newest queued error, then empties the queue, so a second call without a new failure
// yields the fallback. Codes without a reason string are shown in hex.
std::string last_openssl_error(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason ? reason : fmt::format("OpenSSL error {:#x}", code);
  } else {
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

Result<TrustAnchor> TrustAnchor::from_der(std::span<const unsigned char> der) {
  if (der.empty()) return err("the certificate is empty");
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    return err("not a DER certificate: " + last_openssl_error("parse error"));
  }
  std::shared_ptr<X509> owned(cert, X509_free);
  // d2i_X509 moves p past what it consumed. For a 900-byte certificate in a 903-byte buffer p
  // stops at 900, short of the end, and the input is refused.
  if (p != der.data() + der.size()) return err("not a DER certificate: trailing bytes");
  ERR_clear_error();
  TrustAnchor anchor;
  anchor.cert_ = std::move(owned);
  return anchor;
}

// The newline keeps the key's END line apart from the certificate's BEGIN line when the key file
// lacks a final one. Reserving the exact size avoids a reallocation that would leave a stray copy
// of the key in memory.
std::string ClientIdentity::join_blocks(std::string_view key_block, std::string_view cert_block) {
  std::string text;
  text.reserve(key_block.size() + 1 + cert_block.size());
  text.append(key_block);
  text.push_back('\n');
  text.append(cert_block);
  return text;
}

// Two BIOs read the same text from its start, so key and certificate may come in either order.
// They read pem in place, without a copy, so it must stay valid during the call. Only the first
// certificate block is used.
Result<ClientIdentity> ClientIdentity::from_pem(std::string_view pem) {
  ERR_clear_error();
  BioPtr key_bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  BioPtr cert_bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!key_bio || !cert_bio) return err("out of memory");

  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr);
  if (key == nullptr) {
    ERR_clear_error();
    return err("no readable private key block (an encrypted key cannot be used)");
  }
  std::shared_ptr<EVP_PKEY> owned_key(key, EVP_PKEY_free);

  X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, no_passphrase, nullptr);
  if (cert == nullptr) {
    ERR_clear_error();
    return err("no readable certificate block");
  }
  std::shared_ptr<X509> owned_cert(cert, X509_free);

  // Compares the public key in the certificate with the private key, so a mismatched pair fails
  // here at load time and not in a handshake.
  if (X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    return err("the private key does not belong to the certificate");
  }
  ClientIdentity id;
  id.cert_ = std::move(owned_cert);
  id.key_ = std::move(owned_key);
  return id;
}

Result<TrustAnchor> load_trust_anchor(const config::Installation& installation) {
  // Without a configured path the built-in root is used. A configured file that fails is an error;
  // there is no fallback to the built-in one.
  if (!installation.trust_anchor) return TrustAnchor::from_der(ca_root());
  auto der = read_file(*installation.trust_anchor, "trust anchor");
  if (!der) return err(std::move(der).error());
  auto bytes = std::span(reinterpret_cast<const unsigned char*>(der->data()), der->size());
  auto anchor = TrustAnchor::from_der(bytes);
  if (!anchor) {
    return err(fmt::format("trust anchor {}: {}", installation.trust_anchor->string(), anchor.error()));
  }
  return anchor;
}

Result<ClientIdentity> load_client_identity(const config::Installation& installation) {
  if (!installation.client_key) return err("no client key configured (clientKey)");
  if (!installation.client_cert) return err("no client certificate configured (clientCert)");
  auto key = read_file(*installation.client_key, "client key");
  if (!key) return err(std::move(key).error());
  auto cert = read_file(*installation.client_cert, "client certificate");
  if (!cert) return err(std::move(cert).error());
  std::string text = ClientIdentity::join_blocks(*key, *cert);
  auto identity = ClientIdentity::from_pem(text);
  // Both buffers hold the private key and are wiped before the result is examined, so a failed
  // parse wipes them too. OPENSSL_cleanse is used because a plain memset before destruction may be
  // optimised away.
  OPENSSL_cleanse(text.data(), text.size());
  OPENSSL_cleanse(key->data(), key->size());
  if (!identity) {
    return err(fmt::format("client identity ({}, {}): {}", installation.client_key->string(),
                           installation.client_cert->string(), identity.error()));
  }
  return identity;
}

}  // namespace commons::tls
