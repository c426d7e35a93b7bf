#pragma once
// The fake hub's events: the stored events GET /v1/events serves, as the JSON array they were
// given (an element may be anything, so a test can slip a damaged event among good ones), and
// the hub's event message for a scripted WebSocket push. Installed on a FakeHub by the tests that
// need it and by `fake-hub` (events.json, and {"event": value} steps in ws.json).
//
//   FakeHubEvents events(hub);
//   events.set(R"([{"t":60,"k":{"s":0,"g":1,"c":2},"c":1,"m":"io-1"}])");
//   hub.ws_script({WsSession{0, {WsStep::text(event_frame(R"({"t":61,"k":{"s":2,"g":1,"c":3},"c":1,"m":"io-1"})"))}}});

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace halvane::testing {

class FakeHub;

// The hub's event message {"t":"e","v":<event>} for an event object as the hub writes it.
// With `long_tag` the message is tagged "Event" instead of "e".
std::string event_frame(std::string_view event_json, bool long_tag = false);

class FakeHubEvents {
 public:
  // Serves GET /v1/events on `hub` (no events at first); lives as long as the hub serves.
  explicit FakeHubEvents(FakeHub& hub);

  // A JSON array of event objects (or of anything), replacing the stored events.
  void set(std::string_view json_array);
  void load(const commons::json::Value& array);

 private:
  struct Stored {
    std::mutex mutex;
    std::string body = "[]";
  };
  std::shared_ptr<Stored> stored_ = std::make_shared<Stored>();
};

}  // namespace halvane::testing
