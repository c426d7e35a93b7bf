#pragma once
// The hub's operation modes: named modes of the installation, each found by its number. Read from
// the list reply of GET "v1/modes"; written as the body of PATCH "v1/modes" and to the interface.
//
//   json::from_text<std::vector<OperationMode>>(body);   json::to_json(mode);
//
// The service that holds them is in commons/logic_config/modes_service.hpp.

#include <cstdint>
#include <string>

#include "commons/json/json.hpp"

namespace commons::logic_config::modes {

struct OperationMode {
  std::uint8_t i = 0;
  std::string n;

  friend bool operator==(const OperationMode&, const OperationMode&) = default;
};

const json::RecordDesc& json_record(json::Tag<OperationMode>);

}  // namespace commons::logic_config::modes
