#pragma once
// The hub's report on its connections (GET "v1/telemetry/tcp"): its link to the cloud relay and
// its local clients. Read strictly from the reply and written back to the interface in a fixed
// form: the same short keys, members in declared order, absent optional members left out.
//
//   auto t = commons::json::from_text<Telemetry>(body);   std::string out = t->serialize();

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/json.hpp"

namespace hlvn::modules::telemetry {

namespace json = commons::json;

struct CloudTelemetryTrafficDirection {
  std::uint32_t m = 0;  // messages
  std::uint32_t b = 0;  // bytes
  friend bool operator==(const CloudTelemetryTrafficDirection&, const CloudTelemetryTrafficDirection&) = default;
};

struct CloudTelemetryTraffic {
  CloudTelemetryTrafficDirection i;
  CloudTelemetryTrafficDirection o;
  friend bool operator==(const CloudTelemetryTraffic&, const CloudTelemetryTraffic&) = default;
};

// Bytes per second.
struct CloudTelemetryThroughput {
  std::uint32_t i = 0;
  std::uint32_t o = 0;
  friend bool operator==(const CloudTelemetryThroughput&, const CloudTelemetryThroughput&) = default;
};

struct CloudTelemetryTimestamps {
  std::optional<std::int64_t> c;
  std::optional<std::int64_t> cc;
  std::optional<std::int64_t> e;
  std::optional<std::int64_t> s;
  std::optional<std::int64_t> r;
  std::optional<std::int64_t> ns;
  friend bool operator==(const CloudTelemetryTimestamps&, const CloudTelemetryTimestamps&) = default;
};

struct CloudTelemetryError {
  std::int64_t t = 0;
  std::uint8_t e = 0;              // error code
  std::optional<std::uint8_t> st;  // connection step
  friend bool operator==(const CloudTelemetryError&, const CloudTelemetryError&) = default;
};

struct CloudTelemetryNodeHistory {
  std::int64_t f = 0;  // first seen
  std::int64_t l = 0;  // last seen
  friend bool operator==(const CloudTelemetryNodeHistory&, const CloudTelemetryNodeHistory&) = default;
};

struct CloudTelemetry {
  std::uint8_t s = 0;            // link state
  bool c = false;                // connected
  std::uint32_t cc = 0;          // remote clients
  std::uint32_t wsd = 0;         // WebSocket messages dropped
  std::optional<std::string> n;  // node in use
  std::uint32_t ns = 0;          // node switches
  std::int64_t ct = 0;
  CloudTelemetryTraffic r;
  CloudTelemetryTraffic w;
  CloudTelemetryThroughput tp;
  CloudTelemetryTimestamps ts;
  // Nodes by name; a name given twice keeps its later entry. Written sorted by name.
  std::map<std::string, CloudTelemetryNodeHistory> nd;
  std::vector<CloudTelemetryError> er;
  friend bool operator==(const CloudTelemetry&, const CloudTelemetry&) = default;
};

struct LocalTelemetryTimestamps {
  std::optional<std::int64_t> c;
  std::optional<std::int64_t> s;
  std::optional<std::int64_t> r;
  friend bool operator==(const LocalTelemetryTimestamps&, const LocalTelemetryTimestamps&) = default;
};

struct LocalTelemetry {
  std::uint32_t cc = 0;  // local clients
  CloudTelemetryTraffic r;
  CloudTelemetryTraffic w;
  CloudTelemetryThroughput tp;
  LocalTelemetryTimestamps ts;
  friend bool operator==(const LocalTelemetry&, const LocalTelemetry&) = default;
};

struct Telemetry {
  CloudTelemetry cloud;
  LocalTelemetry local;

  // Compact JSON, "cloud" first.
  std::string serialize() const;

  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

const json::RecordDesc& json_record(json::Tag<CloudTelemetryTrafficDirection>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetryTraffic>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetryThroughput>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetryTimestamps>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetryError>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetryNodeHistory>);
const json::RecordDesc& json_record(json::Tag<CloudTelemetry>);
const json::RecordDesc& json_record(json::Tag<LocalTelemetryTimestamps>);
const json::RecordDesc& json_record(json::Tag<LocalTelemetry>);
const json::RecordDesc& json_record(json::Tag<Telemetry>);

}  // namespace hlvn::modules::telemetry
