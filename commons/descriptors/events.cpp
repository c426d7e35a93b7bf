/*
 * Turns the text of an events descriptor file into a dictionary for one language. The text is
 * checked against the embedded schema first and only then read, through record tables that nest:
 * dictionary, groups, events, data items. The tables, the schema value and its compiled form are
 * function-local statics, built on first use and shared afterwards.
 */
#include "commons/descriptors/events.hpp"

#include <nlohmann/json.hpp>

#include "commons/descriptors/schema.hpp"
#include "commons/json/value.hpp"

namespace commons::descriptors::events {

// The tag argument picks the overload, so each record type nested in the dictionary has one of its
// own.
const json::RecordDesc& json_record(json::Tag<EventDataDescriptor>) {
  using R = EventDataDescriptor;
  static const json::RecordDesc d = json::record<R>("EventDataDescriptor")
                                        .field("id", &R::id)
                                        .field("title", &R::title)
                                        .field("desc", &R::desc, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventDescriptor>) {
  using R = EventDescriptor;
  static const json::RecordDesc d =
      json::record<R>("EventDescriptor").field("code", &R::code).field("desc", &R::desc).field("data", &R::data);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventGroupDescriptor>) {
  using R = EventGroupDescriptor;
  static const json::RecordDesc d =
      json::record<R>("EventGroupDescriptor").field("group", &R::group).field("events", &R::events);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventsDictionary>) {
  using R = EventsDictionary;
  static const json::RecordDesc d =
      json::record<R>("EventsDictionary").field("lang", &R::lang).field("groups", &R::groups);
  return d;
}

const json::Value& events_schema() {
  static const json::Value schema = schema::parse_embedded(
#include "commons/descriptors/events_schema.inc"
  );
  return schema;
}

Result<EventsDictionary> parse(std::string_view text) {
  static const schema::CompiledSchema compiled(events_schema());
  auto doc = compiled.parse_checked(text);
  // A schema breach ends here, so the record reader sees only documents that passed.
  if (!doc) return err(std::move(doc).error());
  return json::from_value<EventsDictionary>(doc.value());
}

}  // namespace commons::descriptors::events
