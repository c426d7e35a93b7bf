#include "desktop/logic/commands.hpp"

#include "commons/logic/editor.hpp"
#include "commons/logic/service/state.hpp"
#include "desktop/logic/interface/execution.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic::commands {

std::vector<dispatch::Command> rows() {
  using namespace interface::state;
  using interface::execution::ExecutionService;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  using session::Session;
  return {
      sync("logic_list_block_descriptors", &logic_list_block_descriptors, service<LogicBlockStateService>("service")),
      sync("logic_get_rooms", &logic_get_rooms, service<Session>("session"), service<LogicBlockStateService>("service")),
      sync("logic_get_linked_blocks", &logic_get_linked_blocks, service<LogicBlockStateService>("service")),
      sync("logic_execute_command", &logic_execute_command, service<Session>("session"),
           service<LogicBlockStateService>("service"), arg<commons::logic::editor::Command>("command")),
      sync("logic_undo_command", &logic_undo_command, service<Session>("session"),
           service<LogicBlockStateService>("service")),
      sync("logic_clear_configuration", &logic_clear_configuration, service<Session>("session"),
           service<LogicBlockStateService>("service")),
      sync("logic_execute", &interface::execution::logic_execute, service<ExecutionService>("service"),
           arg<std::string>("blockId"), dispatch::optional_integer_text("value")),
      sync("logic_get_script_code", &interface::execution::logic_get_script_code, service<ExecutionService>("service"),
           arg<commons::descriptors::block::LogicBlockDescriptorId>("id")),
  };
}

}  // namespace hlvn::logic::commands
