#include "commons/hlvm/hlvm.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "commons/descriptors/varval.hpp"
#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"
#include "halang/vm.hpp"

namespace commons::hlvm {

namespace {

constexpr std::string_view kTarget = "commons::hlvm";

using descriptors::block::LogicBlockDescriptorVariableType;
using descriptors::varval::Number;
using halang::value::Value;

constexpr std::string_view kNextActivation = "std::next_activation_at";

// How one run sets up its machine.
struct Setup {
  std::optional<std::string_view> channel;  // input::channel; none: not bound
  const VarVal* incoming = nullptr;         // input::value
  bool outputs = false;                     // the output functions, else register::set
  std::optional<std::int64_t> input_register;
  enum class Entry { Main, NextActivation } entry = Entry::Main;
  ext::RunWrites* writes = nullptr;  // the run's kept writes
  // Where the output functions append the run's changes; none: the outcome's own list.
  std::vector<BlockStateEvent>* changes = nullptr;
};

// The run's kept writes reach the block's state when the run ends, however it ends.
struct WritesApplied {
  ext::RunWrites& writes;
  LogicBlockState& state;
  ~WritesApplied() {
    try {
      writes.apply(state);
    } catch (const std::exception& e) {
      ext::log_failure(kTarget, "block state", e.what());
    }
  }
};

struct Outcome {
  std::vector<BlockStateEvent> events;
  ext::RegisterSink sink;
  std::optional<halang::value::Number> next_activation;
};

std::string status_text(halang::core::Status status) { return std::to_string(status); }

// A run stopped at one of its limits is logged with the limit and the block.
void log_limit(const BlockId* block, const halang::vm::RunLimits& limits, halang::core::Status status) {
  std::string limit;
  if (status == halang::core::status::kBudget)
    limit = fmt::format("the instruction budget of {} instructions", limits.instruction_budget);
  else if (status == halang::core::status::kStackCap)
    limit = fmt::format("the value stack cap of {} values", limits.stack_cap);
  else if (status == halang::core::status::kSizeCap)
    limit = fmt::format("a size cap ({} bytes a text, {} elements, {} bytes alive at once)", limits.text_cap,
                        limits.element_cap, limits.memory_budget);
  else
    return;
  logger::error(kTarget, "block {} stopped at {} ({})", block != nullptr ? block->str() : std::string("?"), limit,
                status);
}

// Whether the run binds the host function (the kept program names it).
bool binds(const BlockRun& run, halang::vm::HostNative native) {
  return run.hosts.test(static_cast<std::size_t>(native));
}

// The script value of a text or stored value that the run hands to a host function: made only
// when that function is bound, but refused alike when it is not.
Result<std::optional<Value>> script_text(std::string_view text, bool bound) {
  if (!bound) {
    if (auto e = halang::value::check_no_nul(text)) return err(std::move(*e));
    return std::optional<Value>{};
  }
  auto v = Value::from_str(text);
  if (!v) return err(std::move(v).error());
  return std::optional<Value>(std::move(v).value());
}

Result<std::optional<Value>> script_value(const VarVal& value, bool bound) {
  if (const auto* text = std::get_if<std::string>(&value)) return script_text(*text, bound);
  return std::optional<Value>(Value::from_number(ext::to_script_number(std::get<Number>(value))));
}

Result<Outcome> run_script(BlockRun& run, const Setup& setup) {
  using halang::vm::HostNative;
  std::optional<Value> channel;
  if (setup.channel) {
    auto v = script_text(*setup.channel, binds(run, HostNative::InputChannel));
    if (!v) return err(std::move(v).error());
    channel = std::move(v).value();
  }
  const ConfigValues config = run.config != nullptr && run.config->values != nullptr
                                  ? collect_config_values(*run.config->values, run.config->variables)
                                  : ConfigValues{};
  // A kept machine is reset however the run ends, so that it holds nothing of the run (no
  // objects, no bindings to this run's contexts) until the next.
  std::optional<halang::vm::Vm> fresh;
  halang::vm::Vm& vm = run.machine != nullptr ? *run.machine : fresh.emplace(run.limits);
  struct ResetAfter {
    halang::vm::Vm* machine;
    ~ResetAfter() {
      if (machine != nullptr) machine->reset();
    }
  } reset_after{run.machine};
  auto incoming = script_value(*setup.incoming, binds(run, HostNative::InputValue));
  if (!incoming) return err(std::move(incoming).error());

  Outcome out;
  ext::OutputContext outputs{*run.block_id, setup.changes != nullptr ? *setup.changes : out.events, run.outputs,
                             *run.state, setup.writes};
  ext::InputContext inputs{*run.state, setup.writes};
  // The callback context holds the services' handles: made only for a run that can use it.
  std::optional<ext::CallbackContext> callbacks;
  if (binds(run, HostNative::CallbackSet) || binds(run, HostNative::CallbackClear) || binds(run, HostNative::HttpCall))
    callbacks.emplace(ext::CallbackContext{*run.block_id, run.services->callbacks, run.state, run.services->clock.get(),
                                           run.services->http});
  ext::ScheduleContext schedules{run.services->schedules.get(), run.services->modes.get(), run.services->clock.get()};
  ext::Extensions bind;
  bind.config = &config;
  bind.state = run.state.get();
  bind.input = &inputs;
  bind.outputs = setup.outputs ? &outputs : nullptr;
  bind.value = incoming->has_value() ? &**incoming : nullptr;
  bind.channel = channel ? &*channel : nullptr;
  bind.sink = setup.outputs ? nullptr : &out.sink;
  bind.callback = callbacks ? &*callbacks : nullptr;
  bind.schedules = &schedules;
  bind.modes = run.services->modes.get();
  bind.hosts = run.hosts;
  ext::register_extensions(vm, bind);

  if (setup.input_register)
    setup.writes->put(logic::state::StateKind::InputRegister, {}, Number::Int(*setup.input_register));

  if (setup.entry == Setup::Entry::NextActivation) {
    auto returned = run.kept ? vm.call(*run.kept, kNextActivation) : vm.call(run.program, kNextActivation);
    if (!returned) log_limit(run.block_id, vm.limits(), returned.error());
    if (!returned) return err(status_text(returned.error()));
    auto number = returned->as_number();
    if (!number) return err(std::move(number).error());
    out.next_activation = number.value();
  } else if (run.call && run.call->args) {
    auto returned = run.kept ? vm.call_hash(*run.kept, run.call->fn_hash, std::move(*run.call->args))
                             : vm.call_hash(run.program, run.call->fn_hash, std::move(*run.call->args));
    if (!returned) log_limit(run.block_id, vm.limits(), returned.error());
    if (!returned) return err(status_text(returned.error()));
  } else if (const auto status = run.kept ? vm.run(*run.kept) : vm.run(run.program);
             status != halang::core::status::kOk) {
    log_limit(run.block_id, vm.limits(), status);
    return err(status_text(status));
  }
  return out;
}

// "callback" or "config_change" when a flag names the run, else none.
std::optional<std::string_view> flagged_trigger(const BlockRun& run) {
  if (run.callback) return std::string_view("callback");
  if (run.config_change) return std::string_view("config_change");
  return std::nullopt;
}

// The trigger of an input-triggered process or output run: the id of the input at the event's
// channel, after its value is stored under that input.
Result<std::string_view> select_input(BlockRun& run, const BlockStateEvent& trigger, bool process,
                                      ext::RunWrites& writes) {
  std::uint32_t channel = trigger.pointer.channel_id;
  if (channel == 0) {
    if (process) return err("input descriptor not found during execute_process, channel_id is 0");
    channel = 1;
  }
  if (channel > run.inputs.size()) {
    if (process)
      return err("input descriptor not found during execute_process, channel_id: " + std::to_string(channel - 1));
    return err("input descriptor not found during execute_output");
  }
  const std::string& id = run.inputs[channel - 1].variable.id;
  writes.put(logic::state::StateKind::Input, id, ext::to_var_val(trigger.value));
  return std::string_view(id);
}

// The script's `input::channel` of a process or output run: the flag's name, else the input
// that select_input finds.
Result<std::string_view> trigger_channel(BlockRun& run, const BlockStateEvent& trigger, bool process,
                                         ext::RunWrites& writes) {
  if (auto flagged = flagged_trigger(run)) return *flagged;
  return select_input(run, trigger, process, writes);
}

}  // namespace

Status execute_process(BlockRun run, const BlockStateEvent& trigger, std::vector<BlockStateEvent>& changes) {
  // A run that fails, or throws, leaves the list as it found it.
  struct Appended {
    std::vector<BlockStateEvent>& changes;
    std::size_t before;
    bool kept = false;
    ~Appended() {
      if (!kept) changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(before), changes.end());
    }
  } appended{changes, changes.size()};
  ext::RunWrites writes;
  const WritesApplied applied{writes, *run.state};
  // The trigger is read here, before the run appends anything (it may be an element of the list).
  auto channel = trigger_channel(run, trigger, true, writes);
  if (!channel) return err(std::move(channel).error());
  Setup setup;
  setup.writes = &writes;
  setup.channel = channel.value();
  const VarVal incoming = ext::to_var_val(trigger.value);
  setup.incoming = &incoming;
  setup.outputs = true;
  setup.changes = &changes;
  auto out = run_script(run, setup);
  if (!out) return err(std::move(out).error());
  appended.kept = true;
  return {};
}

Result<std::vector<BlockStateEvent>> execute_process(BlockRun run, const BlockStateEvent& trigger) {
  std::vector<BlockStateEvent> changes;
  if (auto done = execute_process(std::move(run), trigger, changes); !done) return err(std::move(done).error());
  return changes;
}

Result<BlockRegisterEvent> execute_output(BlockRun run, const BlockStateEvent& trigger) {
  ext::RunWrites writes;
  const WritesApplied applied{writes, *run.state};
  auto channel = trigger_channel(run, trigger, false, writes);
  if (!channel) return err(std::move(channel).error());
  Setup setup;
  setup.writes = &writes;
  setup.channel = channel.value();
  const VarVal incoming = ext::to_var_val(trigger.value);
  setup.incoming = &incoming;
  auto out = run_script(run, setup);
  if (!out) return err(std::move(out).error());
  writes.put(logic::state::StateKind::OutputRegister, {}, Number::Int(out->sink.value));
  return BlockRegisterEvent{run.block_id->str(), out->sink.value};
}

Result<std::vector<BlockStateEvent>> execute_input(BlockRun run, std::int64_t value) {
  ext::RunWrites writes;
  const WritesApplied applied{writes, *run.state};
  Setup setup;
  setup.writes = &writes;
  setup.channel = flagged_trigger(run);
  if (!setup.channel) setup.channel = std::string_view("input");
  const VarVal incoming{Number::Int(value)};
  setup.incoming = &incoming;
  setup.outputs = true;
  setup.input_register = value;
  auto out = run_script(run, setup);
  if (!out) return err(std::move(out).error());
  return std::move(out->events);
}

Result<std::vector<BlockStateEvent>> next_activation_at(BlockRun run, bool activate) {
  ext::RunWrites writes;
  const WritesApplied applied{writes, *run.state};
  Setup setup;
  setup.writes = &writes;
  if (activate) setup.channel = std::string_view("");
  const VarVal incoming{Number::Bool(true)};
  setup.incoming = &incoming;
  setup.outputs = true;
  setup.entry = activate ? Setup::Entry::Main : Setup::Entry::NextActivation;
  // The calculation calls its function by name; a callback call never reaches a scheduled run.
  if (!activate) run.call.reset();
  auto out = run_script(run, setup);
  if (!out) return err(std::move(out).error());
  if (activate)
    writes.put(logic::state::StateKind::State, "last_activation_ts", Number::Int(run.services->clock->unix_now()));
  else
    writes.put(logic::state::StateKind::State, "next_activation_ts", ext::from_script_number(*out->next_activation));
  return std::move(out->events);
}

ConfigValues collect_config_values(const std::map<std::string, std::string>& values,
                                   std::span<const LogicBlockDescriptorVariable> variables) {
  std::vector<std::pair<std::string_view, VarVal>> entries;
  entries.reserve(values.size());
  for (const auto& [key, text] : values) {
    const LogicBlockDescriptorVariable* var = nullptr;
    for (const auto& v : variables)
      if (v.id == key) {
        var = &v;
        break;
      }
    if (var == nullptr) continue;
    VarVal value;
    switch (var->kind) {
      case LogicBlockDescriptorVariableType::Boolean:
        value = Number::Bool(text == "true");
        break;
      case LogicBlockDescriptorVariableType::Number:
        if (auto i = json::parse_i64(text)) {
          value = Number::Int(*i);
        } else {
          auto f = descriptors::varval::parse_float(text);
          value = Number::Float(f ? *f : 0.0);
        }
        break;
      case LogicBlockDescriptorVariableType::String:
        value = text;
        break;
      case LogicBlockDescriptorVariableType::Enum:
      case LogicBlockDescriptorVariableType::Schedule:
      case LogicBlockDescriptorVariableType::OperationMode: {
        auto i = json::parse_i64(text);
        value = Number::Int(i ? *i : 0);
        break;
      }
    }
    entries.emplace_back(key, std::move(value));
  }
  // The map's keys come in order, so the values can be found by halving.
  return ConfigValues(std::move(entries));
}

}  // namespace commons::hlvm
