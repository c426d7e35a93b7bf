#pragma once
// The events dictionaries and the incident feed. Set-up creates the events channel, builds the
// service over its sender and calls init with its receiver: init loads every dictionary of the
// events directory of the block library once (no reload while the process runs) and starts the
// feed, the one task that reads the channel. The live hub connection sends every hub event, the
// connect routine a Clear after each connection, the event list command a Batch with its reply.
//
//   auto [tx, rx] = events_channel();
//   auto events = std::make_shared<EventsDictService>(app, tx, config);
//   if (auto loaded = init(*events, std::move(rx), executor); !loaded) log ...;
//   events->sender().try_send(EventsMessage{hub_event});
//
// The feed turns each event into an incident, keeps it and emits "incident" to the window. A
// Batch (the hub's stored events) adds each of its events that the kept list does not hold yet
// (one occurrence: the same time, module, severity, group, code and counter), emits nothing, and
// is answered with the whole kept list, newest first (ties in the order kept). The feed runs also
// without any dictionary (every description "unknown"). It describes events in the language the
// service's source names, read when it starts and after every connection (Clear).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commons/config/config.hpp"
#include "commons/modules/events.hpp"
#include "commons/result.hpp"
#include "commons/runtime/channel.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/event.hpp"
#include "desktop/events/incident.hpp"

namespace hlvn::events::descriptor {

inline constexpr dispatch::Event kIncidentEvent = dispatch::event<incident::Incident>("incident");

using commons::modules::events::Event;
using incident::Dictionaries;
using incident::Incident;

// Forget every incident kept so far (after each successful connection).
struct Clear {};

// The hub's stored events, and where the kept list goes back: as the JSON array the event list
// command answers with, written by the feed from the kept list itself.
struct Batch {
  std::vector<Event> events;
  commons::runtime::OneshotSender<incident::IncidentsJson> reply;
};

struct EventsMessage {
  std::variant<Event, Clear, Batch> message;
};

using EventsSender = commons::runtime::Sender<EventsMessage>;
using EventsReceiver = commons::runtime::Receiver<EventsMessage>;

// The unbounded events channel.
std::pair<EventsSender, EventsReceiver> events_channel();

// The language the feed describes events in ("pl", "en", ...), asked anew at every connection.
using LanguageSource = std::function<std::string()>;

class EventsDictService {
 public:
  // Without a language source the feed takes the environment's language.
  EventsDictService(std::shared_ptr<app_handle::AppHandle> app, EventsSender sender,
                    commons::config::SharedConfig config, LanguageSource language = {})
      : app_(std::move(app)), sender_(std::move(sender)), config_(std::move(config)), language_(std::move(language)) {}

  // Another sender of the events channel.
  EventsSender sender() const { return sender_; }
  const std::shared_ptr<app_handle::AppHandle>& app() const { return app_; }
  const commons::config::SharedConfig& config() const { return config_; }
  const LanguageSource& language() const { return language_; }

 private:
  std::shared_ptr<app_handle::AppHandle> app_;
  EventsSender sender_;
  commons::config::SharedConfig config_;
  LanguageSource language_;
};

// Fills `dictionaries` from the events directory: every regular file in name order (a link only
// when it stays inside the block library), each checked against the schema and logged when it
// fails; of two files with one language the later wins. Fails only when the directory cannot be
// listed, with the system's text.
commons::Status load_events_dictionaries(const commons::config::SharedConfig& config, Dictionaries& dictionaries);

// Loads the dictionaries and starts the feed on `executor`. When the directory cannot be listed
// the feed still starts, with no dictionary, and the loader's error is returned.
commons::Status init(const EventsDictService& service, EventsReceiver receiver, commons::runtime::Executor executor);

// The feed's task; ends when every sender is gone.
boost::asio::awaitable<void> events_push_task(std::shared_ptr<app_handle::AppHandle> app, EventsReceiver receiver,
                                              Dictionaries dictionaries, LanguageSource language);

}  // namespace hlvn::events::descriptor
