/*
 * Answers the event list command: it fetches the hub's stored events, sends them to the feed as a
 * Batch and waits for the kept list to come back. The feed alone holds that list, so the command
 * goes through the channel instead of reading it. A step that fails ends the call with an Error.
 */
#include "desktop/events/interface.hpp"

#include <nlohmann/json.hpp>

#include "commons/hhub/rest.hpp"
#include "commons/hhub/url.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::events::interface {

namespace log = commons::logger;
namespace rest = commons::hhub::rest;
using commons::err;
using descriptor::Event;

namespace {

constexpr std::string_view kTarget = "hlvn::events::interface";

// Built outside the coroutine: GCC 12 miscompiles an initializer list inside a coroutine frame.
commons::Result<std::string> events_url(const std::string& base) {
  return commons::hhub::endpoint(base, {"v1", "events"});
}

// The hub's event list: a JSON array whose elements are read one by one; one that does not read
// is skipped with a warning.
commons::Result<std::vector<Event>, Error> read_events(std::string_view body) {
  // A body that is not JSON, or whose top value is not an array, fails as a whole; only a bad
  // element is passed over.
  auto list = commons::json::parse_value(body);
  if (!list || !list->is_array()) return err(Error::other(std::string(rest::kDecodeError)));
  std::vector<Event> events;
  events.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto event = commons::json::from_value<Event>((*list)[i]);
    if (event)
      events.push_back(std::move(event).value());
    else
      log::warn(kTarget, "event {} of the hub's event list skipped: {}", i, event.error());
  }
  return events;
}

}  // namespace

boost::asio::awaitable<commons::Result<IncidentsJson, Error>> events_get_all(const session::Session& session,
                                                                             EventsDictService& service,
                                                                             std::string /*lang*/) {
  log::debug(kTarget, "events:get_all");
  // Checked first, so that without token data no request is sent.
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  auto listed = co_await rest::call(session.http_client(), commons::tls::Method::get, events_url(session.get_url()),
                                    *token, static_cast<const rest::NoBody*>(nullptr), 200);
  if (!listed) co_return err(std::move(listed).error());
  auto events = read_events(listed->body);
  if (!events) co_return err(std::move(events).error());
  // Each call makes its own reply channel, so calls that overlap cannot receive each other's
  // answer.
  auto [reply, answer] = commons::runtime::oneshot<IncidentsJson>();
  // The feed skips occurrences it already keeps, so repeating the command does not double the
  // list.
  auto sent = service.sender().try_send(
      descriptor::EventsMessage{descriptor::Batch{std::move(events).value(), std::move(reply)}});
  if (sent != commons::runtime::TrySend::Sent) {
    log::error(kTarget, "Events error: {}", "channel closed");
    co_return err(Error::other("failed to retrieve events"));
  }
  // Waits until the feed has worked through the messages queued before this Batch. No value comes
  // when the reply's sender is dropped unused, as when the feed is gone with the Batch still
  // queued.
  auto incidents = co_await answer.recv();
  if (!incidents) co_return err(Error::other("channel closed"));
  co_return std::move(*incidents);
}

}  // namespace hlvn::events::interface
