// The hub-name check against a loopback server that requires a client certificate.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commons/tls/connector.hpp"
#include "commons/tls/https_client.hpp"
#include "testing/tls_server.hpp"

namespace {

using commons::tls::HttpRequest;
using commons::tls::Method;
using halvane::testing::dev_trust;
using halvane::testing::make_response;
using halvane::testing::TlsServer;
using halvane::testing::TlsServerOptions;

TlsServerOptions server_with(const std::string& leaf) { return halvane::testing::dev_server_options(leaf); }

std::string url(const TlsServer& server, const std::string& host = "127.0.0.1") {
  return "https://" + host + ":" + std::to_string(server.port()) + "/v1/ping";
}

TEST(TlsConnection, HubIsReachedByAddressWhenItsSanNamesTheHubCertificateName) {
  TlsServer server(server_with("hub"));
  server.set_http_handler([](const auto&) { return make_response(200, "{}"); });
  auto client = commons::tls::create_hub_client(dev_trust(), commons::config::Installation{});
  ASSERT_TRUE(client.ok()) << client.error();

  auto reply = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200u);

  ASSERT_TRUE(server.wait_for_connections(1));
  const auto seen = server.connections().at(0);
  EXPECT_TRUE(seen.handshake_ok) << seen.handshake_error;
  EXPECT_EQ(seen.sni, std::nullopt);  // an address is never sent as server name
  ASSERT_TRUE(seen.peer_subject);
  EXPECT_EQ(*seen.peer_subject, "/O=Halvane Development/CN=Halvane Studio development client");
}

TEST(TlsConnection, HubCertificatesThatFailTheCheckAreRefused) {
  auto client = commons::tls::create_hub_client(dev_trust(), commons::config::Installation{});
  ASSERT_TRUE(client.ok()) << client.error();
  struct Case {
    const char* leaf;
    const char* why;
  };
  const Case cases[] = {
      {"other-ca-hub", "unable to get local issuer certificate"},  // another CA
      {"wrong-name", "hostname mismatch"},                         // another name
      {"cn-only", "hostname mismatch"},                            // the name in the CN only
  };
  for (const auto& c : cases) {
    TlsServer server(server_with(c.leaf));
    server.set_http_handler([](const auto&) { return make_response(200); });
    auto reply = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
    ASSERT_FALSE(reply.ok()) << c.leaf;
    EXPECT_NE(reply.error().find("server certificate rejected"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find(c.why), std::string::npos) << reply.error();
    EXPECT_TRUE(server.requests().empty()) << c.leaf;
  }
}

TEST(TlsConnection, TheDialledHostDoesNotCountForTheHubName) {
  // The loopback certificate names 127.0.0.1 and localhost, but not the hub certificate name.
  TlsServer server(server_with("loopback"));
  auto client = commons::tls::create_hub_client(dev_trust(), commons::config::Installation{});
  auto reply = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("hostname mismatch"), std::string::npos) << reply.error();
}

TEST(TlsConnection, OtherClientsCheckTheDialledHostAndSendItsNameOnly) {
  TlsServer server(server_with("loopback"));
  server.set_http_handler([](const auto&) { return make_response(204); });
  auto client = commons::tls::create_client(dev_trust());
  ASSERT_TRUE(client.ok()) << client.error();

  auto by_name = (*client)->send_blocking(HttpRequest(Method::get, url(server, "localhost")));
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  auto by_address = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
  ASSERT_TRUE(by_address.ok()) << by_address.error();
  ASSERT_TRUE(server.wait_for_connections(2));
  EXPECT_EQ(server.connections().at(0).sni, "localhost");
  EXPECT_EQ(server.connections().at(1).sni, std::nullopt);

  TlsServer hub(server_with("hub"));
  auto refused = (*client)->send_blocking(HttpRequest(Method::get, url(hub)));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("IP address mismatch"), std::string::npos) << refused.error();
}

TEST(TlsConnection, ServerRequiringAClientCertificateRefusesAClientWithout) {
  TlsServer server(server_with("hub"));
  commons::tls::TlsClientOptions tls{dev_trust().anchor, std::nullopt, std::string("hub.halvane.invalid")};
  auto client = commons::tls::HttpsClient::create(tls);
  ASSERT_TRUE(client.ok()) << client.error();
  auto reply = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
  EXPECT_FALSE(reply.ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  EXPECT_FALSE(server.connections().at(0).peer_subject);
}

TEST(TlsConnection, ServerOfferingOnlyTls11IsRefused) {
  auto options = server_with("hub");
  options.max_tls_version = TLS1_1_VERSION;
  TlsServer server(options);
  auto client = commons::tls::create_hub_client(dev_trust(), commons::config::Installation{});
  auto reply = (*client)->send_blocking(HttpRequest(Method::get, url(server)));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("TLS handshake failed"), std::string::npos) << reply.error();
  ASSERT_TRUE(server.wait_for_connections(1));
  EXPECT_FALSE(server.connections().at(0).handshake_ok);
}

TEST(TlsConnection, HandshakeHasADeadline) {
  // A peer that accepts the connection and never answers the handshake.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  commons::tls::TlsClientOptions tls{dev_trust().anchor, dev_trust().identity, std::string("hub.halvane.invalid"),
                                     std::chrono::milliseconds(300)};
  auto client = commons::tls::HttpsClient::create(tls);
  ASSERT_TRUE(client.ok());
  auto reply = (*client)->send_blocking(
      HttpRequest(Method::get, "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/"));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
}

}  // namespace
