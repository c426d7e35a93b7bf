/*
 * Walks a value recursively and appends its indented text to one string, leaving scalars to
 * write_value. The result has no newline at the end.
 */
#include "commons/json/pretty.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "commons/json/writer.hpp"

namespace commons::json {

namespace {

// The caller has already placed the indentation for the value's first line; depth serves the lines
// that follow, with children at depth + 1 and the closing bracket at depth. Separators precede
// later members, so none trails.
void pretty(std::string& out, const Value& v, int depth) {
  const auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      append_json_string(out, it.key());
      out += ": ";
      pretty(out, it.value(), depth + 1);
    }
    out += '\n';
    indent(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      pretty(out, e, depth + 1);
    }
    out += '\n';
    indent(depth);
    out += ']';
  } else {
    out += write_value(v);
  }
}

}  // namespace

std::string write_pretty(const Value& value) {
  std::string out;
  pretty(out, value, 0);
  return out;
}

}  // namespace commons::json
