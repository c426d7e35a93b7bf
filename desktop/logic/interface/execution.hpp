#pragma once
// Bodies of the simulation commands that run or read blocks of the edited configuration inside
// the studio: thin, synchronous functions over the execution service. Each logs its name first,
// then takes the service's lock. A run and the hand-over of its changes to the block event
// listener happen in one exclusive section, so the events of one run are never mixed with or
// overtaken by those of another. Failures are plain texts (sent as a JSON string).

#include <cstdint>
#include <optional>
#include <string>

#include "commons/descriptors/block.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"

namespace hlvn::logic::interface::execution {

using ExecutionService = commons::RwLock<commons::logic::service::execution::LogicBlockExecutionService>;

// Runs the block with the value on its channel 0, or without one as a scheduled activation, then
// the blocks behind its changes, and emits every change. Result null; "block not found", "block
// descriptor not found" or the run's failure, and then no event.
commons::Status logic_execute(ExecutionService& service, const std::string& block_id,
                              std::optional<std::int64_t> value);
// Runs every constant block once and emits every change. Result null; never fails.
commons::Status logic_execute_all_constant_blocks(ExecutionService& service);
// Emits the block's current values from its state, without running it. Result null; "block not
// found", "descriptor not found" or "value not found", and then no event.
commons::Status logic_synchronize_blocks_state(ExecutionService& service, const std::string& block_id);
// Start, stop or reset the periodic run of the scheduled blocks; the task acts when it reads the
// command. Result null, or the text of a task that no longer takes commands.
commons::Status logic_scheduled_exec_start(ExecutionService& service);
commons::Status logic_scheduled_exec_stop(ExecutionService& service);
commons::Status logic_scheduled_exec_reset(ExecutionService& service);
// The script source of a loaded block type, or none. Never fails.
std::optional<std::string> logic_get_script_code(const ExecutionService& service,
                                                 const commons::descriptors::block::LogicBlockDescriptorId& id);

}  // namespace hlvn::logic::interface::execution
