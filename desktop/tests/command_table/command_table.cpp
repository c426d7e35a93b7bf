// Test program: writes the command table as the page's declarations see it, one JSON array of
// {name, runs, args}, each named argument {key, optional} in declared order (shared services and
// the application handle are the core's own and left out). The interface's comparison test
// reads it.

#include <cstdio>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "desktop/dispatch/commands.hpp"

namespace {

namespace json = commons::json;
namespace dispatch = hlvn::dispatch;

struct ArgRow {
  std::string key;
  bool optional = false;
};

struct CommandRow {
  std::string name;
  std::string runs;
  std::vector<ArgRow> args;
};

const json::RecordDesc& json_record(json::Tag<ArgRow>) {
  static const json::RecordDesc d =
      json::record<ArgRow>("ArgRow").field("key", &ArgRow::key).field("optional", &ArgRow::optional);
  return d;
}

const json::RecordDesc& json_record(json::Tag<CommandRow>) {
  static const json::RecordDesc d = json::record<CommandRow>("CommandRow")
                                        .field("name", &CommandRow::name)
                                        .field("runs", &CommandRow::runs)
                                        .field("args", &CommandRow::args);
  return d;
}

}  // namespace

int main() {
  std::vector<CommandRow> rows;
  for (const dispatch::Command& c : dispatch::commands::table()) {
    CommandRow row{std::string(c.name), c.runs == dispatch::Runs::Sync ? "sync" : "task", {}};
    for (const dispatch::Param& p : c.params) {
      if (p.kind == dispatch::ParamKind::Arg || p.kind == dispatch::ParamKind::OptionalArg)
        row.args.push_back({std::string(p.key), p.kind == dispatch::ParamKind::OptionalArg});
    }
    rows.push_back(std::move(row));
  }
  const std::string text = json::to_json(rows);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
