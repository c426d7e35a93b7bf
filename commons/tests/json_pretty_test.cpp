// The indented writer: layout of nested containers, empty ones inline, members kept in their order,
// and scalars exactly as the compact writer gives them.

#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "commons/json/pretty.hpp"
#include "commons/json/value.hpp"

namespace {

namespace json = commons::json;

TEST(JsonPretty, IndentsNestedContainersTwoSpacesAndKeepsScalarsAsTheCompactWriter) {
  struct Case {
    const char* text;
    std::string pretty;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"\"a\\u0000\\\"b\"", "\"a\\u0000\\\"b\""},
      {"1e21", "1e21"},
      {R"({"z":1,"a":[],"m":{}})", "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {}\n}"},
      {R"([1,[true,null],{"k":"v"}])", "[\n  1,\n  [\n    true,\n    null\n  ],\n  {\n    \"k\": \"v\"\n  }\n]"},
      {R"({"a\"b":{"c":[0.5,-2]}})", "{\n  \"a\\\"b\": {\n    \"c\": [\n      0.5,\n      -2\n    ]\n  }\n}"},
  };
  for (const auto& c : cases) {
    const auto value = json::parse_value(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    EXPECT_EQ(json::write_pretty(value.value()), c.pretty) << c.text;
  }
}

}  // namespace
