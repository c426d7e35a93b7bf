// state::get and state::set: a block's own state variables. A script changes only entries that
// hold a value, and keeps each entry's kind.

#include <string>
#include <variant>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::state {

namespace {

// Reads and overwrites named entries of the block's state, where usr is the LogicBlockState itself
// and not a context around it. Both calls look the name up under StateKind::State, so inputs and
// outputs stored under the same name are not reached. The setter reads the current entry first,
// because its type decides how the new argument is converted.
constexpr std::string_view kTarget = "commons::hlvm::ext::state";

using descriptors::varval::Number;
using halang::core::status::kOk;
using halang::value::ValueRef;
using logic::state::StateKey;
using logic::state::StateKeyView;
using logic::state::StateKind;

Status fail(std::string_view message) { return refuse(kTarget, message); }

}  // namespace

Status get_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_state", [&]() -> Status {
    if (argc < 1 || args == nullptr) return fail("get_state: argument required");
    if (usr == nullptr) return fail("get_state: usr argument is required");
    if (ret == nullptr) return fail("get_state: ret_val argument is required");
    auto name = halang::value::arg(argc, args, 0).as_string();
    if (!name) return fail("state read failure");
    logger::debug(kTarget, "STATE NAME {}", name.value());
    auto value = static_cast<LogicBlockState*>(usr)->get(StateKeyView{StateKind::State, name.value()});
    // A missing entry is no error: the call succeeds and ret keeps what it held.
    if (!value) return kOk;
    return answer(kTarget, "get_state", ret, *value);
  });
}

Status set_state(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "set_state", [&]() -> Status {
    if (argc < 2 || args == nullptr) return fail("set_state: two arguments required");
    if (usr == nullptr) return fail("set_state: usr argument is required");
    auto& state = *static_cast<LogicBlockState*>(usr);
    auto name = halang::value::arg(argc, args, 0).as_string();
    if (!name) return fail("invalid tag read");
    auto current = state.get(StateKeyView{StateKind::State, name.value()});
    // An unknown name is ignored with kOk, so a misspelt name neither creates an entry nor stops
    // the script.
    if (!current) return kOk;
    const ValueRef given = halang::value::arg(argc, args, 1);
    VarVal value;
    // A text entry takes the argument as text and a number entry as a number. A failed conversion
    // returns before the insert, so the old value stays.
    if (std::holds_alternative<std::string>(*current)) {
      auto text = given.as_string();
      if (!text) return fail("incorrect type specified");
      value = std::move(text).value();
    } else {
      auto n = given.as_number();
      if (!n) return fail("incorrect type specified");
      // An entry that holds a Bool accepts only a Bool, so Int 1 is refused. The std::get can't
      // throw here, since the text case was handled above.
      if (std::get<Number>(*current).is_bool() && !n->is_bool()) return fail("incorrect type specified");
      value = from_script_number(n.value());
    }
    // The name is moved into the key, so this must stay its last use.
    state.insert_value(StateKey::state(std::move(name).value()), std::move(value));
    return kOk;
  });
}

}  // namespace commons::hlvm::ext::state
