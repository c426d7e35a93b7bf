#pragma once
// The records of a hub's logic configuration: rooms (groups) with their placed blocks, block
// instances, links between block channels, and the pointers they use; with the identifiers of
// the logic model.
//
// Every record reads with json::from_value (command arguments, stored values) or json::from_text
// (one pass over text, duplicate keys refused, positions in errors), writes with json::to_json or
// json::to_value, and shows with json::debug_text; see commons/json/json.hpp.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/json/json.hpp"
#include "commons/module_id.hpp"
#include "commons/rfc3339.hpp"

namespace commons::logic::block {

// The id of a room, a block or a link: any text. Ids the studio makes are the lower-case
// hyphenated text of a UUID.
class BlockId {
 public:
  BlockId() = default;
  explicit BlockId(std::string id) : id_(std::move(id)) {}

  // A fresh random id (UUID version 4).
  static BlockId new_id();

  const std::string& str() const noexcept { return id_; }
  std::string_view view() const noexcept { return id_; }
  bool empty() const noexcept { return id_.empty(); }

  friend bool operator==(const BlockId&, const BlockId&) = default;
  friend auto operator<=>(const BlockId&, const BlockId&) = default;

 private:
  std::string id_;
};

// The id a link gets when its JSON has no "id": the name-based UUID (version 3) of the DNS
// namespace and the name "empty".
extern const std::string EMPTY_LINK_ID;
// The namespace of ids derived from a link's two ends.
extern const std::string LINK_ID_NAMESPACE;
// A copy of EMPTY_LINK_ID.
BlockId empty_link_id();

// One channel of one block.
struct VirtualIOPointer {
  BlockId block_id;
  std::uint32_t channel_id = 0;

  friend bool operator==(const VirtualIOPointer&, const VirtualIOPointer&) = default;
};

// The module register an input or output block is bound to; every part may be unset.
struct IOPointer {
  std::optional<std::uint32_t> module_type;
  std::optional<commons::modules::ModuleId> id;
  std::optional<std::uint8_t> register_;

  friend bool operator==(const IOPointer&, const IOPointer&) = default;
};

// One placed instance of a block descriptor.
struct LogicBlock {
  BlockId id;
  descriptors::block::LogicBlockDescriptorId descriptor_id;
  // The id of the hub program that runs the block; set when a full configuration is built.
  std::optional<BlockId> d_id;
  descriptors::block::LogicBlockType group{};
  std::string name;
  std::optional<descriptors::block::LogicBlockIOType> io_type;
  std::optional<IOPointer> io_register;
  // Configuration values by variable id, kept sorted so that written blocks are reproducible.
  std::map<std::string, std::string> config;

  // Its JSON value, as the block list and the undo data carry it.
  Result<json::Value> to_json_value() const;

  friend bool operator==(const LogicBlock&, const LogicBlock&) = default;
};

// A link from the channel `src` to the channel `dst`.
struct LogicBlockLink {
  BlockId id;
  VirtualIOPointer src;
  VirtualIOPointer dst;

  // A link from its JSON value; an id equal to EMPTY_LINK_ID (also the default of an absent
  // "id") is replaced by the id derived from the two ends. Fails with
  // "Unable to deserialize LogicBlockLink: " and the reader's text.
  static Result<LogicBlockLink> from_value(const json::Value& value);
  json::Value to_value() const;
  // "VirtualIOLink(a:1 -> b:2)", the form used in messages.
  std::string text() const;

  friend bool operator==(const LogicBlockLink&, const LogicBlockLink&) = default;
};

// The id derived from a link's two ends: the name-based UUID (version 3) in LINK_ID_NAMESPACE of
// src block id, src channel (4 bytes big-endian), dst block id, dst channel (4 bytes big-endian).
BlockId derived_link_id(const VirtualIOPointer& src, const VirtualIOPointer& dst);

// The id under which the hub knows the program of a block descriptor: the name-based UUID
// (version 3) in the DNS namespace of provider, name and decimal version joined without
// separators, in lower-case hyphenated text.
std::string program_id(const descriptors::block::LogicBlockDescriptorId& id);

// The place of one block in a room.
struct LogicGroupMember {
  BlockId block_id;
  std::int32_t pos_x = 0;
  std::int32_t pos_y = 0;

  friend bool operator==(const LogicGroupMember&, const LogicGroupMember&) = default;
};

// One room of the logic editor.
struct LogicGroup {
  BlockId id;
  std::string name;
  rfc3339::UtcTime create_date;
  std::vector<LogicGroupMember> blocks;

  // One stored room from its JSON text: a known key given twice fails, and only blanks may
  // follow the room.
  static Result<LogicGroup> from_text(std::string_view text);
  // A room from its JSON value; an absent or empty id becomes a new random id. Fails with
  // "Unable to deserialize LogicGroup: " and the reader's text.
  static Result<LogicGroup> from_value(const json::Value& value);
  // The room every hub starts with: a new id, "Group #0", created now, no blocks.
  static LogicGroup new_default();
  json::Value to_value() const;

  friend bool operator==(const LogicGroup&, const LogicGroup&) = default;
};

// The whole logic configuration of one hub.
struct LogicConfig {
  std::vector<LogicGroup> groups;
  std::vector<LogicBlock> blocks;
  std::vector<LogicBlockLink> links;

  // The JSON text of a whole configuration (the interface's argument, the hub's reply), read in
  // one pass; errors end with " at line L column C". The bytes entry also checks UTF-8.
  static Result<LogicConfig> from_text(std::string_view text);
  static Result<LogicConfig> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const LogicConfig&, const LogicConfig&) = default;
};

const json::RecordDesc& json_record(json::Tag<VirtualIOPointer>);
const json::RecordDesc& json_record(json::Tag<IOPointer>);
const json::RecordDesc& json_record(json::Tag<LogicBlock>);
const json::RecordDesc& json_record(json::Tag<LogicBlockLink>);
const json::RecordDesc& json_record(json::Tag<LogicGroupMember>);
const json::RecordDesc& json_record(json::Tag<LogicGroup>);
const json::RecordDesc& json_record(json::Tag<LogicConfig>);

}  // namespace commons::logic::block

// A block id is a plain JSON string; its diagnostic text is BlockId("...").
template <>
struct commons::json::Codec<commons::logic::block::BlockId>
    : commons::json::StringWrapper<commons::logic::block::BlockId, "BlockId"> {};

template <>
struct std::hash<commons::logic::block::BlockId> {
  std::size_t operator()(const commons::logic::block::BlockId& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};
