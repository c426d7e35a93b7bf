// Test program: the window's declarations of the command bus, written from the core's command
// table and events table. Each command's kind, its named arguments (shared services and the
// application handle are the core's own and left out) with their types, its result; each
// event's payload; and every record, enumeration and form these carry, from the record layer's
// descriptions.
//
//   command_table                  the tables as JSON: {commands: [{name, runs, args: [{key,
//                                  optional, type}], result}], events: [{name, payload}]}, the
//                                  types as the interface writes them
//   command_table --print FILE     the text of one declarations file: utils/bus.generated.ts or
//                                  types/generated.ts
//   command_table --write UI_DIR   writes both into the interface's folder
//
// The interface's contract test (Ui.CommandTable) compares the committed files with --print.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/json/shape.hpp"
#include "desktop/dispatch/commands.hpp"

namespace {

namespace json = commons::json;
namespace dispatch = hlvn::dispatch;
using json::Shape;
using Kind = json::Shape::Kind;

constexpr std::string_view kBusFile = "utils/bus.generated.ts";
constexpr std::string_view kTypesFile = "types/generated.ts";

constexpr std::string_view kHeader =
    "// Written by the test program command_table from the core's command table: do not edit.\n"
    "// `build/bin/command_table --write ui` writes it anew; Ui.CommandTable fails while it differs.\n";

// The named declarations a form refers to, by name, in the order they were met; a second,
// different declaration under a taken name is a fault of the table.
class Declarations {
 public:
  std::vector<std::string> faults;

  // The interface's type for the form; `where` names it in a fault.
  std::string type(const Shape& s, const std::string& where) {
    switch (s.kind) {
      case Kind::Unknown:
        faults.push_back(where + " has no declared JSON form");
        return "unknown";
      case Kind::Text:
        return "string";
      case Kind::Boolean:
        return "boolean";
      case Kind::Integer:
      case Kind::Number:
        return "number";
      case Kind::Null:
        return "null";
      case Kind::Any:
        return "unknown";
      case Kind::Never:
        return "never";
      case Kind::Literal:
        return quoted(s.name);
      case Kind::Nullable:
        return type(s.items.at(0), where) + " | null";
      case Kind::List: {
        std::string item = type(s.items.at(0), where);
        if (item.find(' ') != std::string::npos) item = "(" + item + ")";
        return item + "[]";
      }
      case Kind::Map:
        return "Record<string, " + type(s.items.at(0), where) + ">";
      case Kind::OneOf: {
        std::string out;
        for (const Shape& alt : s.items) {
          if (!out.empty()) out += " | ";
          out += type(alt, where);
        }
        return out;
      }
      case Kind::Record:
        declare(
            s.record->name, s.record, [&] { return json::record_fields(*s.record); }, where);
        return s.record->name;
      case Kind::Object:
        declare(
            s.name, nullptr, [&] { return s.fields; }, where);
        return s.name;
      case Kind::Enumeration:
        declare_enum(*s.enumeration, where);
        return s.enumeration->name;
    }
    return "unknown";
  }

  // The declarations, sorted by name.
  std::string text() const {
    std::string out;
    for (const auto& [name, body] : bodies_) {
      out += "\n";
      out += body;
    }
    return out;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, body] : bodies_) out.push_back(name);
    return out;
  }

 private:
  static bool identifier(std::string_view key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    for (char c : key) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
      if (!ok) return false;
    }
    return true;
  }

  static std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }

  // Records are known by their description, forms written by hand by their text: a second
  // declaration of a name is a fault unless it is the same.
  template <class Fields>
  void declare(const std::string& name, const void* record, Fields fields_of, const std::string& where) {
    if (record != nullptr) {
      auto [it, fresh] = identities_.try_emplace(name, record);
      if (!fresh) {
        if (it->second != record) faults.push_back(where + " names a second declaration " + name);
        return;
      }
      if (bodies_.contains(name)) {
        faults.push_back(where + " names a second declaration " + name);
        return;
      }
      bodies_[name] = "";  // a record that holds itself refers to its name only
    }
    std::string body = "export interface " + name + " {\n";
    for (const json::ShapeField& f : fields_of()) {
      body += "  " + (identifier(f.key) ? f.key : quoted(f.key)) + (f.optional ? "?: " : ": ") +
              type(f.shape, name + "." + f.key) + "\n";
    }
    body += "}\n";
    if (record == nullptr) {
      if (auto it = bodies_.find(name); it != bodies_.end()) {
        if (it->second != body) faults.push_back(where + " names a second declaration " + name);
        return;
      }
    }
    bodies_[name] = body;
  }

  void declare_enum(const json::EnumDesc& d, const std::string& where) {
    auto [it, fresh] = identities_.try_emplace(d.name, &d);
    if (!fresh) {
      if (it->second != &d) faults.push_back(where + " names a second declaration " + d.name);
      return;
    }
    std::string body = "export enum " + d.name + " {\n";
    for (const auto& v : d.variants) body += "  " + v.debug + " = " + quoted(v.json) + ",\n";
    body += "}\n";
    bodies_[d.name] = body;
  }

  std::map<std::string, std::string> bodies_;
  std::map<std::string, const void*> identities_;
};

struct ArgRow {
  std::string key;
  bool optional = false;
  std::string type;
};

struct CommandRow {
  std::string name;
  std::string runs;
  std::vector<ArgRow> args;
  std::string result;
};

struct EventRow {
  std::string name;
  std::string payload;
};

const json::RecordDesc& json_record(json::Tag<ArgRow>) {
  static const json::RecordDesc d = json::record<ArgRow>("ArgRow")
                                        .field("key", &ArgRow::key)
                                        .field("optional", &ArgRow::optional)
                                        .field("type", &ArgRow::type);
  return d;
}

const json::RecordDesc& json_record(json::Tag<CommandRow>) {
  static const json::RecordDesc d = json::record<CommandRow>("CommandRow")
                                        .field("name", &CommandRow::name)
                                        .field("runs", &CommandRow::runs)
                                        .field("args", &CommandRow::args)
                                        .field("result", &CommandRow::result);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventRow>) {
  static const json::RecordDesc d =
      json::record<EventRow>("EventRow").field("name", &EventRow::name).field("payload", &EventRow::payload);
  return d;
}

// Object forms are given in place (by hand), records by their description: the form of each
// is kept while the rows are read, so that a record's pointer stays valid.
struct Table {
  std::vector<CommandRow> commands;
  std::vector<EventRow> events;
  Declarations declarations;
  std::vector<Shape> kept;
};

void read_table(Table& t) {
  for (const dispatch::Command& c : dispatch::commands::table()) {
    const std::string name(c.name);
    CommandRow row{name, c.runs == dispatch::Runs::Sync ? "sync" : "task", {}, {}};
    for (const dispatch::Param& p : c.params) {
      if (p.kind != dispatch::ParamKind::Arg && p.kind != dispatch::ParamKind::OptionalArg) continue;
      const Shape& s = t.kept.emplace_back(p.shape());
      row.args.push_back({std::string(p.key), p.kind == dispatch::ParamKind::OptionalArg,
                          t.declarations.type(s, "argument " + std::string(p.key) + " of " + name)});
    }
    const Shape& r = t.kept.emplace_back(c.result());
    row.result = t.declarations.type(r, "the result of " + name);
    t.commands.push_back(std::move(row));
  }
  for (const dispatch::Event& e : dispatch::commands::events()) {
    const Shape& s = t.kept.emplace_back(e.payload());
    t.events.push_back({std::string(e.name), t.declarations.type(s, "the payload of " + std::string(e.name))});
  }
}

std::string types_file(const Table& t) {
  std::string out(kHeader);
  out += "//\n// The records, enumerations and forms that the commands and events carry, with their JSON keys.\n";
  out += t.declarations.text();
  return out;
}

std::string bus_file(const Table& t) {
  std::string out(kHeader);
  out += "//\n// Every command of the command bus (its kind, its named arguments in declared order, its result)\n";
  out += "// and every event the core pushes with its payload. ui/utils/bus.ts offers the typed functions.\n";
  // The declarations the rows name themselves, in name order.
  std::set<std::string> named;
  auto scan = [&](const std::string& type) {
    std::string word;
    for (char c : type + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        word.push_back(c);
        continue;
      }
      if (!word.empty()) named.insert(word);
      word.clear();
    }
  };
  for (const CommandRow& c : t.commands) {
    for (const ArgRow& a : c.args) scan(a.type);
    scan(c.result);
  }
  for (const EventRow& e : t.events) scan(e.payload);
  std::vector<std::string> all;
  for (const auto& n : t.declarations.names()) {
    if (named.contains(n)) all.push_back(n);
  }
  auto import_list = [&](const std::vector<std::string>& list) {
    std::string line;
    for (const auto& n : list) line += "  " + n + ",\n";
    return line;
  };
  out += "import type {\n" + import_list(all) + "} from '~/types/generated'\n";
  out += "import { arg, optional, payload, returns, sync, task } from '~/utils/bus-spec'\n";
  out += "\nexport const commandTable = {\n";
  for (const CommandRow& c : t.commands) {
    std::string args;
    for (const ArgRow& a : c.args) {
      if (!args.empty()) args += ", ";
      args += a.key + ": " + (a.optional ? "optional" : "arg") + "<" + a.type + ">()";
    }
    out += "  " + c.name + ": " + c.runs + "({" + (args.empty() ? "" : " " + args + " ") + "}, returns<" + c.result +
           ">()),\n";
  }
  out += "}\n\nexport const eventTable = {\n";
  for (const EventRow& e : t.events) out += "  " + e.name + ": payload<" + e.payload + ">(),\n";
  out += "}\n";
  return out;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "command_table: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Table t;
  read_table(t);
  if (!t.declarations.faults.empty()) {
    for (const auto& fault : t.declarations.faults) std::fprintf(stderr, "command_table: %s\n", fault.c_str());
    return 1;
  }
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--print") {
    std::string text;
    if (args[1] == kBusFile)
      text = bus_file(t);
    else if (args[1] == kTypesFile)
      text = types_file(t);
    else {
      std::fprintf(stderr, "command_table: no declarations file %.*s\n", static_cast<int>(args[1].size()),
                   args[1].data());
      return 2;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--write") {
    const std::filesystem::path ui(args[1]);
    return write_file(ui / kBusFile, bus_file(t)) && write_file(ui / kTypesFile, types_file(t)) ? 0 : 1;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "usage: command_table [--print FILE | --write UI_DIR]\n");
    return 2;
  }
  std::string text = "{\"commands\":" + json::to_json(t.commands) + ",\"events\":" + json::to_json(t.events) + "}";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
