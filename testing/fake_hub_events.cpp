/*
 * Keeps the events as JSON text already written out, so the route only copies it under the lock;
 * set and load replace it as a whole.
 */
#include "testing/fake_hub_events.hpp"

#include <cstdio>
#include <cstdlib>

#include "testing/fake_hub.hpp"

namespace halvane::testing {

std::string event_frame(std::string_view event_json, bool long_tag) {
  return std::string(long_tag ? R"({"t":"Event","v":)" : R"({"t":"e","v":)").append(event_json).append("}");
}

FakeHubEvents::FakeHubEvents(FakeHub& hub) {
  // The handler shares ownership of the store, so the route stays usable after this FakeHubEvents
  // object is gone.
  hub.route("GET", "/v1/events", [stored = stored_](const LoggedRequest&) {
    std::lock_guard lock(stored->mutex);
    return Reply{200, stored->body};
  });
}

void FakeHubEvents::set(std::string_view json_array) {
  auto v = commons::json::parse_value(json_array);
  if (!v || !v->is_array()) {
    std::fprintf(stderr, "FakeHubEvents::set wants a JSON array\n");
    std::abort();
  }
  load(v.value());
}

void FakeHubEvents::load(const commons::json::Value& array) {
  std::lock_guard lock(stored_->mutex);
  stored_->body = commons::json::write_value(array);
}

}  // namespace halvane::testing
