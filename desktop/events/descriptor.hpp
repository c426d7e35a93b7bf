#pragma once
// The events channel and the service that owns its receiving side. The live hub connection sends
// every hub event on it, the connect routine a request to forget the events kept so far. For now
// the service keeps the received events as they are; turning them into localised incidents for
// the window comes with the events dictionaries.
//
//   auto events = std::make_shared<EventsDictService>(executor);
//   events->sender().try_send(EventsMessage{hub_event});

#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "commons/modules/events.hpp"
#include "commons/runtime/runtime.hpp"

namespace hlvn::events::descriptor {

using commons::modules::events::Event;

// Forget every event kept so far (after each successful connection).
struct Clear {};

struct EventsMessage {
  std::variant<Event, Clear> message;
};

using EventsSender = commons::runtime::Sender<EventsMessage>;

class EventsDictService {
 public:
  // Creates the unbounded events channel and starts the task that reads it on `executor`.
  explicit EventsDictService(commons::runtime::Executor executor);

  // Another sender of the events channel.
  EventsSender sender() const { return sender_; }
  // The events received since the last Clear, in arrival order.
  std::vector<Event> events() const;

 private:
  struct Kept {
    mutable std::mutex mutex;
    std::vector<Event> events;
  };
  EventsSender sender_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace hlvn::events::descriptor
