#pragma once
// The trust material of the studio's TLS clients: the one trust anchor (a CA certificate) and the
// client identity (an EC private key and its certificate) presented for mutual TLS.
// An identity holds a private key: it has no text form, and no error text ever quotes its PEM.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "commons/config/installation.hpp"
#include "commons/result.hpp"

namespace commons::tls {

class TrustAnchor {
 public:
  // A DER certificate; the error says why it does not parse.
  static Result<TrustAnchor> from_der(std::span<const unsigned char> der);
  X509* cert() const noexcept { return cert_.get(); }

 private:
  std::shared_ptr<X509> cert_;
};

class ClientIdentity {
 public:
  // One PEM text holding the private key block and the certificate block. Encrypted keys are
  // refused (there is nobody to ask for a pass phrase), and so is a key that does not belong
  // to the certificate.
  static Result<ClientIdentity> from_pem(std::string_view pem);
  // The identity text of the two separate blocks: the key block, exactly one line feed, the
  // certificate block.
  static std::string join_blocks(std::string_view key_block, std::string_view cert_block);

  X509* cert() const noexcept { return cert_.get(); }
  EVP_PKEY* key() const noexcept { return key_.get(); }

 private:
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// What one client needs of the trust material.
struct TrustMaterial {
  TrustAnchor anchor;
  ClientIdentity identity;
};

// The trust anchor of the installation: the DER file named by trustAnchor, else the built-in CA.
Result<TrustAnchor> load_trust_anchor(const config::Installation& installation);
// The client identity of the installation: the clientKey and clientCert files, joined. A missing
// setting or file is an error.
Result<ClientIdentity> load_client_identity(const config::Installation& installation);

// The most recent OpenSSL error of this thread as text (the queue is emptied), or `fallback`.
std::string last_openssl_error(std::string_view fallback);

}  // namespace commons::tls
