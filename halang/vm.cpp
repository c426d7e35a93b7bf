#include "halang/vm.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "halang/core/hash.hpp"
#include "halang/core/vm.hpp"
#include "halang/log.hpp"
#include "halang/stdimpl/json.hpp"
#include "halang/stdimpl/print.hpp"
#include "halang/stdimpl/random.hpp"
#include "halang/stdimpl/uptime.hpp"

namespace halang::vm {

namespace {

constexpr std::string_view kTarget = "halang::vm";

struct HostRow {
  std::string_view name;
  std::uint32_t slot;
};

// By enumerator; the host slots list the schedule functions in another order.
constexpr std::array<HostRow, kHostNativeCount> kHostRows = {{
    {"callback::clear", 0},
    {"input::channel", 1},
    {"input::value", 2},
    {"input::get", 3},
    {"output::get", 4},
    {"state::get", 5},
    {"std::print", 6},
    {"callback::set", 7},
    {"output::set", 8},
    {"register::set", 9},
    {"state::set", 10},
    {"config::get", 11},
    {"time::uptime", 12},
    {"schedule::get_entry_type", 13},
    {"schedule::get_entry_value", 14},
    {"schedule::get_next_activation_ts", 18},
    {"schedule::get_operation_mode", 15},
    {"operation_mode::get_state", 16},
    {"operation_mode::set_state", 17},
    {"http::call", 19},
    {"std::test", 20},
    {"json::get", 21},
    {"output::toggle", 22},
    {"crypto::rs256_sign", 23},
    {"math::random", 24},
}};

// Every row names the script function that the machine's native table keeps in that slot.
constexpr bool rows_match_slots() {
  for (const HostRow& row : kHostRows) {
    bool found = false;
    for (const auto& b : core::kBuiltins)
      if (b.host_slot == static_cast<int>(row.slot)) found = b.name == row.name;
    if (!found) return false;
  }
  return true;
}
static_assert(rows_match_slots());

void bind_standard(core::Vm& vm) {
  vm.bind_host(host_slot(HostNative::TimeUptime), &stdimpl::uptime::uptime, nullptr);
  vm.bind_host(host_slot(HostNative::JsonGet), &stdimpl::json::get, nullptr);
  vm.bind_host(host_slot(HostNative::StdPrint), &stdimpl::print::print, nullptr);
  vm.bind_host(host_slot(HostNative::MathRandom), &stdimpl::random::random, nullptr);
}

// The native table of a new machine: the standard host functions bound, the others not.
const std::array<core::NativeEntry, core::kNativeCount>& standard_table() noexcept {
  static const auto kTable = [] {
    core::Vm vm;
    bind_standard(vm);
    std::array<core::NativeEntry, core::kNativeCount> table{};
    std::copy(vm.natives().begin(), vm.natives().end(), table.begin());
    return table;
  }();
  return kTable;
}

}  // namespace

std::uint32_t host_slot(HostNative native) noexcept { return kHostRows[static_cast<std::size_t>(native)].slot; }
std::string_view script_name(HostNative native) noexcept { return kHostRows[static_cast<std::size_t>(native)].name; }

std::uint64_t fn_hash(std::string_view name) noexcept { return core::name_hash(name); }

base::Result<std::shared_ptr<const Program>, Status> load_program(std::span<const std::uint8_t> image) {
  return Program::load(image);
}

Vm::Vm() : core_(std::make_unique<core::Vm>()) {
  bind_standard(*core_);
  core_->restore_hosts(standard_table());  // the standard bindings are the ones a reset returns to
}
Vm::Vm(const RunLimits& limits) : Vm() { core_->set_limits(limits); }
Vm::~Vm() = default;
Vm::Vm(Vm&&) noexcept = default;
Vm& Vm::operator=(Vm&&) noexcept = default;

void Vm::reset() noexcept {
  if (core_ == nullptr) return;
  core_->reset();
  // Only the slots bound since the last reset are written back, the standard ones as they were.
  core_->restore_hosts(standard_table());
}

void Vm::register_host(NativeFn fn, HostNative native, void* user) noexcept {
  if (core_ == nullptr || fn == nullptr || static_cast<std::size_t>(native) >= kHostNativeCount) return;
  core_->bind_host(host_slot(native), fn, user);
}

const RunLimits& Vm::limits() const noexcept {
  static const RunLimits kDefaults{};
  return core_ != nullptr ? core_->limits() : kDefaults;
}

void Vm::set_limits(const RunLimits& limits) noexcept {
  if (core_ != nullptr) core_->set_limits(limits);
}

Status Vm::run(std::span<const std::uint8_t> image) {
  if (core_ == nullptr) return core::status::kBadArgument;
  return core_->run(image);
}

Status Vm::run(const Program& program) {
  if (core_ == nullptr) return core::status::kBadArgument;
  return core_->run(program);
}

namespace {

// Calls the function with the hash of the image bytes or the kept program on the machine, and
// reads the returned value back.
template <class Code>
base::Result<value::Value, Status> call_on(core::Vm* machine, const Code& code, std::uint64_t hash,
                                           std::vector<value::Value>& args) {
  // The arguments are the machine's now: they end here or in the call, whatever the outcome.
  std::vector<core::Value> raw;
  raw.reserve(args.size());
  for (value::Value& a : args) raw.push_back(a.release());
  args.clear();
  if (machine == nullptr || raw.size() > 255) return base::err(core::status::kBadArgument);

  core::Value result;  // the Int 0
  const Status st = machine->call(code, hash, raw, &result);
  if (st != core::status::kOk) return base::err(st);
  auto out = value::Value::from_raw(&result);
  if (!out) {
    log::error(kTarget, "Error creating return value: " + out.error());
    return base::err(core::status::kBadArgument);
  }
  return std::move(out.value());
}

}  // namespace

base::Result<value::Value, Status> Vm::call_hash(std::span<const std::uint8_t> image, std::uint64_t hash,
                                                 std::vector<value::Value> args) {
  return call_on(core_.get(), image, hash, args);
}

base::Result<value::Value, Status> Vm::call_hash(const Program& program, std::uint64_t hash,
                                                 std::vector<value::Value> args) {
  return call_on(core_.get(), program, hash, args);
}

base::Result<value::Value, Status> Vm::call(const Program& program, std::string_view name,
                                            std::vector<value::Value> args) {
  return call_hash(program, fn_hash(name), std::move(args));
}

base::Result<value::Value, Status> Vm::call(std::span<const std::uint8_t> image, std::string_view name,
                                            std::vector<value::Value> args) {
  return call_hash(image, fn_hash(name), std::move(args));
}

}  // namespace halang::vm
