/*
 * Describes the test enums and records to the JSON layer, tying each C++ member or enumerator to
 * its name in JSON. The layer picks a description by overload on Tag<T>, so a nested type is found
 * through its own overload. Each description is a function-local static: it is built on the first
 * call, safely even from several threads, and the returned reference stays valid afterwards.
 */
#include "json_fixtures.hpp"

namespace jt {

namespace json = commons::json;

// The middle argument is the text used in JSON, such as "CLIMATE"; renaming it changes which
// documents read.
const json::EnumDesc& json_enum(json::Tag<Subtype>) {
  static const json::EnumDesc d = json::enumeration<Subtype>("ScheduleSubtype")
                                      .variant(Subtype::Climate, "CLIMATE", "Climate")
                                      .variant(Subtype::OnOff, "ON_OFF", "OnOff");
  return d;
}

const json::EnumDesc& json_enum(json::Tag<Rule>) {
  static const json::EnumDesc d = json::enumeration<Rule>("RuleType")
                                      .variant(Rule::Gte, "gte", "Gte")
                                      .variant(Rule::Lte, "lte", "Lte")
                                      .variant(Rule::Gt, "gt", "Gt")
                                      .variant(Rule::Lt, "lt", "Lt")
                                      .variant(Rule::Eq, "eq", "Eq")
                                      .variant(Rule::Neq, "neq", "Neq")
                                      .variant(Rule::Required, "required", "Required");
  return d;
}

const json::EnumDesc& json_enum(json::Tag<Single>) {
  static const json::EnumDesc d = json::enumeration<Single>("Single").variant(Single::Only, "only", "Only");
  return d;
}

// The label given to json::record need not be the C++ type name; debug text begins with it.
const json::RecordDesc& json_record(json::Tag<DataDesc>) {
  static const json::RecordDesc d = json::record<DataDesc>("EventDataDescriptor")
                                        .field("key", &DataDesc::key)
                                        .field("code", &DataDesc::code)
                                        .field("text", &DataDesc::text);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Dict>) {
  static const json::RecordDesc d =
      json::record<Dict>("EventsDictionary").field("lang", &Dict::lang).field("groups", &Dict::groups);
  return d;
}

// A modifier such as named or omit_empty applies to the field just before it, so its place in the
// chain matters. Only id must be present: the other fields have a default or are optional.
const json::RecordDesc& json_record(json::Tag<Wide>) {
  static const json::RecordDesc d = json::record<Wide>("Wide")
                                        .field("id", &Wide::id)
                                        .field("small", &Wide::small, json::Default)
                                        .field("posX", &Wide::pos, json::Default)
                                        .named("pos_x")
                                        .field("ratio", &Wide::ratio, json::Default)
                                        .field("on", &Wide::on, json::Default)
                                        .field("note", &Wide::note)
                                        .field("tags", &Wide::tags, json::Default)
                                        .field("config", &Wide::config, json::Default)
                                        .omit_empty()
                                        .field("subtype", &Wide::subtype);
  return d;
}

// An absent "made" gets the function's result, "now". Both null_when_none and the first secret
// belong to access_token; the last secret belongs to refresh_token.
const json::RecordDesc& json_record(json::Tag<Cfg>) {
  static const json::RecordDesc d = json::record<Cfg>("Cfg")
                                        .field("name", &Cfg::name)
                                        .field_default("made", &Cfg::made, [] { return std::string("now"); })
                                        .field("values", &Cfg::values, json::Default)
                                        .field("access_token", &Cfg::access_token)
                                        .null_when_none()
                                        .secret()
                                        .field("refresh_token", &Cfg::refresh_token, json::Default)
                                        .secret();
  return d;
}

const json::RecordDesc& json_record(json::Tag<One>) {
  static const json::RecordDesc d = json::record<One>("One").field("v", &One::v);
  return d;
}

// With the array form off, {"a":"x"} reads as a record but ["x"] is refused.
const json::RecordDesc& json_record(json::Tag<Flat>) {
  static const json::RecordDesc d = json::record<Flat>("Flat").field("a", &Flat::a).no_array_form();
  return d;
}

}  // namespace jt
