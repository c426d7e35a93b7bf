#pragma once
// The hub double of every hub-facing test: a TLS server on 127.0.0.1 (an ephemeral port) with the
// development PKI of testing/pki/, requiring the development client certificate (mutual TLS),
// answering REST calls from one route table and the WebSocket "/v1/ws" from a script. It runs on
// its own thread, in-process for unit tests and as `build/bin/fake-hub` for end-to-end runs.
//
//   FakeHub hub;                                           // presents hub.pem, wants client.pem
//   auto tokens = hub.tokens().issue("alice");             // a valid access/refresh pair
//   hub.route("PATCH", "/v1/modules/*", {204});            // "*" stands for one path segment
//   hub.route("GET", "/v1/modes", {{200, R"([{"i":1,"n":"Home"}])"}});
//   hub.route("GET", "/v1/modes", [](const LoggedRequest& r) { return Reply{200, "[]"}; });
//   ... run the code under test against hub.base_url() ...
//   auto log = hub.requests();                             // what the hub received, in order
//
// Routes. A route is a method and a path pattern (the request target's path as received, still
// percent-encoded; "*" matches one segment) with a reply or a list of replies (given in turn, the
// last one repeating), or a function computing the reply. A later route for the same method and
// pattern replaces the earlier. Unless a route says `open`, a request must carry a bearer access
// token that the token issuer gave out and has not expired; otherwise the hub answers 401 with a
// problem record, as a real hub does. Requests that match no route get 404 with a problem record.
// Built in: POST "/v1/auth" (sign-in of a user added with add_user), GET "/v1/auth/refresh"
// (a refresh token is good once: it rotates, and an old one is refused with 401), the
// operation modes, schedules and time zones of lists() (testing/fake_hub_lists.hpp), and the
// logic configuration with its deployment transactions of logic() (testing/fake_hub_logic.hpp).
//
// WebSocket. Each upgrade of "/v1/ws" takes the next WsSession of the script (the last repeats;
// none set: accept and stay quiet). A session either refuses the upgrade with a status, or
// accepts it (after the bearer check) and plays its steps: text or binary frames, pings, a pause,
// a close, a drop of the TCP connection, or silence for good. Afterwards it stays open until the
// client goes. The upgrade request is logged like any request.
//
// Later issues add their endpoints as routes (in the test, or in fake_hub_routes.cpp when every
// run of the executable needs them); never a second hub double.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/tls/connector.hpp"
#include "commons/tls/https_client.hpp"
#include "testing/fake_hub_firmware.hpp"
#include "testing/fake_hub_iam.hpp"
#include "testing/fake_hub_lists.hpp"
#include "testing/fake_hub_logic.hpp"
#include "testing/fake_hub_modules.hpp"
#include "testing/tls_server.hpp"

namespace halvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  Reply(unsigned s = 200, std::string b = {}, HeaderList h = {}, std::chrono::milliseconds d = {})
      : status(s), body(std::move(b)), headers(std::move(h)), delay(d) {}
  unsigned status = 200;
  std::string body;  // sent with content-type application/json when not empty
  HeaderList headers;
  std::chrono::milliseconds delay{0};  // waited before the reply is sent
  // Set: the head and only this many bytes of the body are sent, then nothing more while the
  // connection lasts (a server that stalls in the middle of a reply).
  std::optional<std::size_t> stall_after;
  // Set: no reply; the connection is closed as soon as the request has been read.
  bool cut = false;
};

// How the hub keeps connections between replies (by default as long as the client keeps them).
struct Keeping {
  // Every reply ends its connection; with `announce` the reply says "Connection: close" first.
  bool close_after_reply = false;
  bool announce = true;
  // Set: a connection without a new request for this long is closed by the hub.
  std::optional<std::chrono::milliseconds> idle_close;
};

struct LoggedRequest {
  std::string method;  // "GET", "PATCH", ...
  std::string target;  // path and query as received
  HeaderList headers;  // in the order received
  std::string body;
  std::optional<std::string> client_subject;  // the client certificate's one-line subject
  std::size_t connection = 0;                 // the TLS connection it came on, numbered from 1

  // The first header of that name (compared without case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

using ReplyFunction = std::function<Reply(const LoggedRequest&)>;

// JWT-shaped tokens: base64url header, base64url claims {"iss","sub","iat","exp","user","allow"},
// a base64url signature part that makes every token unique. Nothing checks a signature.
class TokenIssuer {
 public:
  struct Pair {
    std::string access_token;
    std::string refresh_token;
  };
  explicit TokenIssuer(std::string hub_id) : hub_id_(std::move(hub_id)) {}

  const std::string& hub_id() const noexcept { return hub_id_; }
  // A new pair for the user; its access token is valid until expire_access_tokens().
  Pair issue(const std::string& user, std::vector<std::string> allow = {"admin"});
  // A token in the form of an access token (its claims name the hub and the user) that the hub
  // takes once as a refresh token: what a user pastes to connect through the cloud relay.
  std::string issue_cloud(const std::string& user, std::vector<std::string> allow = {"admin"});
  // Any access token of the hub: valid or not, and the claims it would carry.
  std::string make_access_token(const std::string& user, std::vector<std::string> allow = {"admin"});
  bool access_valid(std::string_view token) const;
  // The next pair for a refresh token that is current; none for an unknown or spent one.
  std::optional<Pair> rotate(std::string_view refresh_token);
  // Every access token issued so far is refused from now on (as after their expiry).
  void expire_access_tokens();
  // How many refreshes were answered with a new pair.
  std::size_t rotations() const;

 private:
  std::string token(const std::string& user, const std::vector<std::string>& allow);
  mutable std::mutex mutex_;
  std::string hub_id_;
  std::uint64_t serial_ = 0;
  std::size_t rotations_ = 0;
  std::set<std::string, std::less<>> valid_access_;
  // Current refresh token to the user and rights it renews.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>, std::less<>> refresh_;
};

struct WsStep {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Pause, Close, Drop, Silence, Modules, WaitFile };
  Kind kind = Kind::Text;
  std::string data;
  std::chrono::milliseconds duration{0};

  static WsStep text(std::string frame) { return {Kind::Text, std::move(frame), {}}; }
  static WsStep binary(std::string frame) { return {Kind::Binary, std::move(frame), {}}; }
  static WsStep ping() { return {Kind::Ping, {}, {}}; }
  static WsStep pause(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
  // A closing handshake started by the hub.
  static WsStep close() { return {Kind::Close, {}, {}}; }
  // The TCP connection cut without a close frame.
  static WsStep drop() { return {Kind::Drop, {}, {}}; }
  // Nothing more is sent, ever; the connection stays open.
  static WsStep silence() { return {Kind::Silence, {}, {}}; }
  // The full message of each of the hub's modules, then that of every module changed by a
  // request, as it changes; the connection stays open.
  static WsStep modules() { return {Kind::Modules, {}, {}}; }
  // Only pings (every two seconds) until the file at `path` exists: a test's go-ahead for the
  // next steps.
  static WsStep wait_file(std::string path) { return {Kind::WaitFile, std::move(path), {}}; }
};

struct WsSession {
  // Non-zero: the upgrade is answered with this status and a problem record.
  unsigned refuse = 0;
  std::vector<WsStep> steps = {};
};

struct FakeHubOptions {
  // The certificate presented: testing/pki/<leaf>.pem ("hub" is valid for the hub certificate
  // name; "other-ca-hub", "wrong-name", "cn-only" are not).
  std::string leaf = "hub";
  bool require_client_cert = true;
  std::string hub_id = "hub-1";
  // Fixed port (0: ephemeral).
  std::uint16_t port = 0;
  // Called for every logged request, on the hub's thread (the executable writes its log file).
  std::function<void(const LoggedRequest&)> on_request = {};
};

class FakeHub {
 public:
  explicit FakeHub(FakeHubOptions options = {});
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::uint16_t port() const noexcept { return server_->port(); }
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // "wss://127.0.0.1:<port>/v1/ws"
  std::string ws_url() const;
  TlsServer& server() noexcept { return *server_; }

  void route(std::string method, std::string pattern, Reply reply, bool open = false);
  void route(std::string method, std::string pattern, std::vector<Reply> replies, bool open = false);
  void route(std::string method, std::string pattern, ReplyFunction fn, bool open = false);
  // A delay before every reply to that method and pattern (built-in routes too).
  void delay(std::string method, std::string pattern, std::chrono::milliseconds d);
  // A user that POST "/v1/auth" signs in; the name is matched without case, and the tokens name
  // the user as added.
  void add_user(std::string name, std::string password, std::vector<std::string> allow = {"admin"});

  // How connections are kept from now on (connections already open included).
  void keeping(Keeping rules);

  void ws_script(std::vector<WsSession> sessions);
  // Frames the studio sent over the WebSocket (text and binary payloads).
  std::vector<std::string> ws_received() const;
  // WebSocket connections accepted so far, and those that ended since.
  std::size_t ws_accepted() const;
  std::size_t ws_ended() const;

  TokenIssuer& tokens() noexcept;
  // The operation modes, schedules and time zones the hub serves.
  FakeHubLists& lists() noexcept { return *lists_; }
  // The modules the hub serves and announces.
  FakeHubModules& modules() noexcept { return *modules_; }
  // The logic configuration and deployment transactions the hub keeps.
  FakeHubLogic& logic() noexcept { return *logic_; }
  // The users, groups, roles, labels and generated tokens the IAM routes serve.
  FakeHubIam& iam() noexcept { return *iam_; }
  // The firmware image uploaded, flashed, and the reboots (testing/fake_hub_firmware.hpp).
  FakeHubFirmware& firmware() noexcept { return *firmware_; }

  std::vector<LoggedRequest> requests() const;
  // The logged requests with that method and path.
  std::vector<LoggedRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests were logged.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_ws_ended(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_log();
  // The TLS connections that brought the logged requests (WebSocket upgrades left out).
  std::size_t rest_connections() const;
  // Waits until at least `count` connections that served requests have ended.
  bool wait_for_connections_ended(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A problem record as the hub writes it.
  static std::string problem_body(unsigned status, unsigned instance = 9, std::string_view detail = {});

  struct Route;
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeHubLists> lists_ = std::make_unique<FakeHubLists>();
  std::shared_ptr<FakeHubModules> modules_ = std::make_shared<FakeHubModules>();
  std::unique_ptr<FakeHubLogic> logic_ = std::make_unique<FakeHubLogic>();
  std::unique_ptr<FakeHubIam> iam_ = std::make_unique<FakeHubIam>();
  std::unique_ptr<FakeHubFirmware> firmware_ = std::make_unique<FakeHubFirmware>();
  std::unique_ptr<TlsServer> server_;
};

// The studio's hub client built from the development trust material (dev_trust), as start-up
// builds it (other options: the same client with those).
std::shared_ptr<const commons::tls::HttpsClient> dev_hub_client(
    commons::tls::HttpsOptions options = commons::tls::hub_client_options(),
    std::chrono::milliseconds connect_timeout = commons::tls::kDefaultConnectTimeout);

}  // namespace halvane::testing
