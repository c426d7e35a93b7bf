#pragma once
// The JSON record layer: every record of the system is declared once, here in terms of its
// fields, and is then read from a parsed JSON value (command arguments), read from JSON text or
// bytes (files, hub replies, stored texts), written as compact JSON, turned into a JSON value,
// and shown as a diagnostic text, all with the same keys, defaults and error texts.
//
// Usage
// -----
// Declare the record in its module's header, and its description in the module's .cpp:
//
//   // commons/logic/group.hpp
//   #include "commons/json/json.hpp"
//   struct LogicGroupMember { std::string block_id; std::int32_t pos_x = 0; std::int32_t pos_y = 0; };
//   struct LogicGroup {
//     std::string id;
//     std::optional<std::string> name;
//     std::vector<LogicGroupMember> blocks;
//     std::map<std::string, std::string> config;       // sorted map; json::OrderedMap keeps
//   };                                                  // document order instead
//   const commons::json::RecordDesc& json_record(commons::json::Tag<LogicGroupMember>);
//   const commons::json::RecordDesc& json_record(commons::json::Tag<LogicGroup>);
//
//   // commons/logic/group.cpp
//   namespace json = commons::json;
//   const json::RecordDesc& json_record(json::Tag<LogicGroupMember>) {
//     static const json::RecordDesc d = json::record<LogicGroupMember>("LogicGroupMember")
//         .field("block_id", &LogicGroupMember::block_id)   // required
//         .field("pos_x", &LogicGroupMember::pos_x)
//         .field("pos_y", &LogicGroupMember::pos_y);
//     return d;
//   }
//   const json::RecordDesc& json_record(json::Tag<LogicGroup>) {
//     static const json::RecordDesc d = json::record<LogicGroup>("LogicGroup")
//         .field_default("id", &LogicGroup::id, [] { return new_id(); })  // default by a function
//         .field("name", &LogicGroup::name)                  // std::optional: optional field
//         .field("blocks", &LogicGroup::blocks, json::Default)  // default: as T{} holds it
//         .field("config", &LogicGroup::config, json::Default).omit_empty();
//     return d;
//   }
//
// The declaration (json_record taking Tag<T>) is found by argument-dependent lookup, so it lives
// in the record's own namespace. Field modifiers apply to the field declared last:
// .named("io_type") sets the declared name shown in the diagnostic text where the JSON key
// differs ("ioType"); .omit_empty() leaves an empty list or map out when writing;
// .null_when_none() writes an absent optional field as null instead of leaving it out;
// .secret() masks the value in the diagnostic text. .no_array_form() on the record refuses the
// positional form (a record with a flattened part).
//
// Presence: a std::optional member is optional (absent or null: none), any other member is
// required unless json::Default is given (absent: the value that T{} holds) or field_default.
// Members are read into a T{} that the reader builds first, so T must be default-constructible.
//
// Unit enumerations:
//   enum class ScheduleSubtype { Climate, OnOff };
//   const commons::json::EnumDesc& json_enum(commons::json::Tag<ScheduleSubtype>);   // header
//   const json::EnumDesc& json_enum(json::Tag<ScheduleSubtype>) {                     // .cpp
//     static const json::EnumDesc d = json::enumeration<ScheduleSubtype>("ScheduleSubtype")
//         .variant(ScheduleSubtype::Climate, "CLIMATE", "Climate")   // value, JSON name, declared
//         .variant(ScheduleSubtype::OnOff, "ON_OFF", "OnOff");
//     return d;
//   }
//
// Members may be std::string, bool, the integer types (u8 u16 u32 u64 i8 i16 i32 i64), double,
// std::optional<X>, std::vector<X>, std::map<std::string, X>, json::OrderedMap<X>, json::Value
// (any JSON value, held unchanged; include "commons/json/value.hpp"), records and enumerations,
// and any type with a Codec. A custom codec gives a type its own JSON form, e.g. an id that is a
// plain JSON string and shows as ModuleId("abc"):
//
//   template <> struct commons::json::Codec<commons::modules::ModuleId>
//       : commons::json::StringWrapper<commons::modules::ModuleId, "ModuleId"> {};
//
// StringWrapper<T, Name> wants T(std::string) and t.str(). A codec written by hand has the five
// static functions of StringWrapper (read from a Reader, read from a Value, write, to_value,
// debug); for one field only, pass it as .field_with<MyCodec>("key", &T::member).
//
// Reading and writing:
//   commons::Result<LogicGroup> g = json::from_value<LogicGroup>(args);   // no positions
//   commons::Result<LogicGroup> g = json::from_text<LogicGroup>(text);    // " at line L column C"
//   std::string s = json::to_json(group);   json::write_json(buffer, group);
//   json::Value v = json::to_value(group);  std::string d = json::debug_text(group);
// Inside a hand-written reader over a json::Reader, json::read(reader, member) reads one member
// by its codec; json::read(value, member, ctx) does so over a Value. A payload whose tag comes
// after it is held with Reader::mark() and skip_value() and read later from Reader::resume();
// content buffered as a Value reads with ValueCtx::buffered set.
//
// Also here: json::parse_value / write_value (commons/json/value.hpp) for command arguments and
// any JSON value; the number forms and parse_i64 (commons/json/number.hpp); read_text_list and
// match_key for hand-written readers; Writer::field for one member of an object being written;
// DebugStruct for the diagnostic text of a type without a description, with masked() secrets.
//
// The layer's parts, each in its own header: the descriptions and drivers (desc.hpp), the
// codecs (codec.hpp, with OrderedMap from ordered_map.hpp), the builders (builder.hpp),
// DebugStruct (debug.hpp) and the entry points (convert.hpp). This header includes them all.

#include "commons/json/builder.hpp"
#include "commons/json/codec.hpp"
#include "commons/json/convert.hpp"
#include "commons/json/debug.hpp"
#include "commons/json/desc.hpp"
#include "commons/json/number.hpp"
#include "commons/json/ordered_map.hpp"
#include "commons/json/reader.hpp"
#include "commons/json/writer.hpp"
#include "commons/result.hpp"
