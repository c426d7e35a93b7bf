/*
 * Turns the values of a script call into one line of text and writes it to standard output. The
 * print function has format_line build the whole line first, then charges its length as work, and
 * only then writes. A refused argument or a spent budget therefore leaves no partial line on the
 * stream.
 */
#include "halang/stdimpl/print.hpp"

#include <charconv>
#include <cstdio>

#include "base/number.hpp"
#include "halang/core/limits.hpp"
#include "halang/value.hpp"

namespace halang::stdimpl::print {

std::string format_double(double d) { return base::number::plain(d); }

std::optional<std::string> format_line(std::uint8_t argc, const core::Value* args) {
  if (argc == 0 || args == nullptr) return std::nullopt;
  std::string line;
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars always has room and
  // its error code goes unchecked.
  char digits[24];
  for (std::uint8_t i = 0; i < argc; ++i) {
    const core::Value& v = args[i];
    switch (v.kind()) {
      case core::ValueKind::Bool:
        line += v.as_bool() ? "true" : "false";
        break;
      case core::ValueKind::String:
        line += value::utf8_lossy(v.as_string());
        break;
      case core::ValueKind::Int: {
        const auto r = std::to_chars(digits, digits + sizeof digits, v.as_int());
        line.append(digits, r.ptr);
        break;
      }
      case core::ValueKind::Double:
        line += format_double(v.as_double());
        break;
      case core::ValueKind::Object:
        return std::nullopt;
    }
    line += ' ';
  }
  line += '\n';
  return line;
}

core::Status print(std::uint8_t argc, core::Value* args, core::Value*, void*) {
  const auto line = format_line(argc, args);
  if (!line) return core::status::kBadArgument;
  if (!core::charge_work(line->size())) return core::status::kBudget;
  // One write under the stream's lock, so lines of machines on other threads never interleave.
  std::fwrite(line->data(), 1, line->size(), stdout);
  return core::status::kOk;
}

}  // namespace halang::stdimpl::print
