/*
 * Binds the block editor's bodies to their command names, all as synchronous commands, for the
 * table that joins every area's rows. Each row lists where the body's parameters come from, in the
 * order of the body's own signature.
 */
#include "desktop/beditor/commands.hpp"

#include <cstdint>
#include <string>

#include "desktop/beditor/interface.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::beditor::commands {

std::vector<dispatch::Command> rows() {
  using namespace interface;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  return {
      sync("compile_code", &compile_code, arg<std::string>("code")),
      sync("check_block_descriptor", &check_block_descriptor, arg<LogicBlockDescriptor>("descriptor")),
      sync("save_block", &save_block, service<settings::Settings>("state"), service<BlocksEditor>("blocksEditor"),
           arg<std::string>("provider"), arg<std::uint32_t>("version"), arg<LogicBlockDescriptor>("descriptor"),
           arg<std::string>("code")),
  };
}

}  // namespace hlvn::beditor::commands
