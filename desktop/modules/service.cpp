#include "desktop/modules/service.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <random>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "commons/logger/log.hpp"
#include "commons/modules/module.hpp"
#include "commons/runtime/select.hpp"
#include "commons/tls/connector.hpp"
#include "commons/tls/hub_request.hpp"

namespace hlvn::modules::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace log = commons::logger;
namespace model = commons::modules::model;
using commons::hhub::problem::ProblemDetails;
using commons::runtime::Receiver;
using commons::runtime::Sender;
using state::ModuleRepository;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "hlvn::modules::service";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// What one read of a message takes at most.
constexpr std::size_t kReadChunk = 64u * 1024;

// A completion handler that says it continues the flow of work that started its operation. A
// read begun by the reader right after it handled the previous frame is one: when the data is at
// hand, the I/O layer then queues the completion on the worker that runs the reader instead of
// waking another worker for it.
template <class Handler>
struct Continued {
  Handler handler;
  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};

// The completion token that gives `Token`'s handler as a `Continued` one.
template <class Token>
struct Continuing {
  Token token;
};
template <class Token>
Continuing(Token) -> Continuing<Token>;

}  // namespace
}  // namespace hlvn::modules::service

// Executor, allocator and cancellation slot are those of the wrapped handler.
template <template <class, class> class Associator, class Handler, class Default>
struct boost::asio::associator<Associator, hlvn::modules::service::Continued<Handler>, Default> {
  static typename Associator<Handler, Default>::type get(const hlvn::modules::service::Continued<Handler>& h,
                                                         const Default& d = Default()) noexcept {
    return Associator<Handler, Default>::get(h.handler, d);
  }
};

template <class Token, class... Signatures>
struct boost::asio::async_result<hlvn::modules::service::Continuing<Token>, Signatures...> {
  template <class Initiation, class RawToken, class... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    return boost::asio::async_initiate<Token, Signatures...>(
        [init = std::forward<Initiation>(initiation)](auto&& handler, auto&&... rest) mutable {
          using Handler = std::decay_t<decltype(handler)>;
          std::move(init)(hlvn::modules::service::Continued<Handler>{std::forward<decltype(handler)>(handler)},
                          std::forward<decltype(rest)>(rest)...);
        },
        token.token, std::forward<Args>(args)...);
  }
};

namespace hlvn::modules::service {
namespace {

// The end of the stream, as the reader tells the loop: why it ended.
struct StreamEnd {
  std::string reason;
};

std::string control_debug(websocket::frame_type kind, beast::string_view payload) {
  const char* name = kind == websocket::frame_type::ping   ? "Ping"
                     : kind == websocket::frame_type::pong ? "Pong"
                                                           : "Close";
  return fmt::format("{}({} bytes)", name, payload.size());
}

// A refresh that the hub answered 401 or 403: the hub no longer accepts the session, which no
// later attempt changes, so it is reported as that status. Other failures may pass.
Error refresh_failure(const std::string& why) {
  if (why == commons::tls::status_text(401)) return Error::problem(ProblemDetails::make(401));
  if (why == commons::tls::status_text(403)) return Error::problem(ProblemDetails::make(403));
  return Error::other("failed to refresh token");
}

}  // namespace

struct WsConnection {
  explicit WsConnection(commons::tls::Stream&& tls) : ws(std::move(tls)) {}
  websocket::stream<commons::tls::Stream> ws;
  // The largest message read; a longer one ends the connection as soon as it passes this.
  std::size_t message_limit = kMessageLimit;
  // When a control frame (ping, pong, close) last arrived, in steady-clock ticks.
  std::shared_ptr<std::atomic<Clock::rep>> last_control = std::make_shared<std::atomic<Clock::rep>>(0);

  void close_now() { commons::tls::close_quietly(ws.next_layer()); }
};

asio::awaitable<commons::Result<std::shared_ptr<WsConnection>, Error>> connect_ws(
    std::string ws_url, std::string access_token, std::shared_ptr<const commons::tls::HttpsClient> client,
    std::size_t message_limit) {
  auto parsed = boost::urls::parse_uri(ws_url);
  if (!parsed) co_return commons::err(Error::other(parsed.error().message()));
  if (parsed->scheme() != "wss" || parsed->host_address().empty()) {
    co_return commons::err(Error::other(fmt::format("unsupported WebSocket URL \"{}\"", ws_url)));
  }
  const std::string host = parsed->host_address();
  const std::uint16_t port = parsed->has_port() ? parsed->port_number() : 443;
  std::string target = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
  if (!commons::tls::is_field_value(access_token)) {
    co_return commons::err(Error::other("failed to create ws connect request: invalid header value"));
  }

  const auto& connector = client->connector();
  auto tls = co_await connector.connect(host, port);
  if (!tls) {
    log::error(kTarget, "Error on WSS connection attempt: {}", tls.error());
    co_return commons::err(Error::other("error on WSS connection attempt: " + tls.error()));
  }
  auto conn = std::make_shared<WsConnection>(std::move(*tls.value()));
  // The reader counts a message's bytes itself, so that the end of the connection names the cause.
  conn->ws.read_message_max(0);
  conn->message_limit = message_limit;
  conn->ws.set_option(
      websocket::stream_base::timeout{connector.connect_timeout(), websocket::stream_base::none(), false});
  conn->ws.set_option(websocket::stream_base::decorator(
      [auth = "Bearer " + access_token](websocket::request_type& req) { req.set(http::field::authorization, auth); }));
  websocket::response_type reply;
  // Named, not temporary: GCC 12 destroys temporaries in a co_await operand twice.
  const std::string authority(parsed->encoded_host_and_port());
  auto [ec] = co_await conn->ws.async_handshake(reply, authority, target, tuple_awaitable);
  if (ec) {
    conn->close_now();
    if (ec == websocket::error::upgrade_declined) {
      const unsigned status = reply.result_int();
      if (status != 401) {
        log::error(kTarget, "Error on WSS connection attempt - status: {}", commons::tls::status_text(status));
      }
      co_return commons::err(Error::problem(ProblemDetails::make(static_cast<std::uint16_t>(status))));
    }
    log::error(kTarget, "Error on WSS connection attempt: {} ({})", ec.message(), ec.category().name());
    co_return commons::err(Error::other("error on WSS connection attempt: " + ec.message()));
  }
  co_return conn;
}

asio::awaitable<commons::Result<std::shared_ptr<WsConnection>, Error>> connect_with_refresh(
    std::string ws_url, commons::tls::TokenData token_data, std::string refresh_url,
    std::shared_ptr<const commons::tls::HttpsClient> client, std::size_t message_limit) {
  auto refresh = [&]() -> asio::awaitable<std::optional<Error>> {
    auto renewed = co_await commons::tls::refresh_token(token_data, refresh_url, client);
    if (!renewed) {
      log::error(kTarget, "failed to refresh token: {}", renewed.error());
      co_return refresh_failure(renewed.error());
    }
    token_data = std::move(renewed).value();
    co_return std::nullopt;
  };
  if (!token_data.access_token) {
    auto failed = co_await refresh();
    if (failed) co_return commons::err(std::move(*failed));
  }
  std::string access = token_data.access_token.value_or("");
  auto first = co_await connect_ws(ws_url, access, client, message_limit);
  const auto* problem = first ? nullptr : first.error().problem_details();
  if (!problem || problem->status != 401) co_return first;
  auto failed = co_await refresh();
  if (failed) co_return commons::err(std::move(*failed));
  access = token_data.access_token.value_or("");
  co_return co_await connect_ws(ws_url, access, client, message_limit);
}

// Applies one module change under the map's write lock and emits the stored record.
template <class Change>
void FrameHandler::change(Change&& apply) {
  auto map = repository_.modules().write();
  if (!ModuleRepository::is_current(*map, connection_)) return;  // a newer connection owns the map
  const model::Module* stored = apply(*map);
  if (stored == nullptr) return;
  // Written once, into a text that already has room for it.
  std::string payload;
  payload.reserve(payload_size_);
  commons::json::Writer writer(payload);
  model::write_module(writer, *stored);
  payload_size_ = std::max(payload_size_, payload.size());
  if (emit_latest_)
    emit_latest_(std::string(kDeviceEvent.name), stored->id.str(), std::move(payload));
  else
    emit_(std::string(kDeviceEvent.name), std::move(payload));
}

bool FrameHandler::text(std::string_view text) {
  if (!model::read_ws_message(text, message_, error_)) {
    // A kind of a newer hub is passed over; a message that does not read is a fault.
    if (model::is_unknown_kind(error_))
      log::warn(kTarget, "{}", error_);
    else
      log::error(kTarget, "{}", error_);
    return false;
  }
  switch (message_.kind()) {
    case model::WsKind::Module: {
      auto module = model::Module::try_from_hub(std::get<model::MbedModule>(std::move(message_.payload)));
      if (!module) {
        log::error(kTarget, "{}", module.error());
        return false;
      }
      change([&](state::ModuleMap& map) { return &ModuleRepository::upsert(map, std::move(module).value()); });
      return true;
    }
    case model::WsKind::Event: {
      auto sent = events_.try_send(
          events::descriptor::EventsMessage{std::get<commons::modules::events::Event>(std::move(message_.payload))});
      if (sent != commons::runtime::TrySend::Sent) log::error(kTarget, "failed to send event to the service");
      return false;
    }
    // Applied to the stored module straight from the message, which keeps its storage for the next.
    case model::WsKind::RegistryUpdate: {
      const auto& update = std::get<model::MbedRegistryUpdate>(message_.payload);
      change([&](state::ModuleMap& map) { return ModuleRepository::update(map, update); });
      return true;
    }
    case model::WsKind::ConfigUpdate: {
      const auto& update = std::get<model::MbedConfigUpdate>(message_.payload);
      change([&](state::ModuleMap& map) { return ModuleRepository::update(map, update); });
      return true;
    }
    case model::WsKind::RegisterName: {
      auto& name = std::get<model::MbedRegisterNameUpdate>(message_.payload);
      log::debug(kTarget, "Registry name changed to: {}", name.n);
      change(
          [&](state::ModuleMap& map) { return ModuleRepository::update_register_name(map, name.m, name.i, name.n); });
      return false;
    }
  }
  return false;
}

namespace {

// What the reader and the loop of one connection share; both run on the connection's strand.
struct Loop {
  Loop(FrameHandler h, Clock::time_point start) : handler(std::move(h)), last_message(start) {}
  FrameHandler handler;
  Clock::time_point last_message;
  bool ended = false;  // the loop is over: the reader handles nothing more
};

// Reads frames until the stream ends and handles each as it arrives, in arrival order; control
// frames are seen from within the read. Only the end of the stream goes to the loop.
asio::awaitable<void> read_frames(std::shared_ptr<WsConnection> conn, std::shared_ptr<Loop> loop,
                                  Sender<StreamEnd> ends) {
  conn->ws.control_callback([last = conn->last_control](websocket::frame_type kind, beast::string_view payload) {
    last->store(Clock::now().time_since_epoch().count());
    log::debug(kTarget, "other msg {}", control_debug(kind, payload));
  });
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await conn->ws.async_read_some(buffer, kReadChunk, Continuing{tuple_awaitable});
    (void)n;
    if (loop->ended) co_return;
    if (ec) {
      (void)ends.try_send(StreamEnd{ec == websocket::error::closed ? std::string("the hub closed the connection")
                                                                   : "the stream failed: " + ec.message()});
      co_return;
    }
    if (buffer.size() > conn->message_limit) {
      (void)ends.try_send(StreamEnd{fmt::format("a message over {} bytes", conn->message_limit)});
      co_return;
    }
    if (!conn->ws.is_message_done()) continue;
    if (conn->ws.got_text()) {
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (loop->handler.text(text)) loop->last_message = Clock::now();
    } else {
      log::debug(kTarget, "other msg Binary({} bytes)", buffer.size());
      loop->last_message = Clock::now();
    }
    buffer.consume(buffer.size());
  }
}

enum class Ended : std::uint8_t { Stopped, Broken };

struct LoopEnd {
  Ended how = Ended::Stopped;
  std::string cause;  // why a broken connection broke
};

asio::awaitable<LoopEnd> message_loop(std::shared_ptr<WsConnection> conn, std::shared_ptr<Loop> loop,
                                      Receiver<state::DisconnectCommand>& stop, Clock::time_point first_check,
                                      std::chrono::milliseconds limit) {
  auto [ends_tx, ends] = commons::runtime::channel<StreamEnd>(1);
  asio::co_spawn(co_await asio::this_coro::executor, read_frames(conn, loop, std::move(ends_tx)), asio::detached);

  enum Source : std::uint8_t { Tick, Stop, Stream };
  std::array<Source, 3> order{Tick, Stop, Stream};
  std::minstd_rand rng(std::random_device{}());
  Clock::time_point next_check = first_check;

  for (;;) {
    std::optional<Source> ready;
    std::optional<std::optional<state::DisconnectCommand>> stop_item;
    std::optional<StreamEnd> end;
    // The sources that are ready are tried in a new random order on every pass.
    std::shuffle(order.begin(), order.end(), rng);
    for (Source s : order) {
      if (s == Tick && Clock::now() >= next_check) {
        ready = Tick;
      } else if (s == Stop) {
        if (auto cmd = stop.try_recv())
          stop_item.emplace(std::move(cmd));
        else if (stop.is_closed())
          stop_item.emplace(std::nullopt);
        if (stop_item) ready = Stop;
      } else if (s == Stream) {
        if ((end = ends.try_recv())) ready = Stream;
      }
      if (ready) break;
    }
    if (!ready) {
      auto wait = next_check - Clock::now();
      auto timer = commons::runtime::sleep(std::max(wait, Clock::duration::zero()));
      auto r = co_await commons::runtime::select(stop, ends, std::move(timer));
      if (r.index() == 0) {
        ready = Stop;
        stop_item.emplace(std::move(std::get<0>(r)));
      } else if (r.index() == 1) {
        ready = Stream;
        end = std::move(std::get<1>(r));
        if (!end) end = StreamEnd{"stream ended"};
      } else {
        ready = Tick;
      }
    }

    switch (*ready) {
      case Tick: {
        next_check += limit;
        const auto control = Clock::time_point(Clock::duration(conn->last_control->load()));
        if (Clock::now() - std::max(loop->last_message, control) > limit) {
          co_return LoopEnd{Ended::Broken,
                            fmt::format("no sign of life from the hub for more than {} ms", limit.count())};
        }
        break;
      }
      case Stop:
        if (*stop_item) {
          log::debug(kTarget, "disconnect command received");
        } else {
          log::error(kTarget, "disconnect receiver channel closed");
        }
        co_return LoopEnd{};
      case Stream:
        log::error(kTarget, "some error: {}", end->reason);
        co_return LoopEnd{Ended::Broken, std::move(end->reason)};
    }
  }
}

asio::awaitable<void> connection_task(ModuleRepository& repository, std::uint64_t connection, LiveInputs in,
                                      LiveOptions options, Receiver<state::DisconnectCommand> stop) {
  const auto first_check = Clock::now();
  log::debug(kTarget, "Connecting to {}", in.ws_url);
  auto conn = co_await connect_with_refresh(in.ws_url, in.token_data, in.refresh_url, in.client, options.message_limit);
  if (!conn) {
    if (!in.result.send(commons::err(std::move(conn).error()))) {
      log::error(kTarget, "failed to send ws error info to the caller");
    }
    co_return;
  }
  if (!in.result.send(ConnectOutcome{})) log::error(kTarget, "failed to send ws connect success info to the caller");
  log::debug(kTarget, "WS connected");

  auto loop = std::make_shared<Loop>(
      FrameHandler(repository, connection, std::move(in.events), in.emit, std::move(in.emit_latest)), Clock::now());
  const LoopEnd ended = co_await message_loop(conn.value(), loop, stop, first_check, options.silence_limit);
  loop->ended = true;
  conn.value()->close_now();
  if (ended.how == Ended::Broken) {
    log::error(kTarget, "connection broken: {}", ended.cause);
    in.emit(std::string(kDisconnectedEvent.name), "null");
  }
}

}  // namespace

commons::Status start(ModuleRepository& repository, LiveInputs inputs, LiveOptions options) {
  auto runtime = commons::runtime::Runtime::current();
  if (!runtime) return commons::err(std::string("no runtime to run the live connection on"));
  log::info(kTarget, "Connecting to {}", inputs.ws_url);
  auto [tx, rx] = commons::runtime::unbounded_channel<state::DisconnectCommand>();
  std::optional<state::DisconnectSender> previous;
  {
    auto slot = repository.disconnect_slot().write();
    previous = std::exchange(*slot, std::move(tx));
  }
  previous.reset();
  const std::uint64_t connection = repository.begin_connection(inputs.token_data.hhub_id);
  asio::co_spawn(runtime->make_strand(),
                 connection_task(repository, connection, std::move(inputs), options, std::move(rx)),
                 [](std::exception_ptr e) {
                   if (e) commons::runtime::detail::report_task_failure(e);
                 });
  return {};
}

}  // namespace hlvn::modules::service
