#include "desktop/events/descriptor.hpp"

// GCC 12 reports a mismatched operator delete inside Asio's coroutine frames; a known false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace hlvn::events::descriptor {

EventsDictService::EventsDictService(commons::runtime::Executor executor) : kept_(std::make_shared<Kept>()) {
  auto [tx, rx] = commons::runtime::unbounded_channel<EventsMessage>();
  sender_ = std::move(tx);
  commons::runtime::spawn(executor, [](commons::runtime::Receiver<EventsMessage> rx,
                                       std::shared_ptr<Kept> kept) -> boost::asio::awaitable<void> {
    while (auto m = co_await rx.recv()) {
      std::lock_guard lock(kept->mutex);
      if (auto* event = std::get_if<Event>(&m->message)) kept->events.push_back(std::move(*event));
      else kept->events.clear();
    }
  }(std::move(rx), kept_));
}

std::vector<Event> EventsDictService::events() const {
  std::lock_guard lock(kept_->mutex);
  return kept_->events;
}

}  // namespace hlvn::events::descriptor
