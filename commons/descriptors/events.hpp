#pragma once
// The events dictionary: for one language, the texts that describe the events a hub reports,
// grouped, each with its code and the data items it carries. Read from the events descriptor
// files; never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::events {

struct EventDataDescriptor {
  std::uint32_t id = 0;
  std::string title;
  std::string desc;

  friend bool operator==(const EventDataDescriptor&, const EventDataDescriptor&) = default;
};

struct EventDescriptor {
  std::uint32_t code = 0;
  std::string desc;
  // Absent and empty differ: an event may say that it carries no data items.
  std::optional<std::vector<EventDataDescriptor>> data;

  friend bool operator==(const EventDescriptor&, const EventDescriptor&) = default;
};

struct EventGroupDescriptor {
  std::uint32_t group = 0;
  std::vector<EventDescriptor> events;

  friend bool operator==(const EventGroupDescriptor&, const EventGroupDescriptor&) = default;
};

struct EventsDictionary {
  std::string lang;
  std::vector<EventGroupDescriptor> groups;

  friend bool operator==(const EventsDictionary&, const EventsDictionary&) = default;
};

// Read with json::from_value; shown with json::debug_text.
const json::RecordDesc& json_record(json::Tag<EventDataDescriptor>);
const json::RecordDesc& json_record(json::Tag<EventDescriptor>);
const json::RecordDesc& json_record(json::Tag<EventGroupDescriptor>);
const json::RecordDesc& json_record(json::Tag<EventsDictionary>);

// The embedded JSON Schema (draft-07) every events descriptor file must satisfy: "lang" is "en"
// or "pl", lists hold no two equal entries, a data item's title has at most 32 characters.
const json::Value& events_schema();

// One descriptor file's text: the JSON reader's message when it is not JSON, the schema's error
// lines (" at <pointer>: <message>\n" each) when it breaks the schema, the record reader's text
// when it does not fit the records.
Result<EventsDictionary> parse(std::string_view text);

}  // namespace commons::descriptors::events
