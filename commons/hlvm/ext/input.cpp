// input::get, input::channel and input::value: a block's stored inputs, and the channel and
// value that started the run.

#include <string>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::input {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::input";

using halang::core::status::kOk;
using halang::value::ValueRef;
using logic::state::StateKeyView;
using logic::state::StateKind;

Status fail(std::string_view message) { return refuse(kTarget, message); }

// Here usr is the bound value itself, not a context struct. The cast is unchecked, so whoever
// registers the two functions below must bind a halang::value::Value to each.
Status copy_bound(std::string_view name, halang::core::Value* ret, void* usr) {
  if (usr == nullptr) return fail(std::string(name) + ": usr argument is required");
  if (ret == nullptr) return fail(std::string(name) + ": ret_val argument is required");
  ValueRef(ret).assign(*static_cast<const halang::value::Value*>(usr));
  return kOk;
}

}  // namespace

Status get_current_channel(std::uint8_t, halang::core::Value*, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_current_channel", [&] { return copy_bound("get_current_channel", ret, usr); });
}

Status get_current_value(std::uint8_t, halang::core::Value*, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_current_value", [&] { return copy_bound("get_current_value", ret, usr); });
}

// Unlike the two functions above, this one needs usr to be an InputContext; the compiler cannot
// catch a mix-up, since both arrive as void pointers.
Status get_input(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_input", [&]() -> Status {
    logger::debug(kTarget, "get_input called");
    if (argc == 0 || args == nullptr) return fail("get_input: argument required");
    if (usr == nullptr) return fail("get_input: usr argument is required");
    if (ret == nullptr) return fail("get_input: ret_val argument is required");
    auto key = halang::value::arg(argc, args, 0).as_string();
    if (!key) return fail("key read failure: " + key.error());
    const auto& ctx = *static_cast<const InputContext*>(usr);
    // The pending writes are searched before the stored state, so a value written there hides the
    // stored one under the same key. For example, with 1 stored and 2 written, the script reads 2.
    // A null writes pointer means only the state is consulted.
    if (ctx.writes != nullptr)
      if (const VarVal* written = ctx.writes->find(StateKind::Input, key.value()))
        return answer(kTarget, "get_input", ret, *written);
    auto value = ctx.state.get(StateKeyView{StateKind::Input, key.value()});
    // An input found in neither place is not an error: the call succeeds and ret is left
    // untouched.
    if (!value) return kOk;
    return answer(kTarget, "get_input", ret, *value);
  });
}

}  // namespace commons::hlvm::ext::input
