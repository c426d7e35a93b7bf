#pragma once
// Helpers shared by the record tests: reading records from JSON written in the test, and tables of
// inputs with the error text each must give.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"
#include "testing/json.hpp"

namespace halvane::testing {

inline constexpr auto parse = parse_json;

// The record read from the value that the text parses to, as a command argument is read.
template <class T>
commons::Result<T> read_value(std::string_view text) {
  auto v = commons::json::parse_value(text);
  if (!v) return commons::err("test input does not parse: " + v.error());
  return commons::json::from_value<T>(v.value());
}

inline std::string to_text(const commons::json::Value& v) { return commons::json::write_value(v); }

// The message without the " at line L column C" that readers over text add.
inline std::string strip_position(const std::string& e) {
  const auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

struct ErrorCase {
  std::string input;
  std::string error;
};

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto r = read_value<T>(c.input);
    if (r.ok()) {
      ADD_FAILURE() << c.input << ": read without error, wanted " << c.error;
      continue;
    }
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// Over text: the message must be the wanted one followed by the position.
template <class T>
void expect_text_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto r = commons::json::from_text<T>(c.input);
    if (r.ok()) {
      ADD_FAILURE() << c.input << ": read without error, wanted " << c.error;
      continue;
    }
    EXPECT_EQ(strip_position(r.error()), c.error) << c.input;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.input << ": " << r.error();
  }
}

}  // namespace halvane::testing
