// input::get, input::channel and input::value: a block's stored inputs, and the channel and
// value that started the run.

#include <string>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::input {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::input";

using halang::core::status::kBadArgument;
using halang::core::status::kOk;
using halang::value::ValueRef;
using logic::state::StateKeyView;
using logic::state::StateKind;

Status copy_bound(std::string_view name, halang::core::Value* ret, void* usr) {
  if (usr == nullptr) {
    logger::error(kTarget, "{}: usr argument is required", name);
    return kBadArgument;
  }
  if (ret == nullptr) {
    logger::error(kTarget, "{}: ret_val argument is required", name);
    return kBadArgument;
  }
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

Status get_input(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_input", [&]() -> Status {
    logger::debug(kTarget, "get_input called");
    if (argc == 0 || args == nullptr) {
      logger::error(kTarget, "get_input: argument required");
      return kBadArgument;
    }
    if (usr == nullptr) {
      logger::error(kTarget, "get_input: usr argument is required");
      return kBadArgument;
    }
    if (ret == nullptr) {
      logger::error(kTarget, "get_input: ret_val argument is required");
      return kBadArgument;
    }
    auto key = halang::value::arg(argc, args, 0).as_string();
    if (!key) {
      logger::error(kTarget, "key read failure: {}", key.error());
      return kBadArgument;
    }
    auto value = static_cast<LogicBlockState*>(usr)->get(StateKeyView{StateKind::Input, key.value()});
    if (!value) return kOk;
    if (!write_result(ValueRef(ret), *value)) {
      logger::error(kTarget, "get_input: {}", halang::value::nul_error(std::get<std::string>(*value).find('\0')));
      return kBadArgument;
    }
    return kOk;
  });
}

}  // namespace commons::hlvm::ext::input
