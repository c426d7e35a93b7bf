/*
 * Converts block definitions and their locale texts between JSON and C++ structs, and checks
 * definitions. Static tables tie enumerators and members to their JSON spelling, and the shared
 * JSON code works from them. Documents go from text to a generic value and then to a struct;
 * validate_definition adds a schema check before that last step and a rule check after it. An
 * input or output keeps its label and its variable in one flat JSON object, so it has a
 * hand-written codec that reuses the variable's table. The tables and the schema are built on
 * first use and shared from then on.
 */
#include "commons/descriptors/block.hpp"

#include <string_view>

#include "commons/descriptors/schema.hpp"
#include "commons/descriptors/validator.hpp"
#include "commons/json/value.hpp"

namespace commons::descriptors::block {

// A function-local static is built on the first call, even when threads race for it, and does not
// depend on the initialisation order of other source files. The tables below follow the same
// pattern. In each variant the first string is the JSON spelling and the second repeats the C++
// enumerator.
const json::EnumDesc& json_enum(json::Tag<LogicBlockType>) {
  static const json::EnumDesc d = json::enumeration<LogicBlockType>("LogicBlockType")
                                      .variant(LogicBlockType::Input, "input", "Input")
                                      .variant(LogicBlockType::Process, "process", "Process")
                                      .variant(LogicBlockType::Output, "output", "Output");
  return d;
}

// The spelling here is lower case, unlike the variable types below: "operation_mode" belongs to
// this enum and "OPERATION_MODE" to the other, so the strings cannot be swapped.
const json::EnumDesc& json_enum(json::Tag<LogicBlockIOType>) {
  static const json::EnumDesc d = json::enumeration<LogicBlockIOType>("LogicBlockIOType")
                                      .variant(LogicBlockIOType::Register, "register", "Register")
                                      .variant(LogicBlockIOType::Scheduler, "scheduler", "Scheduler")
                                      .variant(LogicBlockIOType::OperationMode, "operation_mode", "OperationMode")
                                      .variant(LogicBlockIOType::Constant, "constant", "Constant");
  return d;
}

const json::EnumDesc& json_enum(json::Tag<LogicBlockDescriptorVariableType>) {
  using V = LogicBlockDescriptorVariableType;
  static const json::EnumDesc d = json::enumeration<V>("LogicBlockDescriptorVariableType")
                                      .variant(V::Boolean, "BOOLEAN", "Boolean")
                                      .variant(V::Number, "NUMBER", "Number")
                                      .variant(V::String, "STRING", "String")
                                      .variant(V::Enum, "ENUM", "Enum")
                                      .variant(V::Schedule, "SCHEDULE", "Schedule")
                                      .variant(V::OperationMode, "OPERATION_MODE", "OperationMode");
  return d;
}

const json::EnumDesc& json_enum(json::Tag<ScheduleSubtype>) {
  static const json::EnumDesc d = json::enumeration<ScheduleSubtype>("ScheduleSubtype")
                                      .variant(ScheduleSubtype::Climate, "CLIMATE", "Climate")
                                      .variant(ScheduleSubtype::OnOff, "ON_OFF", "OnOff");
  return d;
}

const json::EnumDesc& json_enum(json::Tag<LogicBlockDescriptorVariableValidationType>) {
  using V = LogicBlockDescriptorVariableValidationType;
  static const json::EnumDesc d = json::enumeration<V>("LogicBlockDescriptorVariableValidationType")
                                      .variant(V::Gte, "gte", "Gte")
                                      .variant(V::Lte, "lte", "Lte")
                                      .variant(V::Gt, "gt", "Gt")
                                      .variant(V::Lt, "lt", "Lt")
                                      .variant(V::Eq, "eq", "Eq")
                                      .variant(V::Neq, "neq", "Neq")
                                      .variant(V::Required, "required", "Required");
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorId>) {
  using R = LogicBlockDescriptorId;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorId")
                                        .field("provider", &R::provider)
                                        .field("name", &R::name)
                                        .field("version", &R::version);
  return d;
}

// Where the JSON key and the member differ, as with "type" and rule_type, named gives the member's
// name; otherwise field's one string serves for both. Renaming a member leaves the key alone,
// since existing documents depend on it.
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableValidationRule>) {
  using R = LogicBlockDescriptorVariableValidationRule;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorVariableValidationRule")
                                        .field("type", &R::rule_type)
                                        .named("rule_type")
                                        .field("value", &R::value)
                                        .field("configId", &R::config_id)
                                        .named("config_id");
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableValidation>) {
  using R = LogicBlockDescriptorVariableValidation;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorVariableValidation").field("rules", &R::rules);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableVisibleWhen>) {
  using R = LogicBlockDescriptorVariableVisibleWhen;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorVariableVisibleWhen")
                                        .field("configId", &R::config_id)
                                        .named("config_id")
                                        .field("values", &R::values);
  return d;
}

// The codec of LogicBlockDescriptorIO reads, writes and describes its variable through this
// record, so a key added here also appears in every input and output. No key may be called
// "abbrev", which that codec takes for the label. The member default_ has its underscore because
// default is a C++ keyword.
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariable>) {
  using R = LogicBlockDescriptorVariable;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorVariable")
                                        .field("id", &R::id)
                                        .field("type", &R::kind)
                                        .named("kind")
                                        .field("subtype", &R::subtype)
                                        .field("default", &R::default_)
                                        .field("values", &R::values, json::Default)
                                        .field("unit", &R::unit)
                                        .field("min", &R::min)
                                        .field("max", &R::max)
                                        .field("visibleWhen", &R::visible_when)
                                        .named("visible_when")
                                        .field("validation", &R::validation);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorDeviceFilter>) {
  using R = LogicBlockDescriptorDeviceFilter;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptorDeviceFilter")
                                        .field("moduleId", &R::module_id)
                                        .named("module_id")
                                        .field("registerIds", &R::register_ids)
                                        .named("register_ids");
  return d;
}

const json::RecordDesc& json_record(json::Tag<LocaleEntry>) {
  static const json::RecordDesc d = json::record<LocaleEntry>("LocaleEntry")
                                        .field("id", &LocaleEntry::id)
                                        .field("name", &LocaleEntry::name)
                                        .field("description", &LocaleEntry::description);
  return d;
}

// The four keys marked json::Default may be left out and then take the member's default;
// description carries no such mark.
const json::RecordDesc& json_record(json::Tag<LogicBlockLocales>) {
  using R = LogicBlockLocales;
  static const json::RecordDesc d = json::record<R>("LogicBlockLocales")
                                        .field("description", &R::description)
                                        .field("inputs", &R::inputs, json::Default)
                                        .field("outputs", &R::outputs, json::Default)
                                        .field("config", &R::config, json::Default)
                                        .field("state", &R::state, json::Default);
  return d;
}

// Since "id" is marked json::Default, a definition without one still parses, and the id in the
// result need not come from the document. Note that inputs and outputs carry the mark while config
// and state do not.
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptor>) {
  using R = LogicBlockDescriptor;
  static const json::RecordDesc d = json::record<R>("LogicBlockDescriptor")
                                        .field("id", &R::id, json::Default)
                                        .field("name", &R::name)
                                        .field("group", &R::group)
                                        .field("ioType", &R::io_type)
                                        .named("io_type")
                                        .field("ioRegisterFilters", &R::io_register_filters, json::Default)
                                        .named("io_register_filters")
                                        .field("inputs", &R::inputs, json::Default)
                                        .field("outputs", &R::outputs, json::Default)
                                        .field("config", &R::config)
                                        .field("state", &R::state)
                                        .field("locales", &R::locales, json::Default);
  return d;
}

namespace {
// Works in two steps, each with its own kind of error: bad JSON syntax stops at the first, a
// missing field or a value of the wrong kind at the second. Going through a generic value also
// means that inputs and outputs are read by the Value overload of their codec.
template <class T>
Result<T> parse_document(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return err(std::move(v).error());
  return json::from_value<T>(v.value());
}
}  // namespace

// Success means only that the text fits the struct. Neither the schema nor the block rules are
// consulted; validate_definition does that.
Result<LogicBlockDescriptor> parse_definition(std::string_view text) {
  return parse_document<LogicBlockDescriptor>(text);
}

Result<LogicBlockLocales> parse_locales(std::string_view text) { return parse_document<LogicBlockLocales>(text); }

// The include is expanded inside the argument list of the call, so the .inc file may hold only
// what can stand there as an argument. The schema is parsed on the first call, and the reference
// stays valid until the process ends.
const json::Value& DEFINITION_SCHEMA() {
  static const json::Value schema = schema::parse_embedded(
#include "commons/descriptors/block/definition_schema.inc"
  );
  return schema;
}

// The order matters: the schema check comes first and hands on the document it parsed, so the text
// is not parsed again, and the block rules come last because they need the typed descriptor. The
// first step to fail ends the run and supplies the error.
Result<LogicBlockDescriptor> validate_definition(std::string_view text) {
  // Building this calls DEFINITION_SCHEMA, whose static is therefore complete first and destroyed
  // last, so the schema outlives the compiled form.
  static const schema::CompiledSchema compiled(DEFINITION_SCHEMA());
  auto doc = compiled.parse_checked(text);
  if (!doc) return err(std::move(doc).error());
  auto descriptor = json::from_value<LogicBlockDescriptor>(doc.value());
  if (!descriptor) return descriptor;
  if (auto rules = validator::validate_block(descriptor.value()); !rules) return err(std::move(rules).error());
  return descriptor;
}

}  // namespace commons::descriptors::block

namespace commons::json {

using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;

// Splits one flat object in two. From {"abbrev":"T","id":"temp","type":"NUMBER"} the label "T"
// goes to out.abbrev, and {"id":"temp","type":"NUMBER"} is left for the variable. Keys that
// neither side knows also land in the second part, where the record reader decides about them. On
// failure out may be partly filled.
bool Codec<LogicBlockDescriptorIO>::read(const Value& v, IO& out, ValueCtx& ctx) {
  if (!v.is_object()) return detail::invalid_type(v, "struct LogicBlockDescriptorIO", ctx);
  // First pass: the label is read at once; everything else is held back in document order.
  bool have_abbrev = false;
  Value rest = Value::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "abbrev") {
      if (!detail::read_string(it.value(), out.abbrev, ctx)) return false;
      have_abbrev = true;
    } else {
      // The source is const, so the value is copied into rest.
      detail::add(rest, it.key()) = it.value();
    }
  }
  // Checked before the variable is read, so a missing label is reported ahead of any fault in the
  // variable, wherever the keys stand in the object.
  if (!have_abbrev) return ctx.fail("missing field `abbrev`");
  // Second pass: the variable from the held-back keys, read as buffered content.
  const bool was_buffered = ctx.buffered;
  // The old flag is saved and put back rather than cleared, because this read may itself run
  // inside a buffered one. Keeping the outcome in ok lets the flag be restored on failure too.
  ctx.buffered = true;
  const bool ok = detail::read_record(rest, json_record(Tag<LogicBlockDescriptorVariable>{}), &out.variable, ctx);
  ctx.buffered = was_buffered;
  return ok;
}

bool Codec<LogicBlockDescriptorIO>::read(Reader& r, IO& out) {
  // Entries come from parsed documents; over text the object is taken whole and then read by
  // the same rules.
  if (r.peek() != '{') return r.invalid_type("struct LogicBlockDescriptorIO");
  Value v;
  if (!detail::read_any(r, v)) return false;
  ValueCtx ctx;
  // The value pass records its message in a context of its own; handing it to the reader makes the
  // failure visible to whoever is driving that reader.
  if (!read(v, out, ctx)) return r.fail(ctx.error);
  return true;
}

// Joins two finished objects as text. With the label "T" and a variable written as {"id":"temp"},
// the output first ends in {"abbrev":"T"}, loses its brace, gains a comma and then takes the
// variable's text from index 1, giving {"abbrev":"T","id":"temp"}. This relies on both writers
// putting no white space around the outer braces, and on the variable writing at least one member,
// as a bare comma would otherwise stand before the closing brace.
void Codec<LogicBlockDescriptorIO>::write(Writer& w, const IO& io) {
  // The variable's own members follow "abbrev" in the same object.
  std::string var;
  Writer vw(var);
  Codec<LogicBlockDescriptorVariable>::write(vw, io.variable);
  w.begin_object();
  w.field("abbrev", io.abbrev);
  // The object is closed before its text is edited, so the writer's own nesting is balanced again;
  // the brace removed below is replaced by the variable's.
  w.end_object();
  std::string& out = w.out();
  out.pop_back();  // the closing brace of {"abbrev":...}
  out.push_back(',');
  out.append(var, 1, std::string::npos);  // the variable's members and its closing brace
}

// Describes the flat form that write produces, label first, and takes the rest from the variable's
// table so that the two cannot drift apart.
Shape Codec<LogicBlockDescriptorIO>::shape() {
  std::vector<ShapeField> fields{{"abbrev", shape::text()}};
  for (auto& f : record_fields(json_record(Tag<LogicBlockDescriptorVariable>{}))) fields.push_back(std::move(f));
  return shape::object("LogicBlockDescriptorIO", std::move(fields));
}

// The value counterpart of write: the variable is converted on its own, and its members are then
// moved up beside the label. The moves are harmless because var is a local that is dropped
// afterwards.
void Codec<LogicBlockDescriptorIO>::to_value(Value& v, const IO& io) {
  Value var;
  Codec<LogicBlockDescriptorVariable>::to_value(var, io.variable);
  detail::set_object(v);
  detail::set_string(detail::add(v, "abbrev"), io.abbrev);
  for (auto it = var.begin(); it != var.end(); ++it) detail::add(v, it.key()) = std::move(it.value());
}

// Unlike the JSON, this shows the variable nested under its own name, as the C++ struct holds it.
void Codec<LogicBlockDescriptorIO>::debug(std::string& out, const IO& io) {
  DebugStruct(out, "LogicBlockDescriptorIO").field("abbrev", io.abbrev).field("variable", io.variable).finish();
}

}  // namespace commons::json

// Mixes the three parts so that an id can serve as a key in unordered containers. Equal ids must
// give equal hashes, so only fields that equality compares may go in here.
std::size_t std::hash<commons::descriptors::block::LogicBlockDescriptorId>::operator()(
    const commons::descriptors::block::LogicBlockDescriptorId& id) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(id.provider);
  // The shifted copies of h make the order of the parts count. With a plain exclusive or, provider
  // "a" with name "b" would collide with provider "b" and name "a". Hashing through string_view
  // copies no text.
  h ^= std::hash<std::string_view>{}(id.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint32_t>{}(id.version) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
