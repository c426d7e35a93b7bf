// operation_mode::get_state and operation_mode::set_state: the local active flags of the hub's
// operation modes. A mode id is the low eight bits of a script integer.

#include <cmath>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::operation_mode {

namespace {

// Gives scripts one call to read and one to write a single flag in the OperationModeStates object
// that arrives as usr. Both run inside guarded and test the argument array and usr before using
// them, and a failed test returns through fail before a flag is read or changed. The getter
// answers through ret with a Bool number, while the setter first reduces its second argument to a
// flag with not_zero and leaves the result slot alone.
constexpr std::string_view kTarget = "commons::hlvm::ext::operation_mode";

using halang::core::status::kOk;
using halang::value::Number;

Status fail(std::string_view message) { return refuse(kTarget, message); }

std::string_view flag_text(bool flag) { return flag ? "true" : "false"; }

// Lets the setter take a number of every kind as a flag: Int 3 and Float 0.5 give true, Int 0 and
// Float -0.0 give false, and a Bool passes unchanged.
bool not_zero(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Int:
      return n.i != 0;
    case Number::Kind::Float:
      // NaN counts as true, since it is not equal to zero.
      return n.f != 0.0 || std::isnan(n.f);
    case Number::Kind::Bool:
      break;
  }
  return n.b;
}

}  // namespace

Status operation_mode_get_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                void* usr) noexcept {
  return guarded(kTarget, "operation_mode_get_state", [&]() -> Status {
    logger::debug(kTarget, "operation_mode_get_state called");
    if (argc == 0 || args == nullptr) return fail("operation_mode_get_state: one argument required");
    if (usr == nullptr) return fail("operation_mode_get_state: usr argument is required");
    if (ret == nullptr) return fail("operation_mode_get_state: ret_val argument is required");
    auto n = halang::value::arg(argc, args, 0).as_number();
    if (!n) return fail("operation_mode_get_state: incorrect argument type");
    // The kind is tested before n->i is read, so a Float such as 2.0 is refused and not rounded.
    if (!n->is_int()) return fail("operation_mode_get_state: mode id must be an integer");
    // No range is checked: 257 selects mode 1 and -1 selects mode 255.
    const auto mode = static_cast<std::uint8_t>(n->i);
    logger::debug(kTarget, "operation_mode_get_state called with mode id: {}", mode);
    const bool flag = static_cast<const services::OperationModeStates*>(usr)->get_mode_state(mode);
    halang::value::ValueRef(ret).set_number(Number::Bool(flag));
    logger::info(kTarget, "operation_mode_get_state: mode id: {}, state: {}", mode, flag_text(flag));
    return kOk;
  });
}

Status operation_mode_set_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value*,
                                void* usr) noexcept {
  return guarded(kTarget, "operation_mode_set_state", [&]() -> Status {
    logger::info(kTarget, "operation_mode_set_state called");
    if (argc < 2 || args == nullptr) return fail("operation_mode_set_state: two arguments required");
    if (usr == nullptr) return fail("operation_mode_set_state: usr argument is required");
    auto id = halang::value::arg(argc, args, 0).as_number();
    if (!id) return fail("operation_mode_set_state: incorrect first argument type");
    if (!id->is_int()) return fail("operation_mode_set_state: mode id must be an integer");
    // Narrowed exactly as in the getter, so that the same script integer reaches the same flag in
    // both calls.
    const auto mode = static_cast<std::uint8_t>(id->i);
    auto state = halang::value::arg(argc, args, 1).as_number();
    if (!state) return fail("operation_mode_set_state: incorrect second argument type");
    const bool flag = not_zero(state.value());
    logger::debug(kTarget, "operation_mode_set_state called with mode id: {}, state: {}", mode, flag_text(flag));
    static_cast<services::OperationModeStates*>(usr)->set_mode_state(mode, flag);
    logger::info(kTarget, "operation_mode_set_state: mode id: {}, state: {}", mode, flag_text(flag));
    return kOk;
  });
}

}  // namespace commons::hlvm::ext::operation_mode
