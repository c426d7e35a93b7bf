// callback::set and callback::clear: a block's script asks for one of its own functions to be
// called later, with extra arguments, or takes the request back. A block has at most one pending
// callback, whose id its state keeps under the callback entry.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::callback {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::callback";

using halang::core::status::kOk;
using halang::value::Number;
using logic::state::StateKey;

Status fail(std::string_view message) { return refuse(kTarget, message); }

// The delay in milliseconds: an integer as it is, a float cut toward zero into the 64-bit range
// (NaN gives 0), a boolean 1 or 0.
std::int64_t delay_of(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Int:
      return n.i;
    case Number::Kind::Float: {
      if (std::isnan(n.f)) return 0;
      constexpr double kMax = 9223372036854775807.0;  // 2^63, the first double above the range
      if (n.f >= kMax) return std::numeric_limits<std::int64_t>::max();
      if (n.f <= -kMax) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(std::trunc(n.f));
    }
    case Number::Kind::Bool:
      break;
  }
  return n.b ? 1 : 0;
}

// now + delay ms, or none when the instant is out of the clock's range.
std::optional<clock::Instant> due_after(clock::Instant now, std::int64_t delay_ms) {
  constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (delay_ms > kMaxMs || delay_ms < -kMaxMs) return std::nullopt;
  std::int64_t ns = 0;
  if (__builtin_add_overflow(now.time_since_epoch().count(), delay_ms * 1'000'000, &ns)) return std::nullopt;
  return clock::Instant{std::chrono::nanoseconds(ns)};
}

}  // namespace

Status callback(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "callback", [&]() -> Status {
    logger::debug(kTarget, "callback called");
    if (argc < 2 || args == nullptr) return fail("callback: two arguments required");
    if (usr == nullptr) return fail("callback: usr argument is required");
    auto& context = *static_cast<CallbackContext*>(usr);
    auto delay = halang::value::arg(argc, args, 0).as_number();
    if (!delay) return fail("incorrect type specified");
    auto name = halang::value::arg(argc, args, 1).as_string();
    if (!name) return fail("incorrect type specified");
    logger::info(kTarget, "Scheduling callback {}", name.value());
    const std::uint64_t fn_hash = halang::vm::fn_hash(name.value());
    std::vector<halang::value::Value> extra;
    for (std::size_t i = 2; i < argc; ++i) {
      auto copy = halang::value::Value::from_raw(args + i);
      if (!copy) return fail("Incorrect type specified for argument " + std::to_string(i));
      extra.push_back(std::move(copy).value());
    }
    if (context.state->get(StateKey::callback()))
      return fail("There must be at most one callback scheduled for execution for a given block");
    const clock::Clock& clock = context.clock != nullptr ? *context.clock : *clock::system();
    const auto due_at = due_after(clock.now(), delay_of(delay.value()));
    if (!due_at) return fail("callback: delay out of range");
    logger::debug(kTarget, "Scheduling callback..");
    logic::callback::LogicCallback pending{context.block_id, std::move(extra), fn_hash,
                                           logic::callback::next_callback_id(), *due_at};
    const std::uint64_t id = context.scheduler->schedule(std::move(pending));
    context.state->insert_entry(StateKey::callback(), descriptors::varval::Number::Int(static_cast<std::int64_t>(id)));
    logger::info(kTarget, "Scheduling callback.. - done");
    return kOk;
  });
}

Status clear_callback(std::uint8_t, halang::core::Value*, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "clear_callback", [&]() -> Status {
    logger::debug(kTarget, "clear_callback called");
    if (usr == nullptr) return kOk;
    auto& context = *static_cast<CallbackContext*>(usr);
    auto removed = context.state->remove(StateKey::callback());
    if (!removed) return kOk;
    const auto* n = std::get_if<descriptors::varval::Number>(&*removed);
    if (n != nullptr && n->is_int())
      context.scheduler->cancel(static_cast<std::uint64_t>(std::get<std::int64_t>(n->v)));
    return kOk;
  });
}

}  // namespace commons::hlvm::ext::callback
