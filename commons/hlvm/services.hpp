#pragma once
// What block runs use of the services around them, as interfaces that those services implement:
// the local active flags of the hub's operation modes and the cached hub schedules. Every block
// run is given both; the host functions of operation modes and schedules read them.

#include <cstdint>
#include <optional>

#include "commons/logic_config/schedules.hpp"

namespace commons::hlvm::services {

// The operation-mode service as block scripts see it.
class OperationModeStates {
 public:
  virtual ~OperationModeStates() = default;
  // The mode's local active flag; false for a mode without one.
  virtual bool get_mode_state(std::uint8_t mode_id) const = 0;
  // Stores the flag and starts, in the background, the run of the blocks that depend on
  // operation modes; returns at once (the run waits for the execution lock that the calling
  // block run holds).
  virtual void set_mode_state(std::uint8_t mode_id, bool state) = 0;
};

// The schedule service as block scripts see it (declared beside the schedule records).
using ScheduleLookup = logic_config::schedules::ScheduleLookup;

}  // namespace commons::hlvm::services
