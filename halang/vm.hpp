#pragma once
// The machine handle of the host: a machine with the language's standard host functions bound
// (`time::uptime`, `json::get`, `std::print`, `math::random`), into which the host binds its own
// functions by script name, and through which it runs an image's main or calls one of its
// functions with argument values.
//
//   halang::vm::Vm vm;
//   vm.register_host(&set_output, halang::vm::HostNative::OutputSet, &output_context);
//   if (auto st = vm.run(image); st != 0) ...                     // 0 or the run status
//   auto r = vm.call(image, "on_input", std::move(args));         // a Value, or a status
//   auto r = vm.call_hash(image, halang::vm::fn_hash("on_input"), std::move(args));
//
// A program that runs often is loaded once and kept (checked and translated once; shared by any
// number of machines and threads), then run or called without being checked again:
//
//   auto program = halang::vm::load_program(image);              // or the load status
//   vm.run(**program);  vm.call(**program, "on_input", std::move(args));
//
// A machine is used by one thread at a time. A host that runs a block often keeps its machine and
// resets it after each run (`reset`): the next run then starts as on a new machine.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "halang/core/builtins.hpp"
#include "halang/core/limits.hpp"
#include "halang/core/program.hpp"
#include "halang/core/status.hpp"
#include "halang/value.hpp"

namespace halang::core {
class Vm;
}

namespace halang::vm {

using core::NativeFn;
using core::Status;

// Run limits of a machine: instruction budget (321 when spent), value-stack cap (322), text,
// array and map caps (323). Defaults: 50,000,000 instructions, 65,536 values, 64 MiB per text,
// 1,000,000 elements.
using RunLimits = core::RunLimits;

// The host functions the host can bind, by script name.
enum class HostNative : std::uint8_t {
  CallbackClear = 0,                 // callback::clear
  InputChannel = 1,                  // input::channel
  InputValue = 2,                    // input::value
  InputGet = 3,                      // input::get
  OutputGet = 4,                     // output::get
  StateGet = 5,                      // state::get
  StdPrint = 6,                      // std::print
  CallbackSet = 7,                   // callback::set
  OutputSet = 8,                     // output::set
  RegisterSet = 9,                   // register::set
  StateSet = 10,                     // state::set
  ConfigGet = 11,                    // config::get
  TimeUptime = 12,                   // time::uptime
  ScheduleGetEntryType = 13,         // schedule::get_entry_type
  ScheduleGetEntryValue = 14,        // schedule::get_entry_value
  ScheduleGetNextActivationTs = 15,  // schedule::get_next_activation_ts
  ScheduleGetOperationMode = 16,     // schedule::get_operation_mode
  OperationModeGetState = 17,        // operation_mode::get_state
  OperationModeSetState = 18,        // operation_mode::set_state
  HttpCall = 19,                     // http::call
  StdTest = 20,                      // std::test
  JsonGet = 21,                      // json::get
  OutputToggle = 22,                 // output::toggle
  CryptoRs256Sign = 23,              // crypto::rs256_sign
  MathRandom = 24,                   // math::random
};
inline constexpr std::size_t kHostNativeCount = 25;

// The machine's host slot of a host function.
std::uint32_t host_slot(HostNative native) noexcept;
// The script name of a host function ("output::set").
std::string_view script_name(HostNative native) noexcept;

// A checked, translated program image, kept and shared.
using Program = core::Program;
// Checks and translates a copy of the image: the kept program, or the load status (312 for no
// bytes, 311, 301, 318, 313).
base::Result<std::shared_ptr<const Program>, Status> load_program(std::span<const std::uint8_t> image);

// The 64-bit name hash under which a machine finds a script function.
std::uint64_t fn_hash(std::string_view name) noexcept;

class Vm {
 public:
  Vm();
  explicit Vm(const RunLimits& limits);
  ~Vm();
  Vm(Vm&&) noexcept;
  Vm& operator=(Vm&&) noexcept;
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // Makes the machine as a new one, keeping only its limits: what the last run left (its stack,
  // registers and the objects only they held, cycles included) is freed, and the host's own
  // bindings are undone (the standard host functions stay bound).
  void reset() noexcept;

  // Binds the host function with its user data (passed back untouched, not owned); binding a
  // function again replaces the earlier binding. A null function changes nothing.
  void register_host(NativeFn fn, HostNative native, void* user) noexcept;

  const RunLimits& limits() const noexcept;
  void set_limits(const RunLimits& limits) noexcept;

  // Loads the image and runs main: 0, or the load or run status.
  Status run(std::span<const std::uint8_t> image);
  // Loads the image and calls the function with the arguments, which belong to the machine from
  // here on whatever the outcome: the returned value (the Int 0 for a function that returns
  // nothing), or the status. A returned array, map or other object is refused with 313 (after
  // the error record "Error creating return value: unsupported value" under halang::vm), and so
  // are more than 255 arguments.
  base::Result<value::Value, Status> call_hash(std::span<const std::uint8_t> image, std::uint64_t hash,
                                               std::vector<value::Value> args = {});
  base::Result<value::Value, Status> call(std::span<const std::uint8_t> image, std::string_view name,
                                          std::vector<value::Value> args = {});
  // The same for a kept program (no load: it was checked once), which must outlive the run.
  Status run(const Program& program);
  base::Result<value::Value, Status> call_hash(const Program& program, std::uint64_t hash,
                                               std::vector<value::Value> args = {});
  base::Result<value::Value, Status> call(const Program& program, std::string_view name,
                                          std::vector<value::Value> args = {});

  // The core machine, for what the handle does not cover (inspection in tests).
  core::Vm& core() noexcept { return *core_; }

 private:
  std::unique_ptr<core::Vm> core_;
};

}  // namespace halang::vm
