/*
 * Describes the telemetry structs to the JSON library, so that one description per struct ties its
 * short keys to its members. Each json_record overload is chosen by its tag type and builds its
 * descriptor in a function-local static: the first call creates it, even with several threads
 * calling at once, and later calls return the same object. The key strings are the wire format, so
 * a member can be renamed freely while its string must stay. The order of the field calls follows
 * the declared order of the members, which the written form keeps.
 */
#include "desktop/modules/telemetry.hpp"

namespace hlvn::modules::telemetry {

// Starts from the Telemetry record; the nested structs have records of their own below.
std::string Telemetry::serialize() const { return json::to_json(*this); }

const json::RecordDesc& json_record(json::Tag<CloudTelemetryTrafficDirection>) {
  using R = CloudTelemetryTrafficDirection;
  static const json::RecordDesc d =
      json::record<R>("CloudTelemetryTrafficDirection").field("m", &R::m).field("b", &R::b);
  return d;
}

// Both directions share one record type: 2 messages of 64 bytes in and 1 of 10 out give
// {"i":{"m":2,"b":64},"o":{"m":1,"b":10}}.
const json::RecordDesc& json_record(json::Tag<CloudTelemetryTraffic>) {
  using R = CloudTelemetryTraffic;
  static const json::RecordDesc d = json::record<R>("CloudTelemetryTraffic").field("i", &R::i).field("o", &R::o);
  return d;
}

const json::RecordDesc& json_record(json::Tag<CloudTelemetryThroughput>) {
  using R = CloudTelemetryThroughput;
  static const json::RecordDesc d = json::record<R>("CloudTelemetryThroughput").field("i", &R::i).field("o", &R::o);
  return d;
}

// Every member is optional, so a value with only c = 5 and s = 9 is written as {"c":5,"s":9}.
const json::RecordDesc& json_record(json::Tag<CloudTelemetryTimestamps>) {
  using R = CloudTelemetryTimestamps;
  static const json::RecordDesc d = json::record<R>("CloudTelemetryTimestamps")
                                        .field("c", &R::c)
                                        .field("cc", &R::cc)
                                        .field("e", &R::e)
                                        .field("s", &R::s)
                                        .field("r", &R::r)
                                        .field("ns", &R::ns);
  return d;
}

// Only st is optional here; t and e are plain numbers and are written even when 0.
const json::RecordDesc& json_record(json::Tag<CloudTelemetryError>) {
  using R = CloudTelemetryError;
  static const json::RecordDesc d =
      json::record<R>("CloudTelemetryError").field("t", &R::t).field("e", &R::e).field("st", &R::st);
  return d;
}

const json::RecordDesc& json_record(json::Tag<CloudTelemetryNodeHistory>) {
  using R = CloudTelemetryNodeHistory;
  static const json::RecordDesc d = json::record<R>("CloudTelemetryNodeHistory").field("f", &R::f).field("l", &R::l);
  return d;
}

// Keys have meaning only within their own record: r is a traffic record here but a single optional
// time inside ts.
const json::RecordDesc& json_record(json::Tag<CloudTelemetry>) {
  using R = CloudTelemetry;
  static const json::RecordDesc d = json::record<R>("CloudTelemetry")
                                        .field("s", &R::s)
                                        .field("c", &R::c)
                                        .field("cc", &R::cc)
                                        .field("wsd", &R::wsd)
                                        .field("n", &R::n)
                                        .field("ns", &R::ns)
                                        .field("ct", &R::ct)
                                        .field("r", &R::r)
                                        .field("w", &R::w)
                                        .field("tp", &R::tp)
                                        .field("ts", &R::ts)
                                        .field("nd", &R::nd)
                                        .field("er", &R::er);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LocalTelemetryTimestamps>) {
  using R = LocalTelemetryTimestamps;
  static const json::RecordDesc d =
      json::record<R>("LocalTelemetryTimestamps").field("c", &R::c).field("s", &R::s).field("r", &R::r);
  return d;
}

// Reuses the cloud records for r, w and tp, so a key changed there changes the local part as well;
// only the timestamps have a local type.
const json::RecordDesc& json_record(json::Tag<LocalTelemetry>) {
  using R = LocalTelemetry;
  static const json::RecordDesc d = json::record<R>("LocalTelemetry")
                                        .field("cc", &R::cc)
                                        .field("r", &R::r)
                                        .field("w", &R::w)
                                        .field("tp", &R::tp)
                                        .field("ts", &R::ts);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Telemetry>) {
  using R = Telemetry;
  static const json::RecordDesc d = json::record<R>("Telemetry").field("cloud", &R::cloud).field("local", &R::local);
  return d;
}

}  // namespace hlvn::modules::telemetry
