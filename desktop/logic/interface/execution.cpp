#include "desktop/logic/interface/execution.hpp"

#include <string_view>
#include <utility>

#include "commons/logger/log.hpp"

namespace hlvn::logic::interface::execution {
namespace {

constexpr std::string_view kTarget = "hlvn::logic::interface::execution";

}  // namespace

commons::Status logic_execute(ExecutionService& service, const std::string& block_id, std::optional<std::int64_t> value) {
  if (value) {
    commons::logger::info(kTarget, "logic:logic_execute: block: {}, io: Some({})", block_id, *value);
  } else {
    commons::logger::info(kTarget, "logic:logic_execute: block: {}, io: None", block_id);
  }
  auto guard = service.write();
  const commons::logic::block::BlockId id(block_id);
  auto result = value ? guard->execute_with_value(id, *value) : guard->execute_block_without_input(id);
  if (!result) return commons::err(std::move(result).error());
  guard->notify_listener(std::move(result->states), std::move(result->registers));
  return {};
}

std::optional<std::string> logic_get_script_code(const ExecutionService& service,
                                                 const commons::descriptors::block::LogicBlockDescriptorId& id) {
  commons::logger::info(kTarget, "logic:logic_get_script_code");
  return service.read()->get_script_code(id);
}

}  // namespace hlvn::logic::interface::execution
