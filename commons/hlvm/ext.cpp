/*
 * Connects script programs to the host: it converts values between the host's and the script's
 * types, collects a run's state writes, and registers the native functions a program can call.
 * hosts_named first finds which host functions a program mentions, and register_extensions binds
 * only those enabled in its host set, each with its context pointer. RunWrites holds state changes
 * back until apply hands them over as one batch. Natives report through answer and refuse, which
 * turn a result or a message into a status.
 */
#include "commons/hlvm/ext.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "commons/logger/log.hpp"
#include "halang/core/builtins.hpp"

namespace commons::hlvm::ext {

namespace {

using halang::vm::HostNative;

// Registration takes a plain void*, so constness is dropped here; the natives bound this way must
// still treat the object as const.
void* user(const void* p) { return const_cast<void*>(p); }

}  // namespace

const VarVal* ConfigValues::find(std::string_view key) const noexcept {
  // The binary search relies on entries_ being sorted by key in ascending order. lower_bound stops
  // at the first key not less than the wanted one, so equality still has to be checked.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

// Keeps at most one entry per kind and id: a repeated write replaces the value in place and keeps
// its original position, so the last value wins.
void RunWrites::put(logic::state::StateKind kind, std::string_view id, VarVal&& value) {
  for (auto& w : writes_)
    if (w.key.kind == kind && w.key.id == id) {
      w.value = std::move(value);
      return;
    }
  writes_.push_back(logic::state::StateWrite{{kind, id}, std::move(value)});
}

// The pointer refers into writes_, so do not keep it across a later put or apply.
const VarVal* RunWrites::find(logic::state::StateKind kind, std::string_view id) const noexcept {
  for (const auto& w : writes_)
    if (w.key.kind == kind && w.key.id == id) return &w.value;
  return nullptr;
}

void RunWrites::apply(LogicBlockState& state) {
  if (writes_.empty()) return;
  // The span is mutable, so the entries may be changed by the call; clearing them afterwards makes
  // a second apply without new writes do nothing.
  state.insert_values(std::span<logic::state::StateWrite>(writes_.data(), writes_.size()));
  writes_.clear();
}

halang::value::Number to_script_number(const descriptors::varval::Number& n) noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&n.v)) return halang::value::Number::Int(*i);
  if (const auto* f = std::get_if<double>(&n.v)) return halang::value::Number::Float(*f);
  // Bool is what remains after the two tests. In a noexcept function, a further alternative in the
  // variant would make std::get throw and end the process, so extend this chain along with the
  // type.
  return halang::value::Number::Bool(std::get<bool>(n.v));
}

descriptors::varval::Number from_script_number(const halang::value::Number& n) noexcept {
  switch (n.kind) {
    case halang::value::Number::Kind::Int:
      return descriptors::varval::Number::Int(n.i);
    case halang::value::Number::Kind::Float:
      return descriptors::varval::Number::Float(n.f);
    case halang::value::Number::Kind::Bool:
      // Bool leaves the switch and is built below, which gives the function a return on every
      // path.
      break;
  }
  return descriptors::varval::Number::Bool(n.b);
}

Result<halang::value::Value> to_vm_value(const VarVal& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return halang::value::Value::from_str(*text);
  return halang::value::Value::from_number(to_script_number(std::get<descriptors::varval::Number>(value)));
}

// Text is tested first because it sits in the outer variant; the numeric kinds are one level
// deeper, inside Number. The kind is preserved, so integer 1, floating 1.0 and true stay distinct.
logic::events::BlockChannelValue to_channel_value(const VarVal& value) {
  using logic::events::BlockChannelValue;
  if (const auto* text = std::get_if<std::string>(&value)) return BlockChannelValue::text(*text);
  const auto& n = std::get<descriptors::varval::Number>(value).v;
  if (const auto* i = std::get_if<std::int64_t>(&n)) return BlockChannelValue::integer(*i);
  if (const auto* f = std::get_if<double>(&n)) return BlockChannelValue::floating(*f);
  return BlockChannelValue::boolean(std::get<bool>(n));
}

VarVal to_var_val(const logic::events::BlockChannelValue& value) {
  using descriptors::varval::Number;
  // Here text and numbers are alternatives of one flat variant, unlike in VarVal, so the numbers
  // have to be wrapped in Number again.
  const auto& v = value.get();
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return Number::Int(*i);
  if (const auto* f = std::get_if<double>(&v)) return Number::Float(*f);
  return Number::Bool(std::get<bool>(v));
}

// Logs the message and returns the bad-argument status, so a native can refuse in a single return
// statement.
Status refuse(std::string_view target, std::string_view message) {
  logger::error(target, "{}", message);
  return halang::core::status::kBadArgument;
}

Status answer(std::string_view target, std::string_view name, halang::core::Value* ret, const VarVal& value) {
  // The conversion is finished before ret is touched: on failure the script's return slot keeps
  // its old content and the call is refused with the function's name in the message.
  auto script_value = to_vm_value(value);
  if (!script_value) return refuse(target, std::string(name) + ": " + script_value.error());
  halang::value::ValueRef(ret).assign(script_value.value());
  return halang::core::status::kOk;
}

void log_failure(std::string_view target, std::string_view name, std::string_view what) noexcept {
  try {
    logger::error(target, "{}: failed: {}", name, what);
  } catch (...) {
  }
}

HostSet hosts_named(const halang::vm::Program& program) noexcept {
  // Every call of a host function goes through the native row its constant names.
  std::bitset<halang::core::kNativeCount> rows;
  // Negative rows mark constants that name no native, and the upper bound keeps set() from
  // throwing. A function counts as soon as a constant names it, even if the call is never reached.
  for (std::size_t i = 0; i < program.constants().size(); ++i)
    if (const std::int16_t row = program.native_row(i); row >= 0 && static_cast<std::size_t>(row) < rows.size())
      rows.set(static_cast<std::size_t>(row));
  HostSet named;
  // Translates back from table rows to HostNative numbers, which are the bit positions
  // register_extensions tests.
  for (std::size_t n = 0; n < halang::vm::kHostNativeCount; ++n) {
    const auto row = halang::core::host_slot_row(halang::vm::host_slot(static_cast<HostNative>(n)));
    if (row && *row < rows.size() && rows.test(*row)) named.set(n);
  }
  return named;
}

// Context pointers are stored in the VM as given, so the objects behind ext must outlive the
// script runs that use them.
void register_extensions(halang::vm::Vm& vm, const Extensions& ext) {
  auto bind = [&](halang::vm::NativeFn fn, HostNative native, void* usr) {
    if (ext.hosts.test(static_cast<std::size_t>(native))) vm.register_host(fn, native, usr);
  };
  // Down to the outputs, a null context means the function is not registered at all. From the
  // callbacks on, functions are bound even with a null context, and must handle that themselves.
  if (ext.channel != nullptr) bind(&input::get_current_channel, HostNative::InputChannel, user(ext.channel));
  if (ext.value != nullptr) bind(&input::get_current_value, HostNative::InputValue, user(ext.value));
  if (ext.sink != nullptr) bind(&register_::set_register, HostNative::RegisterSet, ext.sink);
  if (ext.outputs != nullptr) {
    bind(&output::set_output, HostNative::OutputSet, ext.outputs);
    bind(&output::get_output, HostNative::OutputGet, ext.outputs);
    bind(&output::toggle_output, HostNative::OutputToggle, ext.outputs);
  }
  // Without a scheduler there is no callback context: the callback functions refuse.
  void* callbacks = ext.callback != nullptr && ext.callback->scheduler ? ext.callback : nullptr;
  bind(&callback::callback, HostNative::CallbackSet, callbacks);
  bind(&callback::clear_callback, HostNative::CallbackClear, callbacks);
  // http::call likewise, and refuses also without the script HTTP service.
  bind(&http::http_call, HostNative::HttpCall, callbacks);
  bind(&config::get_config, HostNative::ConfigGet, user(ext.config));
  bind(&input::get_input, HostNative::InputGet, ext.input);
  bind(&state::get_state, HostNative::StateGet, ext.state);
  bind(&state::set_state, HostNative::StateSet, ext.state);
  bind(&schedule::schedule_get_entry_type, HostNative::ScheduleGetEntryType, ext.schedules);
  bind(&schedule::schedule_get_entry_value, HostNative::ScheduleGetEntryValue, ext.schedules);
  bind(&schedule::schedule_get_operation_mode, HostNative::ScheduleGetOperationMode, ext.schedules);
  bind(&schedule::schedule_get_next_activation_ts, HostNative::ScheduleGetNextActivationTs, ext.schedules);
  // Signing is bound without a context, so it depends on nothing in ext except its bit in hosts.
  bind(&crypto::crypto_rs256_sign, HostNative::CryptoRs256Sign, nullptr);
  bind(&operation_mode::operation_mode_get_state, HostNative::OperationModeGetState, ext.modes);
  bind(&operation_mode::operation_mode_set_state, HostNative::OperationModeSetState, ext.modes);
}

}  // namespace commons::hlvm::ext
