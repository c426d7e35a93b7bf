#pragma once
// What the hub pushes over its WebSocket while the studio is connected: one `WsMessage` per text
// message, a tagged union {"t": kind, "v": payload} of five kinds, and the module records that
// four of them carry. Only read, never written.
//
//   commons::Result<WsMessage> m = read_ws_message(text);
//   if (m) std::visit(handler, m->payload);
//
// A message is read whole or not at all; the error text ends with " at line L column C".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/module_id.hpp"
#include "commons/modules/events.hpp"
#include "commons/result.hpp"

namespace commons::modules::model {

struct MbedModuleRegister {
  std::uint32_t i = 0;
  std::optional<std::int64_t> v;  // none: the register carries no value

  friend bool operator==(const MbedModuleRegister&, const MbedModuleRegister&) = default;
};

struct MbedModuleConfig {
  std::uint32_t k = 0;
  std::optional<std::int64_t> v;

  friend bool operator==(const MbedModuleConfig&, const MbedModuleConfig&) = default;
};

// A user-given name of a register.
struct MbedRegistryAlias {
  std::uint32_t i = 0;
  std::string n;

  friend bool operator==(const MbedRegistryAlias&, const MbedRegistryAlias&) = default;
};

// The full state of one module.
struct MbedModule {
  ModuleId i;
  std::optional<std::string> n;                      // label
  std::optional<std::vector<MbedRegistryAlias>> ra;  // register aliases
  std::uint64_t up = 0;                              // uptime, microseconds
  std::uint64_t ls = 0;                              // last seen, Unix seconds
  std::uint32_t t = 0;                               // node type
  std::uint64_t fw = 0;                              // firmware version, packed
  std::uint64_t fwt = 0;                             // firmware load time, Unix seconds
  std::uint64_t hw = 0;                              // hardware version, packed
  std::uint64_t pd = 0;                              // production date, Unix seconds
  std::vector<MbedModuleRegister> r;
  std::vector<MbedModuleConfig> c;

  friend bool operator==(const MbedModule&, const MbedModule&) = default;
};

// Changed register values of one module: an entry with a value sets it, one without removes it.
struct MbedRegistryUpdate {
  ModuleId i;
  std::uint64_t up = 0;
  std::uint64_t ls = 0;
  std::uint32_t t = 0;
  std::vector<MbedModuleRegister> r;

  friend bool operator==(const MbedRegistryUpdate&, const MbedRegistryUpdate&) = default;
};

// Changed configuration values of one module, likewise.
struct MbedConfigUpdate {
  ModuleId i;
  std::uint64_t up = 0;
  std::uint64_t ls = 0;
  std::uint32_t t = 0;
  std::vector<MbedModuleConfig> c;

  friend bool operator==(const MbedConfigUpdate&, const MbedConfigUpdate&) = default;
};

// The new alias of one register of one module.
struct MbedRegisterNameUpdate {
  ModuleId m;
  std::uint32_t i = 0;
  std::string n;

  friend bool operator==(const MbedRegisterNameUpdate&, const MbedRegisterNameUpdate&) = default;
};

// The kinds in declared order, with their one-letter names "h", "e", "r", "c", "a".
enum class WsKind : std::uint8_t { Module, Event, RegistryUpdate, ConfigUpdate, RegisterName };

struct WsMessage {
  // Alternative i is the payload of WsKind i.
  std::variant<MbedModule, events::Event, MbedRegistryUpdate, MbedConfigUpdate, MbedRegisterNameUpdate> payload;

  WsKind kind() const noexcept { return static_cast<WsKind>(payload.index()); }

  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// One WebSocket text message. Its payload may come before its kind: it is then held as text
// and read once the kind is known, by the same rules.
Result<WsMessage> read_ws_message(std::string_view text);
// The same into a message kept across reads, whose lists keep their storage when the next
// message is of the same kind; false with `error` set when the text does not read (what `into`
// then holds is not to be used).
bool read_ws_message(std::string_view text, WsMessage& into, std::string& error);
// Whether a failure of read_ws_message is a kind it does not know (the one-letter tags and the
// long names "MbedModule", "Event", ... are read).
bool is_unknown_kind(std::string_view error);

const json::EnumDesc& json_enum(json::Tag<WsKind>);
const json::RecordDesc& json_record(json::Tag<MbedModuleRegister>);
const json::RecordDesc& json_record(json::Tag<MbedModuleConfig>);
const json::RecordDesc& json_record(json::Tag<MbedRegistryAlias>);
const json::RecordDesc& json_record(json::Tag<MbedModule>);
const json::RecordDesc& json_record(json::Tag<MbedRegistryUpdate>);
const json::RecordDesc& json_record(json::Tag<MbedConfigUpdate>);
const json::RecordDesc& json_record(json::Tag<MbedRegisterNameUpdate>);

// A register or configuration value as the hub writes it, {"i":7,"v":-5} ({"k":...} for a
// configuration value; "v" null or left out for none), read in one pass over the text; every
// other form is read, or refused, by the record's description as ever.
bool read_compact(json::Reader& r, MbedModuleRegister& out);
bool read_compact(json::Reader& r, MbedModuleConfig& out);

// The records above with their described JSON form, read through read_compact first: the hub
// sends them by the hundred in every module message.
template <class Entry>
struct ValueEntryCodec {
  static const json::RecordDesc& desc() { return json_record(json::Tag<Entry>{}); }
  static bool read(json::Reader& r, Entry& out) {
    return read_compact(r, out) || json::detail::read_record(r, desc(), &out);
  }
  static bool read(const json::Value& v, Entry& out, json::ValueCtx& c) {
    return json::detail::read_record(v, desc(), &out, c);
  }
  static void write(json::Writer& w, const Entry& e) { json::detail::write_record(w, desc(), &e); }
  static void to_value(json::Value& v, const Entry& e) { json::detail::record_to_value(v, desc(), &e); }
  static void debug(std::string& out, const Entry& e) { json::detail::debug_record(out, desc(), &e); }
  static json::Shape shape() { return json::shape::record(desc()); }
};

}  // namespace commons::modules::model

template <>
struct commons::json::Codec<commons::modules::model::MbedModuleRegister>
    : commons::modules::model::ValueEntryCodec<commons::modules::model::MbedModuleRegister> {};
template <>
struct commons::json::Codec<commons::modules::model::MbedModuleConfig>
    : commons::modules::model::ValueEntryCodec<commons::modules::model::MbedModuleConfig> {};
