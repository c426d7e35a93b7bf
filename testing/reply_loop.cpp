/*
 * Serves one TLS connection as a single coroutine that reads a request, records it and then
 * follows the Reply it is given, or hands the stream to a take-over. The Reply can cut the
 * connection, delay the response or stall partway through it. One buffer serves all the reads, so
 * bytes of a following request that arrive early are kept for the next round.
 */
#include "testing/reply_loop.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace halvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
}

HttpResponse to_response(const Reply& reply, unsigned version) {
  HttpResponse res{static_cast<http::status>(reply.status), version};
  if (!reply.body.empty()) res.set(http::field::content_type, "application/json");
  // Reply headers are set after the default content type, so they can replace it. prepare_payload
  // comes last because it derives the content length from the body.
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = reply.body;
  res.prepare_payload();
  return res;
}

asio::awaitable<void> serve_replies(ServerStream& stream, ReplyLoop loop) {
  const auto subject = peer_subject(stream);
  // The destructor runs on every way out of the coroutine, exceptions included, so no exit has to
  // call ended itself.
  struct Ended {
    std::function<void()>& ended;
    bool taken_over = false;
    ~Ended() {
      if (ended && !taken_over) ended();
    }
  } ended{loop.ended};
  beast::flat_buffer buffer;
  auto& tcp_layer = beast::get_lowest_layer(stream);
  for (;;) {
    // Asked again for each request, so a test can change the policy on an open connection.
    const Keeping keeping = loop.keeping ? loop.keeping() : Keeping{};
    http::request_parser<http::string_body> parser;
    parser.body_limit(loop.body_limit);
    // With bytes already buffered the next request has begun to arrive, so the connection is not
    // idle and gets no deadline.
    if (keeping.idle_close && buffer.size() == 0) tcp_layer.expires_after(*keeping.idle_close);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    (void)n;
    tcp_layer.expires_never();
    if (ec) co_return;
    // A request without a body is complete once its header is read.
    if (!parser.is_done()) {
      auto [bec, b] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      (void)b;
      if (bec) co_return;
    }
    HttpRequest req = parser.release();
    LoggedRequest logged;
    logged.method = std::string(req.method_string());
    logged.target = std::string(req.target());
    for (const auto& field : req) logged.headers.emplace_back(field.name_string(), field.value());
    logged.body = req.body();
    logged.client_subject = subject;
    logged.connection = loop.connection;
    loop.record(logged);

    if (loop.take_over) {
      if (auto rest = loop.take_over(stream, req, logged)) {
        // Set before the await, so ended stays uncalled even if the take-over throws.
        ended.taken_over = true;
        co_await std::move(*rest);
        co_return;
      }
    }
    const Reply reply = loop.answer(logged);
    // Checked before the delay, so a cut happens at once and the client gets no response bytes.
    if (reply.cut) {
      beast::error_code ignored;
      tcp_layer.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      co_return;
    }
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
      co_await timer.async_wait(tuple_awaitable);
    }
    HttpResponse res = to_response(reply, req.version());
    const bool keep = req.keep_alive() && !keeping.close_after_reply;
    // When the client asked for keep-alive but close_after_reply is set, announce decides what the
    // response says: if true it announces the close, if false it promises keep-alive and the
    // connection closes anyway.
    res.keep_alive(keep || (req.keep_alive() && !keeping.announce));
    if (reply.stall_after) {
      std::ostringstream whole;
      whole << res;
      const std::string text = whole.str();
      // stall_after counts body bytes only. With a 100-byte head and a 50-byte body, 10 sends 110
      // bytes and 500 sends all 150.
      const std::size_t head = text.size() - res.body().size();
      const std::size_t sent = std::min(text.size(), head + *reply.stall_after);
      auto [pec, p] = co_await asio::async_write(stream, asio::buffer(text.data(), sent), tuple_awaitable);
      (void)p;
      // Nothing more is sent; the connection is held until the peer goes.
      while (!pec) {
        // The bytes are never committed to the buffer, so whatever the peer sends is dropped.
        auto [rec, r] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
        (void)r;
        pec = rec;
      }
      co_return;
    }
    auto [wec, w] = co_await http::async_write(stream, res, tuple_awaitable);
    (void)w;
    if (wec || !keep) {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace halvane::testing
