#pragma once
// Parsing JSON text in tests: a text that does not parse fails the test and gives null.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace halvane::testing {

inline commons::json::Value parse_json(std::string_view text) {
  auto v = commons::json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? std::string() : v.error());
  return v.ok() ? std::move(v).value() : commons::json::Value();
}

}  // namespace halvane::testing
