#pragma once
// The TLS client configuration shared by every connection the studio makes to a hub, the cloud
// relay or the firmware server: the one trust anchor and no other root, the client identity
// presented when the server asks for one, TLS 1.2 or 1.3 with a fixed list of handshake
// signature schemes, and a deadline on connecting and on the handshake.
//
// Two name checks exist. A hub connection checks every server certificate against the hub
// certificate name, whatever host was dialled (hubs are dialled by IP address): the name must be
// a DNS entry of the certificate's subject alternative names; the subject CN never counts. Any
// other connection checks the dialled host. A check that fails ends the handshake; there is no
// way to continue anyway. No server name indication is sent when an IP address was dialled.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "commons/result.hpp"
#include "commons/tls/trust.hpp"

namespace commons::tls {

using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};

// The handshake signature schemes accepted, in order of preference (OpenSSL names).
inline constexpr std::string_view kSignatureSchemes =
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512:"
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ed25519";

// True for a DNS host name (letters, digits and hyphens in dot-separated labels of 1 to 63
// characters, 253 in all, not an IP address).
bool is_dns_name(std::string_view name);
// True for an IPv4 or IPv6 address literal (without brackets).
bool is_ip_literal(std::string_view host);

// Checks server certificates against one fixed DNS name, the hub certificate name, whatever host
// the connection was made to. The chain itself is checked by OpenSSL against the trust store.
class HubServerCertVerifier {
 public:
  // Fails when the name is not a valid DNS name.
  static Result<HubServerCertVerifier> create(std::string dns_name);
  const std::string& dns_name() const noexcept { return dns_name_; }
  // Installs the name check on one connection: SAN DNS entries only, no partial wildcards.
  Status apply(SSL* ssl) const;
  // "HubServerCertVerifier { verifier: .., dns_name: .. }"
  std::string debug_string() const;

 private:
  std::string dns_name_;
};

struct TlsClientOptions {
  // The one root every server certificate must chain to. None: the roots of `trust_file`, or
  // the system's trust store when that is not set either (script HTTP only; the hub, the relay
  // and the firmware server are always reached through the anchor).
  std::optional<TrustAnchor> anchor;
  // Presented when the server asks for a client certificate; none: no certificate is sent.
  std::optional<ClientIdentity> identity;
  // The fixed name every server certificate must carry (the hub certificate name); none: the
  // certificate must be valid for the dialled host.
  std::optional<std::string> server_name;
  // Covers name resolution, the TCP connect and the TLS handshake together.
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // A PEM file of trusted roots, used when there is no anchor.
  std::optional<std::filesystem::path> trust_file = std::nullopt;
};

// Resolves the host and connects to one of its addresses, both before the deadline.
boost::asio::awaitable<Result<boost::beast::tcp_stream>> connect_tcp(std::string host, std::uint16_t port,
                                                                     std::chrono::steady_clock::time_point deadline);

// An immutable, shareable TLS client configuration. Safe to use from any thread.
class TlsConnector {
 public:
  static Result<std::shared_ptr<const TlsConnector>> create(TlsClientOptions options);

  // Resolves, connects and completes the handshake within the connect timeout. The stream has
  // no deadline set when it is returned.
  boost::asio::awaitable<Result<std::unique_ptr<Stream>>> connect(std::string host, std::uint16_t port) const;

  std::chrono::milliseconds connect_timeout() const noexcept { return connect_timeout_; }
  const std::optional<HubServerCertVerifier>& verifier() const noexcept { return verifier_; }

 private:
  explicit TlsConnector(boost::asio::ssl::context ctx) : ctx_(std::move(ctx)) {}

  mutable boost::asio::ssl::context ctx_;
  std::optional<HubServerCertVerifier> verifier_;
  std::chrono::milliseconds connect_timeout_{kDefaultConnectTimeout};
};

// Shuts the connection's socket down and closes it, ignoring any error.
void close_quietly(Stream& stream);

}  // namespace commons::tls
