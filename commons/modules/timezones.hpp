#pragma once
// The time zones a hub knows: the number that a module's time-zone configuration value holds,
// and the name shown in its place. Read from the list reply of GET "v1/timezones"; written to
// the interface as {"i":..,"n":..}.
//
// The service that holds them is in commons/modules/timezones_service.hpp.

#include <cstdint>
#include <string>

#include "commons/json/json.hpp"

namespace commons::modules::timezones {

struct Timezone {
  std::uint32_t i = 0;
  std::string n;

  friend bool operator==(const Timezone&, const Timezone&) = default;
};

const json::RecordDesc& json_record(json::Tag<Timezone>);

}  // namespace commons::modules::timezones
