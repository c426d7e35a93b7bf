// config::get: the block's configuration values, typed by the descriptor's config variables.

#include <string>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::config {

namespace {

constexpr std::string_view kTarget = "commons::hlvm::ext::config";

using halang::core::status::kOk;

Status fail(std::string_view message) { return refuse(kTarget, message); }

}  // namespace

// The cast below is unchecked, so this function must be registered with a ConfigValues pointer as
// usr; only null is caught. The checks run first because args, usr and ret are used without
// further tests after them.
Status get_config(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_config", [&]() -> Status {
    if (argc < 1 || args == nullptr) return fail("get_config: argument required");
    if (usr == nullptr) return fail("get_config: usr argument is required");
    if (ret == nullptr) return fail("get_config: ret_val argument is required");
    auto key = halang::value::arg(argc, args, 0).as_string();
    if (!key) return fail("key read failure");
    const VarVal* value = static_cast<const ConfigValues*>(usr)->find(key.value());
    // A key with no value is not a failure: the call succeeds and ret keeps what it held on entry.
    if (value == nullptr) return kOk;
    return answer(kTarget, "get_config", ret, *value);
  });
}

}  // namespace commons::hlvm::ext::config
