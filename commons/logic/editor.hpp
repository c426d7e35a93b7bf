#pragma once
// Editor commands: one change that the logic editor asks the studio to make to a hub's logic
// configuration, with the undo data the editor records when it runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/block.hpp"
#include "commons/result.hpp"

namespace commons::logic::service::state {
class LogicBlockStateService;
}

namespace commons::logic::editor {

// The order carries meaning: kinds up to DeleteLink are kept for undo, the group kinds are not.
enum class CommandType : std::uint8_t {
  CreateBlock,
  DeleteBlock,
  UpdateBlock,
  CreateLink,
  DeleteLink,
  CreateGroup,
  UpdateGroup,
  DeleteGroup,
};

struct Command {
  // Undo data: never read from JSON and never written; filled when the editor runs the command.
  std::optional<json::Value> previous;
  CommandType cmd{};
  // The operand, any JSON value (null included); its form depends on `cmd`.
  json::Value data;
};

const json::EnumDesc& json_enum(json::Tag<CommandType>);
// Reads "cmd" and "data" (or the array [cmd, data]); "previous" is never taken from input.
const json::RecordDesc& json_record(json::Tag<Command>);

// Applies the command to the hub's rooms, blocks and links through the service. The command's
// data is taken out (null is left in its place) and its undo data is put into `previous`.
Status execute(Command& command, std::string_view hhub_id, service::state::LogicBlockStateService& service);
// Reverts a command that execute completed, from its `previous`; room commands revert nothing.
Status undo(Command command, std::string_view hhub_id, service::state::LogicBlockStateService& service);

Result<json::Value> block_into_json(block::LogicBlock block);
json::Value link_into_value(block::LogicBlockLink link);
json::Value group_into_value(block::LogicGroup group);

}  // namespace commons::logic::editor

// A command reads by its record description; its diagnostic text also shows the undo data,
// which the description does not read.
template <>
struct commons::json::Codec<commons::logic::editor::Command> {
  using C = commons::logic::editor::Command;
  static const RecordDesc& desc() { return json_record(Tag<C>{}); }
  static bool read(Reader& r, C& out) { return detail::read_record(r, desc(), &out); }
  static bool read(const Value& v, C& out, ValueCtx& c) { return detail::read_record(v, desc(), &out, c); }
  static void write(Writer& w, const C& c) { detail::write_record(w, desc(), &c); }
  static void to_value(Value& v, const C& c) { detail::record_to_value(v, desc(), &c); }
  static Shape shape() { return shape::record(desc()); }
  static void debug(std::string& out, const C& c) {
    DebugStruct(out, "Command").field("previous", c.previous).field("cmd", c.cmd).field("data", c.data).finish();
  }
};
