#include "commons/descriptors/events.hpp"

namespace commons::descriptors::events {

const json::RecordDesc& json_record(json::Tag<EventDataDescriptor>) {
  using R = EventDataDescriptor;
  static const json::RecordDesc d = json::record<R>("EventDataDescriptor")
                                        .field("id", &R::id)
                                        .field("title", &R::title)
                                        .field("desc", &R::desc);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventDescriptor>) {
  using R = EventDescriptor;
  static const json::RecordDesc d = json::record<R>("EventDescriptor")
                                        .field("code", &R::code)
                                        .field("desc", &R::desc)
                                        .field("data", &R::data);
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

}  // namespace commons::descriptors::events
