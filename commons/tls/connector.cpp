#include "commons/tls/connector.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "commons/logger/log.hpp"

namespace commons::tls {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "commons::tls";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// What a failed handshake reports: the certificate check's reason when that is what failed.
std::string handshake_failure(Stream& stream, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "the TLS handshake timed out";
  long verify = SSL_get_verify_result(stream.native_handle());
  ERR_clear_error();
  if (verify != X509_V_OK) {
    return fmt::format("server certificate rejected: {}", X509_verify_cert_error_string(verify));
  }
  return "TLS handshake failed: " + ec.message();
}

}  // namespace

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || is_ip_literal(name)) return false;
  std::size_t label = 0;
  char prev = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
    }
    prev = c;
  }
  return label > 0 && prev != '-';
}

Result<HubServerCertVerifier> HubServerCertVerifier::create(std::string dns_name) {
  if (!is_dns_name(dns_name)) {
    return err(fmt::format("invalid hub certificate name \"{}\": not a DNS name", dns_name));
  }
  HubServerCertVerifier v;
  v.dns_name_ = std::move(dns_name);
  return v;
}

Status HubServerCertVerifier::apply(SSL* ssl) const {
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, dns_name_.c_str()) != 1) {
    return err("cannot set the expected server name: " + last_openssl_error("unknown error"));
  }
  return {};
}

std::string HubServerCertVerifier::debug_string() const {
  return fmt::format("HubServerCertVerifier {{ verifier: chain verifier over the trust anchor, dns_name: \"{}\" }}",
                     dns_name_);
}

Result<std::shared_ptr<const TlsConnector>> TlsConnector::create(TlsClientOptions options) {
  std::optional<HubServerCertVerifier> verifier;
  if (options.server_name) {
    auto v = HubServerCertVerifier::create(*options.server_name);
    if (!v) return err(std::move(v).error());
    verifier = std::move(*v);
  }

  ERR_clear_error();
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  SSL_CTX* raw = ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1) {
    return err("cannot select TLS 1.2 and 1.3: " + last_openssl_error("unknown error"));
  }
  SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set1_sigalgs_list(raw, std::string(kSignatureSchemes).c_str()) != 1) {
    return err("cannot set the signature schemes: " + last_openssl_error("unknown error"));
  }

  // With an anchor, the private trust store: the anchor and nothing else (no system roots are
  // ever loaded).
  if (options.anchor) {
    X509_STORE* store = SSL_CTX_get_cert_store(raw);
    if (X509_STORE_add_cert(store, options.anchor->cert()) != 1) {
      return err("cannot add the trust anchor: " + last_openssl_error("unknown error"));
    }
  } else if (options.trust_file) {
    if (SSL_CTX_load_verify_locations(raw, options.trust_file->c_str(), nullptr) != 1) {
      return err(fmt::format("cannot load the trusted roots of {}: {}", options.trust_file->string(),
                             last_openssl_error("unknown error")));
    }
  } else if (SSL_CTX_set_default_verify_paths(raw) != 1) {
    return err("cannot load the system's trusted roots: " + last_openssl_error("unknown error"));
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);

  if (options.identity) {
    if (SSL_CTX_use_certificate(raw, options.identity->cert()) != 1 ||
        SSL_CTX_use_PrivateKey(raw, options.identity->key()) != 1 || SSL_CTX_check_private_key(raw) != 1) {
      ERR_clear_error();
      return err("the client identity was refused by the TLS library");
    }
  }

  std::shared_ptr<TlsConnector> connector(new TlsConnector(std::move(ctx)));
  connector->verifier_ = std::move(verifier);
  connector->connect_timeout_ = options.connect_timeout;
  return std::shared_ptr<const TlsConnector>(std::move(connector));
}

asio::awaitable<Result<beast::tcp_stream>> connect_tcp(std::string host, std::uint16_t port,
                                                       std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  const std::string where = fmt::format("{}:{}", host, port);

  // Name resolution is not covered by the stream's timer: a timer of its own cancels it. The
  // timer's handler may run after this frame has moved on, so what it touches is shared.
  struct Resolution {
    explicit Resolution(const asio::any_io_executor& ex) : resolver(ex) {}
    tcp::resolver resolver;
    bool timed_out = false;
  };
  auto resolution = std::make_shared<Resolution>(ex);
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([resolution](const boost::system::error_code& ec) {
    if (!ec) {
      resolution->timed_out = true;
      resolution->resolver.cancel();
    }
  });
  auto [rec, endpoints] = co_await resolution->resolver.async_resolve(host, std::to_string(port), tuple_awaitable);
  timer.cancel();
  if (resolution->timed_out) co_return err(fmt::format("connecting to {} timed out", where));
  if (rec) co_return err(fmt::format("cannot resolve {}: {}", host, rec.message()));

  beast::tcp_stream tcp_layer(ex);
  tcp_layer.expires_at(deadline);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, tuple_awaitable);
  if (cec) {
    if (cec == beast::error::timeout) {
      co_return err(fmt::format("connecting to {} timed out", where));
    }
    co_return err(fmt::format("cannot connect to {}: {}", where, cec.message()));
  }
  // Requests go out whole: no small segment held back for the acknowledgement of the one before.
  boost::system::error_code ignored;
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
  co_return std::move(tcp_layer);
}

asio::awaitable<Result<std::unique_ptr<Stream>>> TlsConnector::connect(std::string host, std::uint16_t port) const {
  const auto deadline = std::chrono::steady_clock::now() + connect_timeout_;
  const std::string where = fmt::format("{}:{}", host, port);
  auto connected = co_await connect_tcp(host, port, deadline);
  if (!connected) co_return err(std::move(connected).error());

  auto stream = std::make_unique<Stream>(std::move(connected).value(), ctx_);
  SSL* ssl = stream->native_handle();
  if (verifier_) {
    if (auto applied = verifier_->apply(ssl); !applied) co_return err(std::move(applied).error());
  } else if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      co_return err("cannot set the expected server address: " + last_openssl_error("unknown"));
    }
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1) {
      co_return err("cannot set the expected server name: " + last_openssl_error("unknown"));
    }
  }
  // Server name indication carries host names only, never an address.
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    co_return err("cannot set the server name indication: " + last_openssl_error("unknown"));
  }

  beast::tcp_stream& tcp_layer = beast::get_lowest_layer(*stream);
  tcp_layer.expires_at(deadline);
  auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (hec) {
    std::string why = handshake_failure(*stream, hec);
    logger::debug(kTarget, "TLS connection to {} failed: {}", where, why);
    co_return err(fmt::format("{}: {}", where, why));
  }
  tcp_layer.expires_never();
  co_return std::move(stream);
}

void close_quietly(Stream& stream) {
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream).socket();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace commons::tls
