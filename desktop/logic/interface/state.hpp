#pragma once
// Bodies of the logic editing commands: thin functions over the logic state service and the
// session that the command table calls synchronously. Failures are plain texts (sent to the
// interface as a JSON string); "HHUB_ID not set" when no hub is connected.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/editor.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic::interface::state {

using commons::Result;
using commons::Status;
using commons::logic::service::state::LogicBlockStateService;

// One item of the block list: the descriptor and whether it is a local block.
struct LogicBlockDescriptorWithOwner {
  commons::descriptors::block::LogicBlockDescriptor descriptor;
  bool local = false;
};
const commons::json::RecordDesc& json_record(commons::json::Tag<LogicBlockDescriptorWithOwner>);

// The links as JSON values, in list order.
commons::json::Value links_to_value(const std::vector<commons::logic::block::LogicBlockLink>& links);
// The blocks as JSON values, in list order; the first block that cannot be written fails.
Result<commons::json::Value> blocks_to_json(const std::vector<commons::logic::block::LogicBlock>& blocks);

// Fetches the hub's configuration and makes it the stored one of the connected hub, replacing
// what was there in one transaction (a failed or refused fetch changes nothing). Result null; the
// command error {kind, message}.
boost::asio::awaitable<Result<void, commons::hhub::problem::Error>> logic_get(session::Session& session,
                                                                              LogicBlockStateService& service);
// Makes the configuration in `config` (its JSON text) the stored one of the connected hub, in one
// transaction: text that is no configuration, or a failed store, changes nothing. Result null.
Status logic_set_full_config(const std::string& config, const session::Session& session,
                             LogicBlockStateService& service);
// Refreshes the remote block library and, when that worked, reloads every descriptor. Result null.
Status logic_synchronize(LogicBlockStateService& service);

// Result null.
Status logic_execute_command(const session::Session& session, LogicBlockStateService& service,
                             commons::logic::editor::Command command);
// Result null; nothing to undo is success.
Status logic_undo_command(const session::Session& session, LogicBlockStateService& service);
// Every loaded descriptor with whether it is a local one: a JSON array of {descriptor, local}.
Result<std::vector<LogicBlockDescriptorWithOwner>> logic_list_block_descriptors(const LogicBlockStateService& service);
// The compact JSON text of the array of the hub's rooms (sent as a JSON string).
Result<std::string> logic_get_rooms(const session::Session& session, LogicBlockStateService& service);
// Clears the hub's configuration and stores a new default room; the compact JSON text of that
// room (sent as a JSON string).
Result<std::string> logic_clear_configuration(const session::Session& session, LogicBlockStateService& service);
// The compact JSON text of {"blocks":[...],"links":[...]} (sent as a JSON string).
Result<std::string> logic_get_linked_blocks(const LogicBlockStateService& service);

}  // namespace hlvn::logic::interface::state
