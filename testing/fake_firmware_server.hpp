#pragma once
// The firmware server double of every firmware test: a TLS server on 127.0.0.1 (an ephemeral
// port) presenting testing/pki/loopback.pem (valid for 127.0.0.1) and requiring the development
// client certificate (mutual TLS). It serves the catalogue of each group and the download of the
// files it was given, and logs every request with the client certificate's subject.
//
//   FakeFirmwareServer server;
//   server.catalogue("beta", {Reply{200, R"([{"filename":"relay.bin",...}])"}});  // GET /api/v1/info/beta
//   server.add_file("beta", "relay.bin", bytes);     // POST /api/v1/firmware {"fw":"relay.bin","g":"beta"}
//   server.download({Reply{500}});                   // every download answered so instead
//   ... server.url() ... server.requests() ...
//
// Catalogue: the replies of a group are given in turn, the last one repeating; a group without
// any answers 204. Download: a body {"fw": name, "g": group} answers 200 {"data": the file in
// standard Base64 without padding} for a file that was added, else 204; a body that does not
// read answers 400. Replies set with download() take the place of that. A reply with a delay is
// sent after it (stalled(): not within the test). Anything else answers 404.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_hub.hpp"
#include "testing/tls_server.hpp"

namespace halvane::testing {

class FakeFirmwareServer {
 public:
  // `on_request` is called for every logged request, on the server's thread; `port` 0 is a
  // free one.
  explicit FakeFirmwareServer(bool require_client_cert = true,
                              std::function<void(const LoggedRequest&)> on_request = {}, std::uint16_t port = 0);
  ~FakeFirmwareServer();
  FakeFirmwareServer(const FakeFirmwareServer&) = delete;
  FakeFirmwareServer& operator=(const FakeFirmwareServer&) = delete;

  std::uint16_t port() const noexcept { return server_->port(); }
  // "https://127.0.0.1:<port>"
  std::string url() const;

  void catalogue(const std::string& group, std::vector<Reply> replies);
  void add_file(const std::string& group, const std::string& name, std::string bytes);
  void download(std::vector<Reply> replies);
  // A reply that never comes while a test runs.
  static Reply stalled() { return Reply{200, {}, {}, std::chrono::hours(1)}; }

  std::vector<LoggedRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace halvane::testing
