/*
 * Turns the logic records to and from JSON and makes the ids they carry. The json_record functions
 * tie JSON keys to struct members, and reading and writing go through these descriptions. New
 * rooms get random ids; links and hub programs get ids hashed from their content, so the same
 * input gives the same id on every run. A link without an id takes two steps: its description
 * fills in EMPTY_LINK_ID, and LogicBlockLink::from_value replaces that marker with the id derived
 * from the two ends.
 */
#include "commons/logic/block.hpp"

#include <array>

#include "commons/json/value.hpp"
#include "commons/rfc3339_json.hpp"

#include <boost/uuid/name_generator_md5.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace commons::logic::block {
namespace {

boost::uuids::uuid dns_namespace() { return boost::uuids::string_generator{}("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); }

// The length 5 covers the letters without the terminating zero; hashing one byte more would give
// another id.
std::string make_empty_link_id() {
  boost::uuids::name_generator_md5 gen(dns_namespace());
  return boost::uuids::to_string(gen("empty", 5));
}

// Writes the highest byte first whatever the byte order of the host, and four bytes for small
// values too: 258 (0x00000102) appends 00 00 01 02.
void append_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// "create_date": an RFC 3339 string, held as a UTC instant and written in the strict form.
using CreateDateCodec = rfc3339::JsonCodec;

}  // namespace

// Both constants are filled by dynamic initialisation, so a static initialiser in another source
// file must not count on them being ready.
const std::string EMPTY_LINK_ID = make_empty_link_id();
const std::string LINK_ID_NAMESPACE = "004ee4f9-b598-4af7-a561-74ac8559b057";

BlockId empty_link_id() { return BlockId(EMPTY_LINK_ID); }

BlockId BlockId::new_id() {
  // The generator holds its own engine; one per thread keeps calls free of locks.
  thread_local boost::uuids::random_generator gen;
  return BlockId(boost::uuids::to_string(gen()));
}

// The name keeps the direction of the link: a:1 -> b:2 hashes the ten bytes 'a' 00 00 00 01 'b' 00
// 00 00 02, while b:2 -> a:1 hashes the halves swapped and gets another id. Changing the order or
// width of the parts changes the derived ids.
BlockId derived_link_id(const VirtualIOPointer& src, const VirtualIOPointer& dst) {
  static const boost::uuids::uuid ns = boost::uuids::string_generator{}(LINK_ID_NAMESPACE);
  std::string name;
  name.reserve(src.block_id.str().size() + dst.block_id.str().size() + 8);
  name += src.block_id.str();
  append_be32(name, src.channel_id);
  name += dst.block_id.str();
  append_be32(name, dst.channel_id);
  boost::uuids::name_generator_md5 gen(ns);
  // Passed with its size because the channel bytes can be zero, where a C string would end.
  return BlockId(boost::uuids::to_string(gen(name.data(), name.size())));
}

// Provider "p", name "n" and version 12 give the name "pn12". The hub knows programs by the
// result, so the order and the decimal form have to stay as they are.
std::string program_id(const descriptors::block::LogicBlockDescriptorId& id) {
  std::string name = id.provider;
  name += id.name;
  json::append_u64(name, id.version);
  boost::uuids::name_generator_md5 gen(dns_namespace());
  return boost::uuids::to_string(gen(name.data(), name.size()));
}

Result<LogicBlockLink> LogicBlockLink::from_value(const json::Value& value) {
  auto link = json::from_value<LogicBlockLink>(value);
  if (!link) return commons::err("Unable to deserialize LogicBlockLink: " + link.error());
  // The replacement happens here and not in the record description, so a link read with
  // json::from_value alone keeps EMPTY_LINK_ID. Any other id that is present is kept, even an
  // empty one.
  if (link->id.str() == EMPTY_LINK_ID) link->id = derived_link_id(link->src, link->dst);
  return link;
}

json::Value LogicBlockLink::to_value() const { return json::to_value(*this); }

std::string LogicBlockLink::text() const {
  std::string out = "VirtualIOLink(";
  out += src.block_id.str();
  out += ':';
  json::append_u64(out, src.channel_id);
  out += " -> ";
  out += dst.block_id.str();
  out += ':';
  json::append_u64(out, dst.channel_id);
  out += ')';
  return out;
}

Result<json::Value> LogicBlock::to_json_value() const { return json::to_value(*this); }

Result<LogicGroup> LogicGroup::from_value(const json::Value& value) {
  auto group = json::from_value<LogicGroup>(value);
  if (!group) return commons::err("Unable to deserialize LogicGroup: " + group.error());
  // The record description already gives an id to a room whose "id" is absent; this covers an "id"
  // that is present but empty.
  if (group->id.empty()) group->id = BlockId::new_id();
  return group;
}

LogicGroup LogicGroup::new_default() {
  LogicGroup g;
  g.id = BlockId::new_id();
  g.name = "Group #0";
  g.create_date = rfc3339::UtcTime::now();
  return g;
}

json::Value LogicGroup::to_value() const { return json::to_value(*this); }

const json::RecordDesc& json_record(json::Tag<VirtualIOPointer>) {
  using R = VirtualIOPointer;
  static const json::RecordDesc d = json::record<R>("VirtualIOPointer")
                                        .field("blockId", &R::block_id)
                                        .named("block_id")
                                        .field("channelId", &R::channel_id)
                                        .named("channel_id");
  return d;
}

const json::RecordDesc& json_record(json::Tag<IOPointer>) {
  using R = IOPointer;
  static const json::RecordDesc d = json::record<R>("IOPointer")
                                        .field("type", &R::module_type)
                                        .named("module_type")
                                        .null_when_none()
                                        .field("id", &R::id)
                                        .null_when_none()
                                        .field("register", &R::register_)
                                        .null_when_none();
  return d;
}

// The key spelling is mixed, "descriptor_id" beside "ioType". Stored configurations carry these
// exact keys, so changing either form would stop them from being read.
const json::RecordDesc& json_record(json::Tag<LogicBlock>) {
  using R = LogicBlock;
  static const json::RecordDesc d = json::record<R>("LogicBlock")
                                        .field("id", &R::id)
                                        .field("descriptor_id", &R::descriptor_id)
                                        .field("d_id", &R::d_id)
                                        .field("group", &R::group)
                                        .field("name", &R::name)
                                        .field("ioType", &R::io_type)
                                        .named("io_type")
                                        .field("ioRegister", &R::io_register)
                                        .named("io_register")
                                        .field("config", &R::config, json::Default)
                                        .omit_empty();
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicBlockLink>) {
  using R = LogicBlockLink;
  static const json::RecordDesc d = json::record<R>("LogicBlockLink")
                                        .field_default("id", &R::id, [] { return empty_link_id(); })
                                        .field("src", &R::src)
                                        .field("dst", &R::dst);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicGroupMember>) {
  using R = LogicGroupMember;
  static const json::RecordDesc d = json::record<R>("LogicGroupMember")
                                        .field("block_id", &R::block_id)
                                        .field("pos_x", &R::pos_x)
                                        .field("pos_y", &R::pos_y);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicGroup>) {
  using R = LogicGroup;
  // The default id is a function and not a value, because two rooms without an "id" need different
  // ids.
  static const json::RecordDesc d = json::record<R>("LogicGroup")
                                        .field_default("id", &R::id, [] { return BlockId::new_id(); })
                                        .field("name", &R::name)
                                        .field_with<CreateDateCodec>("create_date", &R::create_date, json::Default)
                                        .field("blocks", &R::blocks);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicConfig>) {
  using R = LogicConfig;
  static const json::RecordDesc d =
      json::record<R>("LogicConfig").field("groups", &R::groups).field("blocks", &R::blocks).field("links", &R::links);
  return d;
}

// Unlike from_value, this adds no step after reading: an absent "id" becomes a random one through
// the record default, but an empty one stays empty.
Result<LogicGroup> LogicGroup::from_text(std::string_view text) { return json::from_text<LogicGroup>(text); }

Result<LogicConfig> LogicConfig::from_text(std::string_view text) { return json::from_text<LogicConfig>(text); }

Result<LogicConfig> LogicConfig::from_bytes(std::span<const std::uint8_t> bytes) {
  return json::from_bytes<LogicConfig>(bytes);
}

}  // namespace commons::logic::block
