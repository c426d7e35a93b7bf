/*
 * Converts the hub's module messages into the studio's records and writes those records as JSON.
 * Module::try_from_hub builds a complete record from a full message, while the two
 * ModuleValuesUpdate functions build partial changes; all three sort the entry lists into maps
 * through collect. The writers then put out keys in a fixed order, and the json_shape functions
 * describe the same objects, so a key added to a writer has to be added to its shape too.
 */
#include "commons/modules/module.hpp"

#include <charconv>

#include <fmt/format.h>

#include "commons/json/number.hpp"

namespace commons::modules::model {

namespace {

template <class Entry, class Index>
void collect(std::vector<Entry>& entries, Index Entry::*index, std::map<std::uint32_t, std::int64_t>& set,
             std::vector<std::uint32_t>* removed) {
  // A later entry for the same index wins: 7 with 1 and then 7 with 2 leaves 7 set to 2. Entries
  // without a value go to `removed`, or are passed over when it is null. The two are filled
  // independently, so an index sent both with and without a value ends up in both.
  for (auto& e : entries) {
    if (e.v)
      set.insert_or_assign(e.*index, *e.v);
    else if (removed)
      removed->push_back(e.*index);
  }
}

// The module, uptime and last-seen time of an update message.
template <class Message>
ModuleValuesUpdate update_of(Message& message) {
  // Works for both update messages because they share these member names. The id is moved out, but
  // the entry list is left alone, so the caller can still collect from it afterwards.
  ModuleValuesUpdate u;
  u.id = std::move(message.i);
  u.uptime = message.up;
  u.last_seen = message.ls;
  return u;
}

// The decimal text of an index, written over `text` (kept across calls).
std::string_view decimal(std::string& text, std::uint32_t index) {
  // The returned view points into `text` and holds only until the next call with the same string.
  text.clear();
  json::append_u64(text, index);
  return text;
}

// The members "index":"value" of an object. Decimal digits and a minus need no escaping, so each
// member is put together here and appended whole.
void write_values(json::Writer& w, const std::map<std::uint32_t, std::int64_t>& values) {
  w.begin_object();
  // The members go straight into the output, past the writer, so the commas between them are set
  // here by `first`. The map {1: 5, 3: -2} becomes {"1":"5","3":"-2"}.
  std::string& out = w.out();
  // ,"4294967295":"-9223372036854775808"
  char member[48];
  // The longest member, shown above, takes 36 characters: a comma, five other marks, 10 digits and
  // 20 characters of value. The buffer of 48 therefore holds any member.
  bool first = true;
  for (const auto& [index, value] : values) {
    char* p = member;
    if (!first) *p++ = ',';
    first = false;
    *p++ = '"';
    // The bounds here and for the value are the full width of each type, so to_chars cannot run
    // out of room and its error code need not be looked at.
    p = std::to_chars(p, p + 10, index).ptr;  // at most 10 digits
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    p = std::to_chars(p, p + 20, value).ptr;  // at most 20 characters
    *p++ = '"';
    out.append(member, static_cast<std::size_t>(p - member));
  }
  w.end_object();
}

}  // namespace

std::optional<NodeType> node_type_from_number(std::uint64_t n) {
  // Tested on all 64 bits before the cast to the 32-bit enum; otherwise 4294967297 would be cut
  // down to 1 and pass for a hub.
  if ((n >= 1 && n <= 5) || n == 20) return static_cast<NodeType>(n);
  return std::nullopt;
}

ModuleType ModuleType::from_node_type(NodeType t) {
  switch (t) {
    case NodeType::Hub:
      return {"Hub", "KX-100", t};
    case NodeType::Relay:
      return {"Relay", "KX-210", t};
    case NodeType::Io:
      return {"I/O", "KX-220", t};
    case NodeType::OneWire:
      return {"1-Wire", "KX-230", t};
    case NodeType::AnalogIn:
      return {"Analog In", "KX-240", t};
    case NodeType::GenericExt:
      return {"GenericExt", "KX-290", t};
  }
  // A number cast to NodeType without being one of the six ends up here and is shown as a hub, its
  // `t` included.
  return {"Hub", "KX-100", NodeType::Hub};
}

namespace version {

std::string text(std::uint64_t packed) {
  // Each part is shifted down to the lowest byte and masked: 0x0102030000000000 gives "1.2.3". The
  // build number is not part of the text.
  return fmt::format("{}.{}.{}", (packed >> 56) & 0xFF, (packed >> 48) & 0xFF, (packed >> 40) & 0xFF);
}

std::string hash_text(std::uint64_t packed) { return fmt::format("{:x}", packed & 0xFFFFFF); }

}  // namespace version

Result<Module> Module::try_from_hub(MbedModule hub) {
  auto ntype = node_type_from_number(hub.t);
  // Refused before anything is converted, so a Module never exists with a type outside the six.
  if (!ntype) return err(fmt::format("incorrect module type: {}", hub.t));
  Module m;
  // A full message replaces all state, so there is nothing to remove: entries without a value are
  // simply left out of the maps.
  collect(hub.r, &MbedModuleRegister::i, m.registers, nullptr);
  collect(hub.c, &MbedModuleConfig::k, m.configs, nullptr);
  if (hub.ra) {
    for (auto& alias : *hub.ra) m.register_aliases.insert_or_assign(alias.i, std::move(alias.n));
  }
  m.firmware_str = version::text(hub.fw);
  m.firmware_hash = version::hash_text(hub.fw);
  // Bits 37-39 are cleared, so two versions that differ only there compare equal as plain numbers.
  m.firmware_val = hub.fw & ~version::kUnusedBits;
  m.hardware_str = version::text(hub.hw);
  m.hardware_val = hub.hw & ~version::kUnusedBits;
  m.id = std::move(hub.i);
  m.label = std::move(hub.n);
  m.uptime = hub.up;
  m.last_seen = hub.ls;
  m.firmware_load_time = hub.fwt;
  m.production_date = hub.pd;
  m.ntype = *ntype;
  return m;
}

// Fills only the register side; the configuration map and its removed list stay empty.
// from_config_update is the mirror image.
ModuleValuesUpdate ModuleValuesUpdate::from_registry_update(MbedRegistryUpdate update) {
  auto u = update_of(update);
  collect(update.r, &MbedModuleRegister::i, u.registers, &u.removed_registers);
  return u;
}

ModuleValuesUpdate ModuleValuesUpdate::from_config_update(MbedConfigUpdate update) {
  auto u = update_of(update);
  collect(update.c, &MbedModuleConfig::k, u.configs, &u.removed_configs);
  return u;
}

void write_module(json::Writer& w, const Module& m) {
  w.begin_object();
  w.field("id", m.id.view());
  w.key("label");
  // The key is written even without a label, with null as its value, which is why the shape below
  // calls it nullable.
  if (m.label)
    w.string(*m.label);
  else
    w.null();
  w.key("uptime");
  w.u64(m.uptime);
  w.key("last_seen");
  w.u64(m.last_seen);
  w.key("ntype");
  w.u64(static_cast<std::uint32_t>(m.ntype));
  w.key("firmware_val");
  w.u64(m.firmware_val);
  w.field("firmware_str", m.firmware_str);
  w.field("firmware_hash", m.firmware_hash);
  w.key("firmware_load_time");
  w.u64(m.firmware_load_time);
  w.key("hardware_val");
  w.u64(m.hardware_val);
  w.field("hardware_str", m.hardware_str);
  w.key("production_date");
  w.u64(m.production_date);
  w.key("registers");
  write_values(w, m.registers);
  w.key("register_aliases");
  w.begin_object();
  // One string serves for all the index texts. The names are free text that may need escaping, so
  // they go through the writer instead of write_values.
  std::string text;
  for (const auto& [index, name] : m.register_aliases) w.field(decimal(text, index), name);
  w.end_object();
  w.key("configs");
  write_values(w, m.configs);
  w.end_object();
}

void write_module_type(json::Writer& w, const ModuleType& t) {
  w.begin_object();
  w.key("t");
  w.u64(static_cast<std::uint32_t>(t.t));
  w.field("name", t.name);
  w.field("id", t.id);
  w.end_object();
}

// Has to match write_module key for key. Registers and configs are maps of text, not integers,
// because write_values puts their numbers in quotes.
json::Shape json_shape(json::Tag<Module>) {
  namespace shape = json::shape;
  return shape::object("Module", {
                                     {"id", shape::text()},
                                     {"label", shape::nullable(shape::text())},
                                     {"uptime", shape::integer()},
                                     {"last_seen", shape::integer()},
                                     {"ntype", shape::integer()},
                                     {"firmware_val", shape::integer()},
                                     {"firmware_str", shape::text()},
                                     {"firmware_hash", shape::text()},
                                     {"firmware_load_time", shape::integer()},
                                     {"hardware_val", shape::integer()},
                                     {"hardware_str", shape::text()},
                                     {"production_date", shape::integer()},
                                     {"registers", shape::map(shape::text())},
                                     {"register_aliases", shape::map(shape::text())},
                                     {"configs", shape::map(shape::text())},
                                 });
}

json::Shape json_shape(json::Tag<ModuleType>) {
  namespace shape = json::shape;
  return shape::object("ModuleType", {{"t", shape::integer()}, {"name", shape::text()}, {"id", shape::text()}});
}

std::string to_json(const Module& m) {
  std::string out;
  // Only a starting size that spares the first reallocations; the string grows for longer records.
  out.reserve(512);
  json::Writer w(out);
  write_module(w, m);
  return out;
}

}  // namespace commons::modules::model
