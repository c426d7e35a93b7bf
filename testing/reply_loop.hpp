#pragma once
// The request loop of the loopback doubles that answer with Reply values (the fake hub, the
// firmware server): each HTTP request read from the TLS stream is logged with the client
// certificate's subject, handed to `record`, then answered with `answer`'s reply once its delay has
// passed. The loop ends when the peer closes, on a write error, or after a reply to a request that
// did not keep the connection alive (the sending side is then shut down). `keeping` may close
// connections sooner: after each reply, or once idle for a while.

#include <cstddef>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "testing/fake_hub.hpp"
#include "testing/tls_server.hpp"

namespace halvane::testing {

// The response of a reply: its status, headers and body (content-type application/json when the
// body is not empty).
HttpResponse to_response(const Reply& reply, unsigned version);

struct ReplyLoop {
  std::size_t body_limit = 1024u * 1024;
  // Given to every request logged on the connection.
  std::size_t connection = 0;
  // Read before every request; none: connections are kept as long as the client keeps them.
  std::function<Keeping()> keeping;
  // Called once the connection's loop has ended (not after a take-over).
  std::function<void()> ended;
  std::function<void(const LoggedRequest&)> record;
  std::function<Reply(const LoggedRequest&)> answer;
  // When it gives an awaitable for a request (a WebSocket upgrade), that one has the rest of the
  // connection instead of `answer`.
  std::function<std::optional<boost::asio::awaitable<void>>(ServerStream&, HttpRequest&, const LoggedRequest&)>
      take_over;
};

boost::asio::awaitable<void> serve_replies(ServerStream& stream, ReplyLoop loop);

}  // namespace halvane::testing
