#pragma once
// One run of a logic block's script: what the script sees as its trigger and incoming value,
// its configuration as typed values, a machine with the host functions bound for the kind of run
// (the block's kept machine, which the run leaves reset, or a new one), and what the run changed.
// Four kinds of run:
//
//   execute_process(run, trigger)      a process block: a value arrived on an input, a callback
//                                      fell due, or an operation mode changed
//   execute_output(run, trigger)       an output block (it sets a module register): the same
//   execute_input(run, value)          an input block: a register value came in
//   next_activation_at(run, activate)  a scheduled block: its activation run, or the
//                                      calculation of its next activation
//
// A run borrows everything it is given (the caller, the execution service, owns it) and takes no
// lock of its own; the block's state locks itself per operation. The run's writes to its inputs,
// outputs and registers (and the activation times) reach the state together when the run ends,
// under one hold of the state's lock, and the run reads them back meanwhile; named state
// variables and the pending callback are written at once. What a script wrote into the
// state stays written when the run then fails (there is no rollback), but a failed run returns
// only its failure: the events it collected are dropped. Failures are texts, a machine status as
// its decimal number; nothing is logged here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commons/clock.hpp"
#include "commons/descriptors/block.hpp"
#include "commons/hlvm/ext.hpp"
#include "commons/hlvm/services.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/events.hpp"
#include "commons/logic/state.hpp"
#include "commons/result.hpp"
#include "halang/value.hpp"
#include "halang/vm.hpp"

namespace commons::hlvm {

using descriptors::block::LogicBlockDescriptorIO;
using descriptors::block::LogicBlockDescriptorVariable;
using descriptors::varval::VarVal;
using ext::ConfigValues;
using logic::block::BlockId;
using logic::events::BlockRegisterEvent;
using logic::events::BlockStateEvent;
using logic::state::LogicBlockState;

// A block's configuration: its config map (variable id to text) with the descriptor's config
// variables, which type the texts.
struct BlockConfig {
  const std::map<std::string, std::string>* values = nullptr;
  std::span<const LogicBlockDescriptorVariable> variables;
};

// The script function a callback run calls instead of main, with its arguments (which the run
// hands to the machine). Without an argument list main runs.
struct CallbackCall {
  std::uint64_t fn_hash = 0;
  std::optional<std::vector<halang::value::Value>> args;
  // The pending callback that fell due: its entry in the block's state is the one the run removes.
  std::optional<std::uint64_t> id;
};

// The services every run passes to its host functions.
struct RunServices {
  std::shared_ptr<logic::callback::CallbackScheduler> callbacks;
  std::shared_ptr<services::ScheduleLookup> schedules;
  std::shared_ptr<services::OperationModeStates> modes;
  std::shared_ptr<const clock::Clock> clock = clock::system();
  std::shared_ptr<ext::http::ScriptHttp> http;  // the requests of http::call
};

// What one run is given. Channel ids are 1-based positions in `inputs` and `outputs`.
struct BlockRun {
  std::span<const std::uint8_t> program;      // the block's compiled image, loaded by the run's machine
  const halang::vm::Program* kept = nullptr;  // the same image loaded and kept: run without a reload
  ext::HostSet hosts = ext::all_hosts();      // the host functions the run binds (those `kept` names)
  halang::vm::Vm* machine = nullptr;          // the block's kept machine, reset after the run; none: a new one
  const BlockId* block_id = nullptr;
  const BlockConfig* config = nullptr;  // none: the script sees an empty configuration
  std::shared_ptr<LogicBlockState> state;
  std::span<const LogicBlockDescriptorIO> outputs;  // the list the output functions search
  std::span<const LogicBlockDescriptorIO> inputs;
  const RunServices* services = nullptr;
  bool callback = false;       // a due callback started the run
  bool config_change = false;  // the run follows a change of operation mode
  std::optional<CallbackCall> call;
  halang::vm::RunLimits limits;  // a new machine's budget and caps; a kept one runs with its own
};

// A process block: the trigger's channel selects the input (channel 0 is refused) whose value is
// stored and whose id is the script's `input::channel`, unless a flag names the run "callback" or
// "config_change". The output changes of the run, in the order made.
Result<std::vector<BlockStateEvent>> execute_process(BlockRun run, const BlockStateEvent& trigger);
// The same run with its changes appended to `changes` (nothing appended when it fails). The
// trigger may be an element of `changes`: the run reads it before it appends.
Status execute_process(BlockRun run, const BlockStateEvent& trigger, std::vector<BlockStateEvent>& changes);
// An output block: as a process block, channel 0 taken as 1, with `register::set` in place of the
// output functions. The register value (0 when the script set none), also stored.
Result<BlockRegisterEvent> execute_output(BlockRun run, const BlockStateEvent& trigger);
// An input block: the value is stored as its register value and is the script's `input::value`;
// `input::channel` is "input" (or "callback", "config_change").
Result<std::vector<BlockStateEvent>> execute_input(BlockRun run, std::int64_t value);
// A scheduled block. Activation (`activate` set): main runs, then "last_activation_ts" holds the
// current Unix time in seconds. Calculation: "std::next_activation_at" is called and the number
// it returns is stored as "next_activation_ts"; `input::channel` is not bound.
Result<std::vector<BlockStateEvent>> next_activation_at(BlockRun run, bool activate);

// The typed configuration values: for each key of the map, the first config variable of that id
// types its text (keys without a variable are left out). BOOLEAN: true exactly for "true";
// NUMBER: a 64-bit integer, else a float (also inf and nan), else 0.0; STRING: the text; ENUM,
// SCHEDULE, OPERATION_MODE: a 64-bit integer, else 0. Never fails.
ConfigValues collect_config_values(const std::map<std::string, std::string>& values,
                                   std::span<const LogicBlockDescriptorVariable> variables);

// A script value of a stored value; a text with a NUL byte cannot be one.
using ext::to_vm_value;

}  // namespace commons::hlvm
