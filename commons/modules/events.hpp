#pragma once
// The events a hub reports about itself and its modules: read from the event message of the hub
// WebSocket and from the list reply of GET "v1/events". Only read, never written.
//
//   json::from_text<Event>(text);                 // one event
//   json::from_text<std::vector<Event>>(body);    // the list reply; one bad element fails it
//   json::from_value<Event>(value);

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/modules/module_id.hpp"
#include "commons/result.hpp"

namespace commons::modules::events {

// The number carried by the key `s`. Display texts "error", "warn" and "info".
enum class Severity : std::uint8_t { Error = 0, Warn = 1, Info = 2 };

// 0, 1 and 2; any other number fails with "error".
Result<Severity> severity_try_from(std::int32_t n);
std::string_view display_text(Severity s) noexcept;

struct EventKey {
  Severity s = Severity::Error;
  std::uint32_t g = 0;  // group
  std::uint32_t c = 0;  // code within the group

  friend bool operator==(const EventKey&, const EventKey&) = default;
};

// One numbered data value of an event. On the wire the value is a JSON string holding its
// decimal text.
struct EventData {
  std::uint32_t n = 0;
  std::int64_t v = 0;

  friend bool operator==(const EventData&, const EventData&) = default;
};

struct Event {
  std::uint64_t t = 0;  // seconds since 1970-01-01 00:00 UTC
  EventKey k;
  std::uint32_t c = 0;  // occurrence counter
  ModuleId m;
  // Absent and empty differ: none when the hub sent no list (or null).
  std::optional<std::vector<EventData>> d;

  friend bool operator==(const Event&, const Event&) = default;
};

const json::RecordDesc& json_record(json::Tag<EventKey>);
const json::RecordDesc& json_record(json::Tag<EventData>);
const json::RecordDesc& json_record(json::Tag<Event>);

}  // namespace commons::modules::events

// A severity is read as a signed 32-bit number and refused outside 0 to 2 with "error".
template <>
struct commons::json::Codec<commons::modules::events::Severity> {
  using S = commons::modules::events::Severity;
  static bool read(Reader& r, S& out);
  static bool read(const Value& v, S& out, ValueCtx& ctx);
  static void write(Writer& w, S s) { w.u64(static_cast<std::uint64_t>(s)); }
  static void to_value(Value& v, S s) { detail::set_u64(v, static_cast<std::uint64_t>(s)); }
  static void debug(std::string& out, S s);
  static Shape shape() { return shape::integer(); }
};
