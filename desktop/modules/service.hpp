#pragma once
// The live hub connection: one WebSocket to the hub's "/v1/ws" (or the cloud relay's) over the
// hub TLS configuration, held by one task per connection. The task makes the first attempt
// (renewing the tokens when there is no access token or the hub refuses the one it has), reports
// its outcome once, then reads what the hub pushes until the connection ends:
//
// - module records and their register, configuration and register-name changes go into the
//   module repository, each stored change shown to the window as "device" (posted, never waited
//   for, while the map's write lock is held so events leave in the order of the changes);
// - hub events go to the events channel;
// - a stream failure, the end of the stream, or a silence longer than the limit (no module
//   record, register or configuration update or non-text frame, pings included) is reported once
//   as "disconnected"; a stop message or a newer connection ends the task without an event.
//
// The task never reconnects by itself, and nothing of it runs once it has ended. It sends nothing
// to the hub after the upgrade; the WebSocket client answers pings and the close handshake.
// One connection's work (its reader and its loop) runs on one strand, in arrival order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/json/shape.hpp"
#include "commons/modules/module.hpp"
#include "commons/result.hpp"
#include "commons/runtime/channel.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tokens.hpp"
#include "desktop/dispatch/event.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/modules/state.hpp"

namespace hlvn::modules::service {

// A stored module after each change, and the end of the connection (its payload is null).
inline constexpr dispatch::Event kDeviceEvent = dispatch::event<commons::modules::model::Module>("device");
inline constexpr dispatch::Event kDisconnectedEvent{"disconnected", &commons::json::shape::null};

using commons::hhub::problem::Error;

// What the first attempt reports: nothing, or why it failed.
using ConnectOutcome = commons::Result<void, Error>;
using ConnectResultSender = commons::runtime::OneshotSender<ConnectOutcome>;
// Pushes an event with its JSON payload to the window; must not wait.
using Emit = std::function<void(std::string event, std::string json_payload)>;
// The same for an event of which the window needs only the newest payload per key.
using EmitLatest = std::function<void(std::string event, std::string key, std::string json_payload)>;

inline constexpr std::chrono::milliseconds kSilenceLimit{20'000};
inline constexpr std::size_t kMessageLimit = 16u * 1024 * 1024;

struct LiveOptions {
  // The period of the silence check and the longest silence allowed; a silence is noticed
  // between one and two limits after the last sign of life.
  std::chrono::milliseconds silence_limit = kSilenceLimit;
  // A larger message fails the read, like any read error.
  std::size_t message_limit = kMessageLimit;
};

struct LiveInputs {
  std::string ws_url;       // "wss://<address>:<port>/v1/ws", or the relay's
  std::string refresh_url;  // the REST base with the path "v1/auth/refresh"
  events::descriptor::EventsSender events;
  Emit emit;
  std::shared_ptr<const commons::tls::HttpsClient> client;  // its TLS configuration serves the socket too
  commons::tls::TokenData token_data;
  ConnectResultSender result;
  // Set: "device" goes through it, keyed by the module id, so that a hub flooding the connection
  // leaves the window at most one waiting "device" per module. None: each goes through `emit`.
  EmitLatest emit_latest = {};
};

// What the message loop does with one text frame of connection `connection`: reads it through
// the wire records; stores a module record or change in the repository (while the connection is
// the current one) and shows the stored module as "device"; sends a hub event on to the events
// channel. A frame that does not read, or names a module that was never announced, is logged and
// skipped. Answers whether the frame counts as a sign of life (a module record, a register or a
// configuration update).
class FrameHandler {
 public:
  FrameHandler(state::ModuleRepository& repository, std::uint64_t connection, events::descriptor::EventsSender events,
               Emit emit, EmitLatest emit_latest = {})
      : repository_(repository),
        connection_(connection),
        events_(std::move(events)),
        emit_(std::move(emit)),
        emit_latest_(std::move(emit_latest)) {}

  bool text(std::string_view frame);

 private:
  template <class Change>
  void change(Change&& apply);

  state::ModuleRepository& repository_;
  std::uint64_t connection_;
  events::descriptor::EventsSender events_;
  Emit emit_;
  EmitLatest emit_latest_;
  // Kept from frame to frame: the message read last (its lists keep their storage), the reading
  // error, and the size of the largest "device" payload written, which the next one reserves.
  commons::modules::model::WsMessage message_;
  std::string error_;
  std::size_t payload_size_ = 512;
};

// Installs a new disconnect channel (closing the previous connection's), hands the module map to
// the new connection (emptying it when it held another hub's modules) and spawns the connection
// task on a strand of its own. Fails only without a runtime.
commons::Status start(state::ModuleRepository& repository, LiveInputs inputs, LiveOptions options = {});

struct WsConnection;

// One upgrade attempt with the bearer token; a refused upgrade is the problem of its status.
boost::asio::awaitable<commons::Result<std::shared_ptr<WsConnection>, Error>> connect_ws(
    std::string ws_url, std::string access_token, std::shared_ptr<const commons::tls::HttpsClient> client,
    std::size_t message_limit);

// The first attempt: a refresh first without an access token; after a 401 one refresh and one
// more upgrade.
boost::asio::awaitable<commons::Result<std::shared_ptr<WsConnection>, Error>> connect_with_refresh(
    std::string ws_url, commons::tls::TokenData token_data, std::string refresh_url,
    std::shared_ptr<const commons::tls::HttpsClient> client, std::size_t message_limit);

}  // namespace hlvn::modules::service
