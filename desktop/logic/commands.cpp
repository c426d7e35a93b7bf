/*
 * Builds the table that ties the names of the logic commands to the functions that carry them out.
 * Each row gives a command name, a function and one source per parameter, which is either a shared
 * service or an argument of the call. The functions come from three groups: editing the stored
 * configuration, running blocks in the studio, and deploying to the hub.
 */
#include "desktop/logic/commands.hpp"

#include "commons/logic/editor.hpp"
#include "commons/logic/service/state.hpp"
#include "desktop/logic/interface/deployment.hpp"
#include "desktop/logic/interface/execution.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic::commands {

// The state functions are named bare through the using directive, while the execution and
// deployment ones are written with their namespace. The key "service" stands for three different
// types across the rows, so the type in angle brackets has to be the one the function takes.
// ExecutionService is the service inside its read-write lock, not the bare service.
std::vector<dispatch::Command> rows() {
  using namespace interface::state;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  using dispatch::task;
  using interface::deployment::LogicDeploymentService;
  using interface::execution::ExecutionService;
  using session::Session;
  // The sources in a row follow the parameter order of its function: logic_set_full_config takes
  // its text first, so "config" stands before the session there, while logic_execute_command has
  // its argument last. Functions that return an awaitable are listed with task, but task also
  // takes plain ones such as logic_synchronize. The "txId" argument is a std::uint8_t, the same
  // type that logic_deploy_start returns, so an id fits unchanged into the later steps. "value" is
  // optional, which lets logic_execute run a block without input.
  return {
      sync("logic_list_block_descriptors", &logic_list_block_descriptors, service<LogicBlockStateService>("service")),
      sync("logic_get_rooms", &logic_get_rooms, service<Session>("session"),
           service<LogicBlockStateService>("service")),
      sync("logic_get_linked_blocks", &logic_get_linked_blocks, service<LogicBlockStateService>("service")),
      sync("logic_execute_command", &logic_execute_command, service<Session>("session"),
           service<LogicBlockStateService>("service"), arg<commons::logic::editor::Command>("command")),
      sync("logic_undo_command", &logic_undo_command, service<Session>("session"),
           service<LogicBlockStateService>("service")),
      sync("logic_clear_configuration", &logic_clear_configuration, service<Session>("session"),
           service<LogicBlockStateService>("service")),
      sync("logic_execute", &interface::execution::logic_execute, service<ExecutionService>("service"),
           arg<std::string>("blockId"), dispatch::optional_integer_text("value")),
      sync("logic_execute_all_constant_blocks", &interface::execution::logic_execute_all_constant_blocks,
           service<ExecutionService>("service")),
      sync("logic_synchronize_blocks_state", &interface::execution::logic_synchronize_blocks_state,
           service<ExecutionService>("service"), arg<std::string>("blockId")),
      sync("logic_scheduled_exec_start", &interface::execution::logic_scheduled_exec_start,
           service<ExecutionService>("service")),
      sync("logic_scheduled_exec_stop", &interface::execution::logic_scheduled_exec_stop,
           service<ExecutionService>("service")),
      sync("logic_scheduled_exec_reset", &interface::execution::logic_scheduled_exec_reset,
           service<ExecutionService>("service")),
      sync("logic_get_script_code", &interface::execution::logic_get_script_code, service<ExecutionService>("service"),
           arg<commons::descriptors::block::LogicBlockDescriptorId>("id")),
      task("logic_get", &logic_get, service<Session>("session"), service<LogicBlockStateService>("service")),
      task("logic_set_full_config", &logic_set_full_config, arg<std::string>("config"), service<Session>("session"),
           service<LogicBlockStateService>("service")),
      task("logic_synchronize", &logic_synchronize, service<LogicBlockStateService>("service")),
      sync("logic_get_full_config", &interface::deployment::logic_get_full_config, service<Session>("session"),
           service<LogicDeploymentService>("service")),
      task("logic_deploy_start", &interface::deployment::logic_deploy_start, service<Session>("session"),
           service<LogicDeploymentService>("service")),
      task("logic_deploy_config", &interface::deployment::logic_deploy_config, arg<std::uint8_t>("txId"),
           service<Session>("session"), service<LogicDeploymentService>("service")),
      task("logic_deploy_programs", &interface::deployment::logic_deploy_programs, arg<std::uint8_t>("txId"),
           service<Session>("session"), service<LogicDeploymentService>("service")),
      task("logic_deploy_end", &interface::deployment::logic_deploy_end, arg<std::uint8_t>("txId"),
           service<Session>("session"), service<LogicDeploymentService>("service")),
  };
}

}  // namespace hlvn::logic::commands
