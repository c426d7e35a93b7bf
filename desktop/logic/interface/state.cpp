/*
 * Carries out the editing commands on the stored logic configuration. Most functions get the hub
 * id from the session, pass it to the state service as the key of the configuration, and turn the
 * answer into a status or JSON text. logic_get and logic_set_full_config both end in
 * set_full_config; the first takes its data from the hub, the second from text. Listing
 * descriptors, reading linked blocks and synchronizing the library need no session.
 */
#include "desktop/logic/interface/state.hpp"

#include "commons/hhub/rest.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::logic::interface::state {
namespace {

namespace json = commons::json;
namespace logger = commons::logger;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::LogicGroup;

constexpr std::string_view kTarget = "hlvn::logic::interface::state";
// Passed to require_hhub_id as the failure text, so the commands that need a hub report its
// absence in the same words.
constexpr std::string_view kNoHub = "HHUB_ID not set";

}  // namespace

const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorWithOwner>) {
  using R = LogicBlockDescriptorWithOwner;
  // Built on the first call and kept for the life of the program, which is why a reference can be
  // returned. The two field names are the JSON keys.
  static const json::RecordDesc d =
      json::record<R>("LogicBlockDescriptorWithOwner").field("descriptor", &R::descriptor).field("local", &R::local);
  return d;
}

json::Value links_to_value(const std::vector<LogicBlockLink>& links) {
  json::Value out = json::Value::array();
  for (const auto& link : links) out.push_back(link.to_value());
  return out;
}

Result<json::Value> blocks_to_json(const std::vector<LogicBlock>& blocks) {
  json::Value out = json::Value::array();
  for (const auto& block : blocks) {
    auto value = block.to_json_value();
    // Stops at the first failure and drops the values gathered so far, so a caller never gets a
    // partial array.
    if (!value) return commons::err(std::move(value).error());
    out.push_back(std::move(value).value());
  }
  return out;
}

boost::asio::awaitable<Result<void, commons::hhub::problem::Error>> logic_get(session::Session& session,
                                                                              LogicBlockStateService& service) {
  using commons::hhub::problem::Error;
  logger::info(kTarget, "logic_get");
  // Without tokens the command ends before any request is made.
  auto token = session.require_token_data();
  if (!token) co_return commons::err(std::move(token).error());
  auto config =
      co_await commons::hhub::rest::get_config(session.get_url(), std::move(token).value(), session.http_client());
  if (!config) co_return commons::err(std::move(config).error());
  // Checked after the fetch and before the store, so a missing id leaves the stored configuration
  // untouched. The text is wrapped because this command fails with a command error.
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) co_return commons::err(Error::other(std::move(hhub_id).error()));
  // The names refer to the parts of the fetched result itself, so the moves below hand over its
  // lists without copying them.
  auto& [rooms, blocks, links] = *config;
  auto stored = service.set_full_config(hhub_id->str(), std::move(rooms), std::move(blocks), std::move(links));
  if (!stored) co_return commons::err(Error::other(std::move(stored).error()));
  co_return Result<void, Error>{};
}

Status logic_set_full_config(const std::string& config, const session::Session& session,
                             LogicBlockStateService& service) {
  // The text is parsed before the session is asked, so malformed text is reported as such even
  // when no hub is connected.
  auto parsed = commons::logic::block::LogicConfig::from_text(config);
  if (!parsed) return commons::err(std::move(parsed).error());
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  auto& [rooms, blocks, links] = *parsed;
  return service.set_full_config(hhub_id->str(), std::move(rooms), std::move(blocks), std::move(links));
}

Status logic_synchronize(LogicBlockStateService& service) {
  // A failed pull returns its own error and skips the reload, so the descriptors already loaded
  // stay in use.
  if (auto pulled = service.pull_config(); !pulled) return pulled;
  service.reload_descriptors();
  return {};
}

Status logic_execute_command(const session::Session& session, LogicBlockStateService& service,
                             commons::logic::editor::Command command) {
  // Logged before the command is moved into the service, as its content cannot be relied on after
  // that.
  logger::debug(kTarget, "logic:execute_command {}", json::debug_text(command));
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  return service.execute_command(hhub_id->str(), std::move(command));
}

Status logic_undo_command(const session::Session& session, LogicBlockStateService& service) {
  logger::debug(kTarget, "logic:undo_command");
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  return service.undo_command(hhub_id->str());
}

Result<std::vector<LogicBlockDescriptorWithOwner>> logic_list_block_descriptors(const LogicBlockStateService& service) {
  logger::info(kTarget, "logic:list_block_descriptors");
  std::vector<LogicBlockDescriptorWithOwner> out;
  // The loop keeps the order of the service's list. No path here returns an error, so an empty
  // library gives an empty array.
  for (auto& stored : service.list_block_descriptors()) {
    out.push_back(LogicBlockDescriptorWithOwner{std::move(stored.block.descriptor), stored.local});
  }
  return out;
}

Result<std::string> logic_get_rooms(const session::Session& session, LogicBlockStateService& service) {
  logger::info(kTarget, "logic:logic_get_rooms");
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  auto rooms = service.get_rooms(hhub_id->str());
  if (!rooms) return commons::err(std::move(rooms).error());
  return json::to_json(*rooms);
}

Result<std::string> logic_clear_configuration(const session::Session& session, LogicBlockStateService& service) {
  logger::info(kTarget, "logic_clear_configuration");
  auto hhub_id = session.require_hhub_id(kNoHub);
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  // A failed clear ends here, before a default room is created.
  if (auto cleared = service.clear_configuration(hhub_id->str()); !cleared)
    return commons::err(std::move(cleared).error());
  LogicGroup room = LogicGroup::new_default();
  // The text is made while the room is still whole, because save_room takes it over by move. It is
  // returned only once the save has worked.
  std::string text = json::to_json(room);
  auto created = service.save_room(hhub_id->str(), std::move(room));
  if (!created) return commons::err(std::move(created).error());
  return text;
}

Result<std::string> logic_get_linked_blocks(const LogicBlockStateService& service) {
  logger::info(kTarget, "logic:get_linked_blocks");
  // Blocks are converted first because only they can fail; the links are read after that has
  // succeeded.
  auto blocks = blocks_to_json(service.get_linked_blocks());
  if (!blocks) return commons::err(std::move(blocks).error());
  json::Value out = json::Value::object();
  out["blocks"] = std::move(blocks).value();
  out["links"] = links_to_value(service.get_links());
  return json::write_value(out);
}

}  // namespace hlvn::logic::interface::state
