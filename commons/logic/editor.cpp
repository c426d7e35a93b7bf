/*
 * Turns an editor command into calls on the block state service, and back again. execute moves the
 * operand out of the command, parses it as a block, link, group or id depending on the kind, calls
 * the service and leaves in `previous` what a later undo needs. undo parses `previous` with the
 * same helpers and makes the opposite call. The command does not carry its hub, so both calls must
 * be given the same hub id.
 */
#include "commons/logic/editor.hpp"

#include <utility>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/service/state.hpp"

namespace commons::logic::editor {

// The description is built on the first call and lives as long as the process, so the reference
// stays valid. A new kind needs a variant here and a case in both execute and undo.
const json::EnumDesc& json_enum(json::Tag<CommandType>) {
  using V = CommandType;
  static const json::EnumDesc d = json::enumeration<V>("CommandType")
                                      .variant(V::CreateBlock, "CreateBlock", "CreateBlock")
                                      .variant(V::DeleteBlock, "DeleteBlock", "DeleteBlock")
                                      .variant(V::UpdateBlock, "UpdateBlock", "UpdateBlock")
                                      .variant(V::CreateLink, "CreateLink", "CreateLink")
                                      .variant(V::DeleteLink, "DeleteLink", "DeleteLink")
                                      .variant(V::CreateGroup, "CreateGroup", "CreateGroup")
                                      .variant(V::UpdateGroup, "UpdateGroup", "UpdateGroup")
                                      .variant(V::DeleteGroup, "DeleteGroup", "DeleteGroup");
  return d;
}

const json::RecordDesc& json_record(json::Tag<Command>) {
  static const json::RecordDesc d =
      json::record<Command>("Command").field("cmd", &Command::cmd).field("data", &Command::data);
  return d;
}

}  // namespace commons::logic::editor

// ---- execute and undo --------------------------------------------------------------------------

namespace commons::logic::editor {
namespace {

using block::BlockId;
using block::LogicBlock;
using block::LogicBlockLink;
using block::LogicGroup;

constexpr std::string_view kTarget = "commons::logic::editor";

// Reads a block both from an operand and from undo data, so a restored block passes the same
// parsing as a new one. The prefix tells a failed block from the other operand forms.
Result<LogicBlock> read_block(const json::Value& v) {
  auto block = json::from_value<LogicBlock>(v);
  if (!block) return commons::err("JSON parsing error (LogicBlock): " + block.error());
  return block;
}

// The id is a bare JSON string, which is also the form that CreateBlock leaves in `previous` for
// undo to read back.
Result<BlockId> read_id(const json::Value& v) {
  auto id = json::from_value<std::string>(v);
  if (!id) return commons::err(std::move(id).error());
  return BlockId(std::move(id).value());
}

// Creating and updating a group are the same save and differ only in the log line. The service
// answers the group it held before, if there was one, and that becomes the undo data.
Status save_group(Command& command, json::Value data, std::string_view line, std::string_view hhub_id,
                  service::state::LogicBlockStateService& service) {
  auto room = LogicGroup::from_value(data);
  if (!room) return commons::err(std::move(room).error());
  // Logged before the save, because the save moves the group away.
  logger::info(kTarget, "{}{}", line, json::debug_text(*room));
  auto previous = service.save_room(hhub_id, std::move(room).value());
  if (!previous) return commons::err(std::move(previous).error());
  // Cleared when there was no former group, so a command that is run again does not keep undo data
  // from an earlier run.
  if (*previous)
    command.previous = group_into_value(std::move(**previous));
  else
    command.previous.reset();
  return {};
}

}  // namespace

// A block's conversion to JSON can fail, hence the Result; links and groups convert
// unconditionally.
Result<json::Value> block_into_json(LogicBlock block) { return block.to_json_value(); }
json::Value link_into_value(LogicBlockLink link) { return link.to_value(); }
json::Value group_into_value(LogicGroup group) { return group.to_value(); }

// After a failure the operand is not put back, so running the same object again needs its `data`
// filled anew. A parse error returns before the service is called and leaves `previous` as it was.
Status execute(Command& command, std::string_view hhub_id, service::state::LogicBlockStateService& service) {
  // The exchange leaves a definite null behind, where a plain move would leave whatever state the
  // value type gives a moved-from object.
  json::Value data = std::exchange(command.data, json::Value(nullptr));
  switch (command.cmd) {
    case CommandType::CreateBlock: {
      auto block = read_block(data);
      if (!block) return commons::err(std::move(block).error());
      // Undoing a creation needs only the id, and it has to be taken before the next line moves
      // the block away. Creating block "b1" leaves the JSON string "b1", which undo passes to
      // delete_block.
      command.previous = json::Value(block->id.str());
      return service.replace_block(hhub_id, std::move(block).value());
    }
    case CommandType::DeleteBlock: {
      auto id = read_id(data);
      if (!id) return commons::err(std::move(id).error());
      auto removed = service.delete_block(hhub_id, std::move(id).value());
      if (!removed) return commons::err(std::move(removed).error());
      // When the service had no such block, `previous` stays empty and undo returns at once
      // without calling the service.
      command.previous.reset();
      if (*removed) {
        auto value = block_into_json(std::move(**removed));
        if (!value) return commons::err(std::move(value).error());
        command.previous = std::move(value).value();
      }
      return {};
    }
    case CommandType::UpdateBlock: {
      auto block = read_block(data);
      if (!block) return commons::err(std::move(block).error());
      // The answer is the whole block as it was before the update, so undo can simply save it back
      // over the new one.
      auto former = service.save_block(hhub_id, std::move(block).value());
      if (!former) return commons::err(std::move(former).error());
      command.previous.reset();
      if (*former) {
        auto value = block_into_json(std::move(**former));
        if (!value) return commons::err(std::move(value).error());
        command.previous = std::move(value).value();
      }
      return {};
    }
    case CommandType::CreateLink: {
      auto link = LogicBlockLink::from_value(data);
      if (!link) return commons::err(std::move(link).error());
      // The check comes before any change: a refused link is not saved and leaves `previous`
      // untouched.
      if (auto checked = service.check_link(link->src, link->dst); !checked) return checked;
      // Undo removes exactly this link, so it is recorded whole, before the save moves it away.
      command.previous = link->to_value();
      auto saved = service.save_link(hhub_id, std::move(link).value());
      if (!saved) return commons::err(std::move(saved).error());
      return {};
    }
    case CommandType::DeleteLink: {
      auto link = LogicBlockLink::from_value(data);
      if (!link) return commons::err(std::move(link).error());
      // The link recorded for undo is the one the service answers, not the operand that asked for
      // the removal.
      auto removed = service.remove_link(hhub_id, *link);
      if (!removed) return commons::err(std::move(removed).error());
      if (*removed)
        command.previous = link_into_value(std::move(**removed));
      else
        command.previous.reset();
      return {};
    }
    case CommandType::CreateGroup:
      return save_group(command, std::move(data), "GRUPA ", hhub_id, service);
    case CommandType::UpdateGroup:
      return save_group(command, std::move(data), "UPDATING GROUP ", hhub_id, service);
    case CommandType::DeleteGroup: {
      auto id = read_id(data);
      if (!id) return commons::err(std::move(id).error());
      auto removed = service.delete_room(hhub_id, std::move(id).value());
      if (!removed) return commons::err(std::move(removed).error());
      if (*removed)
        command.previous = group_into_value(std::move(**removed));
      else
        command.previous.reset();
      return {};
    }
  }
  // Every case returns, so this is reached only by a `cmd` whose value is none of the enumerators.
  return commons::err("unknown editor command");
}

// Works on its own copy of the command, so the caller's `previous` survives. What the service
// answers is checked for failure and then dropped: undoing records nothing from which the change
// could be made again.
Status undo(Command command, std::string_view hhub_id, service::state::LogicBlockStateService& service) {
  logger::debug(kTarget, "UNDO {}", json::debug_text(command));
  if (!command.previous) return {};
  const json::Value& previous = *command.previous;
  switch (command.cmd) {
    case CommandType::CreateBlock: {
      auto id = read_id(previous);
      if (!id) return commons::err(std::move(id).error());
      auto removed = service.delete_block(hhub_id, std::move(id).value());
      if (!removed) return commons::err(std::move(removed).error());
      return {};
    }
    case CommandType::DeleteBlock: {
      auto block = read_block(previous);
      if (!block) return commons::err(std::move(block).error());
      // A deleted block comes back through replace_block, the same call that execute uses for a
      // creation, and not through save_block.
      return service.replace_block(hhub_id, std::move(block).value());
    }
    case CommandType::UpdateBlock: {
      auto block = read_block(previous);
      if (!block) return commons::err(std::move(block).error());
      auto saved = service.save_block(hhub_id, std::move(block).value());
      if (!saved) return commons::err(std::move(saved).error());
      return {};
    }
    case CommandType::CreateLink: {
      auto link = LogicBlockLink::from_value(previous);
      if (!link) return commons::err(std::move(link).error());
      auto removed = service.remove_link(hhub_id, *link);
      if (!removed) return commons::err(std::move(removed).error());
      return {};
    }
    case CommandType::DeleteLink: {
      auto link = LogicBlockLink::from_value(previous);
      if (!link) return commons::err(std::move(link).error());
      // The link goes back without the check_link call that execute makes for a new link.
      auto saved = service.save_link(hhub_id, std::move(link).value());
      if (!saved) return commons::err(std::move(saved).error());
      return {};
    }
    // Group commands do fill `previous`, but undo answers success for them without calling the
    // service.
    case CommandType::CreateGroup:
    case CommandType::UpdateGroup:
    case CommandType::DeleteGroup:
      return {};
  }
  return {};
}

}  // namespace commons::logic::editor
