// register::set: the register value that an output block's script hands to its module.

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::register_ {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::register";

}  // namespace

Status set_register(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "set_register", [&]() -> Status {
    if (argc < 1 || args == nullptr) return refuse(kTarget, "set_register: argument required");
    if (usr == nullptr) return refuse(kTarget, "set_register: usr argument is required");
    // Only an integer is a register value; anything else leaves the sink as it was.
    auto n = halang::value::arg(argc, args, 0).as_number();
    if (n && n->is_int()) static_cast<RegisterSink*>(usr)->value = n->i;
    return halang::core::status::kOk;
  });
}

}  // namespace commons::hlvm::ext::register_
