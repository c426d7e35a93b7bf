#pragma once
// Records declared for the JSON layer's tests: small stand-ins with the shapes of the real ones.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"

namespace jt {

enum class Subtype { Climate, OnOff };
enum class Rule { Gte, Lte, Gt, Lt, Eq, Neq, Required };
enum class Single { Only };

struct DataDesc {  // three required fields
  std::string key;
  std::uint32_t code = 0;
  std::string text;
  friend bool operator==(const DataDesc&, const DataDesc&) = default;
};

struct Dict {  // two required fields, nested list
  std::string lang;
  std::vector<DataDesc> groups;
  friend bool operator==(const Dict&, const Dict&) = default;
};

struct Wide {  // every kind of member
  std::string id;
  std::uint8_t small = 0;
  std::int32_t pos = 0;
  double ratio = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<std::string> tags{"t0"};
  std::map<std::string, std::string> config;
  std::optional<Subtype> subtype;
  friend bool operator==(const Wide&, const Wide&) = default;
};

struct Cfg {  // defaults by function, ordered map, null-when-none, secret
  std::string name;
  std::string made;
  commons::json::OrderedMap<std::int64_t> values;
  std::optional<std::string> access_token;
  std::string refresh_token;
  friend bool operator==(const Cfg&, const Cfg&) = default;
};

struct One {
  std::uint16_t v = 0;
  friend bool operator==(const One&, const One&) = default;
};

struct Flat {  // refuses the positional form
  std::string a;
  friend bool operator==(const Flat&, const Flat&) = default;
};

const commons::json::EnumDesc& json_enum(commons::json::Tag<Subtype>);
const commons::json::EnumDesc& json_enum(commons::json::Tag<Rule>);
const commons::json::EnumDesc& json_enum(commons::json::Tag<Single>);
const commons::json::RecordDesc& json_record(commons::json::Tag<DataDesc>);
const commons::json::RecordDesc& json_record(commons::json::Tag<Dict>);
const commons::json::RecordDesc& json_record(commons::json::Tag<Wide>);
const commons::json::RecordDesc& json_record(commons::json::Tag<Cfg>);
const commons::json::RecordDesc& json_record(commons::json::Tag<One>);
const commons::json::RecordDesc& json_record(commons::json::Tag<Flat>);

// Both drivers on any text, as T: where the text is one JSON value the value driver reads what
// the text driver reads, and the value writes back to text that parses; where it is none the
// text driver fails too; a record read writes back to text that reads as the same record; every
// failure of the text driver says where reading stopped. Gives what went wrong, or "".
template <class T>
std::string drivers_fault(const std::string& text) {
  namespace json = commons::json;
  auto t = json::from_text<T>(text);
  auto v = json::parse_value(text);
  if (v.ok()) {
    auto r = json::from_value<T>(*v);
    if (t.ok()) {
      if (!r.ok()) return "the value driver fails where the text driver reads: " + r.error();
      if (!(*r == *t)) return "the value driver reads another record than the text driver";
    }
    if (!json::parse_value(json::write_value(*v)).ok()) return "the value writes back to text that does not parse";
  } else if (t.ok()) {
    return "the text driver reads a text that is no JSON value";
  }
  if (t.ok()) {
    auto back = json::from_text<T>(json::to_json(*t));
    if (!back.ok()) return "the record writes back to text that does not read: " + back.error();
    if (!(*back == *t)) return "the record writes back to text that reads as another record";
    (void)json::debug_text(*t);
  } else if (t.error().find(" at line ") == std::string::npos) {
    return "the text driver's error says not where reading stopped: " + t.error();
  }
  return "";
}

}  // namespace jt
