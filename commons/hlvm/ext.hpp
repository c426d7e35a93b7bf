#pragma once
// The host functions through which block scripts reach the studio (`output::set`, `state::get`,
// `input::value`, ...), grouped by area, with the contexts a block run binds them to, and
// `register_extensions`, which binds them into the fresh machine of one run.
//
// Every host function checks, in this order, its arguments (count and presence), its context,
// its result slot (when it returns something) and the kinds of its arguments; a failed check is
// logged at error level under its area's target ("commons::hlvm::ext::output", ...) and answers
// 313, which ends the run. No check fails after the first write. Nothing a host function throws
// leaves it: an exception is logged and answered with 313 (323 when memory ran out).

#include <bitset>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "commons/clock.hpp"
#include "commons/descriptors/block.hpp"
#include "commons/descriptors/varval.hpp"
#include "commons/hlvm/services.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/events.hpp"
#include "commons/logic/state.hpp"
#include "halang/value.hpp"
#include "halang/vm.hpp"

namespace commons::hlvm::ext {

namespace http {
class ScriptHttp;
}

using descriptors::block::LogicBlockDescriptorIO;
using descriptors::varval::VarVal;
using halang::core::Status;
using logic::block::BlockId;
using logic::events::BlockStateEvent;
using logic::state::LogicBlockState;

// The configuration values of one run: config key to typed value, in key order.
class ConfigValues {
 public:
  ConfigValues() = default;
  explicit ConfigValues(std::vector<std::pair<std::string_view, VarVal>> entries) : entries_(std::move(entries)) {}
  // The value of the key; none when the run's configuration has no such key.
  const VarVal* find(std::string_view key) const noexcept;
  const std::vector<std::pair<std::string_view, VarVal>>& entries() const noexcept { return entries_; }

 private:
  std::vector<std::pair<std::string_view, VarVal>> entries_;  // keys borrowed from the block's config
};

// The writes of one run to its block's inputs, outputs and registers, kept instead of writing
// the state at once: the run's own reads find them, and they reach the state together, under
// one hold of its lock, when the run ends (whatever its outcome). A key written again keeps its
// place and takes the newer value.
class RunWrites {
 public:
  // The key's id must outlive the writes (the descriptor's variable ids do).
  void put(logic::state::StateKind kind, std::string_view id, VarVal&& value);
  // The value written last under the key, or none.
  const VarVal* find(logic::state::StateKind kind, std::string_view id) const noexcept;
  // Writes them into the state and forgets them.
  void apply(LogicBlockState& state);

 private:
  boost::container::small_vector<logic::state::StateWrite, 4> writes_;
};

// What the output functions act on: the block, the run's event list, the descriptor's outputs
// (a channel id is the 1-based position in this list) and the block's state, written through
// `writes` when the run keeps its writes (else at once).
struct OutputContext {
  const BlockId& block_id;
  std::vector<BlockStateEvent>& events;
  std::span<const LogicBlockDescriptorIO> outputs;
  LogicBlockState& state;
  RunWrites* writes = nullptr;
};

// What `input::get` reads: the block's state, and the run's kept writes first when there are.
struct InputContext {
  const LogicBlockState& state;
  const RunWrites* writes = nullptr;
};

// The register value an output block's script hands over; 0 until `register::set`.
struct RegisterSink {
  std::int64_t value = 0;
};

// What the callback functions act on. The state handle may outlive the run (a pending script
// HTTP request keeps it).
struct CallbackContext {
  const BlockId& block_id;
  std::shared_ptr<logic::callback::CallbackScheduler> scheduler;
  std::shared_ptr<LogicBlockState> state;
  const clock::Clock* clock = nullptr;  // due times count from its now
  // The requests of `http::call`; none: the function refuses.
  std::shared_ptr<http::ScriptHttp> http;
};

// What the schedule functions read: the cached schedules, the operation-mode flags and the clock
// whose local time of day they compare with the windows.
struct ScheduleContext {
  services::ScheduleLookup* schedules = nullptr;
  services::OperationModeStates* modes = nullptr;
  const clock::Clock* clock = nullptr;
};

// A set of host functions, one bit per halang::vm::HostNative.
using HostSet = std::bitset<halang::vm::kHostNativeCount>;
inline HostSet all_hosts() noexcept { return ~HostSet(); }
// The host functions that some call of the kept program names. The program reaches no other, so
// a run of it needs only these bound.
HostSet hosts_named(const halang::vm::Program& program) noexcept;

// Everything one run binds. `channel` and `value` bind `input::channel` and `input::value` when
// given; `outputs` binds the output functions, `sink` `register::set`, `callback` the callback
// functions; the rest is bound in every run. Only the functions in `hosts` are bound.
struct Extensions {
  const ConfigValues* config = nullptr;
  LogicBlockState* state = nullptr;
  InputContext* input = nullptr;
  OutputContext* outputs = nullptr;
  const halang::value::Value* value = nullptr;
  const halang::value::Value* channel = nullptr;
  RegisterSink* sink = nullptr;
  CallbackContext* callback = nullptr;
  ScheduleContext* schedules = nullptr;
  services::OperationModeStates* modes = nullptr;
  HostSet hosts = all_hosts();
};

// Binds the host functions into the machine; the contexts must outlive the machine's use of
// them (the run). Never fails. Without a callback scheduler the callback functions and
// http::call are bound without a context, and refuse.
void register_extensions(halang::vm::Vm& vm, const Extensions& ext);

// The host functions, by area. `usr` is the context named beside each.
namespace input {
Status get_current_channel(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                           void* usr) noexcept;  // Value
Status get_current_value(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                         void* usr) noexcept;  // Value
Status get_input(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                 void* usr) noexcept;  // InputContext
}  // namespace input
namespace output {
Status set_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                  void* usr) noexcept;  // OutputContext
Status get_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                  void* usr) noexcept;  // OutputContext
Status toggle_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                     void* usr) noexcept;  // OutputContext
}  // namespace output
namespace state {
Status get_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                 void* usr) noexcept;  // LogicBlockState
Status set_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                 void* usr) noexcept;  // LogicBlockState
}  // namespace state
namespace config {
Status get_config(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                  void* usr) noexcept;  // ConfigValues
}  // namespace config
namespace register_ {
Status set_register(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                    void* usr) noexcept;  // RegisterSink
}  // namespace register_
namespace operation_mode {
// OperationModeStates
Status operation_mode_get_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                void* usr) noexcept;
Status operation_mode_set_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                void* usr) noexcept;
}  // namespace operation_mode
namespace callback {
// CallbackContext
Status callback(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept;
Status clear_callback(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept;
}  // namespace callback
namespace schedule {
// ScheduleContext
Status schedule_get_entry_type(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                               void* usr) noexcept;
Status schedule_get_entry_value(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                void* usr) noexcept;
Status schedule_get_operation_mode(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                   void* usr) noexcept;
Status schedule_get_next_activation_ts(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                       void* usr) noexcept;
// The next window boundary after the local wall time `now` (a Unix time): the first `st` or `et`
// of any entry later than the time of day, today, else the smallest tomorrow, else (no entries)
// tomorrow's midnight; as the first Unix time after `now` that reads as that wall time.
std::int64_t next_activation(const logic_config::schedules::Schedule& schedule, std::int64_t now);
}  // namespace schedule
namespace http {
Status http_call(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                 void* usr) noexcept;  // CallbackContext
}  // namespace http
namespace crypto {
Status crypto_rs256_sign(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                         void* usr) noexcept;  // none
// RSA keys over this many bits are refused (the work of a call grows with the cube of the size).
inline constexpr int kMaxKeyBits = 4096;
// The RS256 signature of the data's bytes in Base64url without padding; the key is one
// unencrypted PKCS#8 PEM block of an RSA key, checked once and then kept by its text's digest.
// The work is charged to the running script; "the run's instruction budget is spent" when it
// cannot be. Errors never quote the key.
Result<std::string> rs256_sign(std::string_view data, std::string_view private_key_pem);
}  // namespace crypto

// Shared by the host functions: a script number from a stored number and back, and a script
// value of a stored value (a text with a NUL byte cannot be one).
halang::value::Number to_script_number(const descriptors::varval::Number& n) noexcept;
descriptors::varval::Number from_script_number(const halang::value::Number& n) noexcept;
Result<halang::value::Value> to_vm_value(const VarVal& value);
// The value of a block event from a stored value, and back.
logic::events::BlockChannelValue to_channel_value(const VarVal& value);
VarVal to_var_val(const logic::events::BlockChannelValue& value);

// Logs the message at error level under the target and answers 313.
Status refuse(std::string_view target, std::string_view message);

// Writes the stored value into the result slot and answers 0; a text with a NUL byte is refused
// as "name: <the NUL error>" and nothing is written.
Status answer(std::string_view target, std::string_view name, halang::core::Value* ret, const VarVal& value);

// "name: failed: what" at error level; never throws.
void log_failure(std::string_view target, std::string_view name, std::string_view what) noexcept;

// Runs a host function's body so that nothing it throws leaves it: an exception is logged at
// error level under the target, beginning with the function's name, and answered with 313, or
// with 323 when memory ran out.
template <class Body>
Status guarded(std::string_view target, std::string_view name, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    log_failure(target, name, "out of memory");
    return halang::core::status::kSizeCap;
  } catch (const std::exception& e) {
    log_failure(target, name, e.what());
  } catch (...) {
    log_failure(target, name, "unknown exception");
  }
  return halang::core::status::kBadArgument;
}

}  // namespace commons::hlvm::ext
