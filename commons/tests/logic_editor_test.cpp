/*
 * Pins the JSON forms a Command is read from, the messages for bad input, and its debug text. Good
 * input goes through read_value and is compared field by field, the operand as JSON text again;
 * bad input is paired with its message for expect_errors.
 */
#include <gtest/gtest.h>

#include "commons/logic/editor.hpp"
#include "commons/tests/record_support.hpp"

namespace {

namespace json = commons::json;

using namespace commons::logic::editor;
using halvane::testing::expect_errors;
using halvane::testing::read_value;
using halvane::testing::to_text;

constexpr const char* kVariants =
    "`CreateBlock`, `DeleteBlock`, `UpdateBlock`, `CreateLink`, `DeleteLink`, `CreateGroup`, `UpdateGroup`, "
    "`DeleteGroup`";

TEST(ModelCommand, ReadsKindAndOperandInEitherOrder) {
  struct Case {
    const char* json;
    CommandType cmd;
    const char* data;
  };
  // The second row puts `data` first and adds `previous` and an unknown key, and still reads. In
  // the array form position decides: kind, then operand. An explicit null is a valid operand; an
  // absent one is an error.
  const Case cases[] = {
      {R"({"cmd":"CreateBlock","data":{"a":[1,2]}})", CommandType::CreateBlock, R"({"a":[1,2]})"},
      {R"({"data":5,"cmd":"UpdateGroup","previous":{"x":1},"other":[]})", CommandType::UpdateGroup, "5"},
      {R"({"cmd":{"DeleteLink":null},"data":null})", CommandType::DeleteLink, "null"},
      {R"(["DeleteGroup","g1"])", CommandType::DeleteGroup, R"("g1")"},
  };
  for (const auto& c : cases) {
    auto r = read_value<Command>(c.json);
    // Must stop the test on failure, since the lines below dereference r.
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    EXPECT_EQ(r->cmd, c.cmd) << c.json;
    EXPECT_EQ(to_text(r->data), c.data) << c.json;
    // Holds for the second row too: `previous` in the input is dropped.
    EXPECT_FALSE(r->previous.has_value()) << c.json;
  }
}

TEST(ModelCommand, Failures) {
  const std::string unknown = std::string("unknown variant `createBlock`, expected one of ") + kVariants;
  // Array elements are checked in turn: `["createBlock"]` reports the unknown kind, while
  // `["CreateBlock"]` gets as far as the length error.
  expect_errors<Command>({
      {R"({"cmd":"createBlock","data":1})", unknown},
      {"{}", "missing field `cmd`"},
      {R"({"data":1})", "missing field `cmd`"},
      {R"({"cmd":"CreateBlock"})", "missing field `data`"},
      {"[]", "invalid length 0, expected struct Command with 2 elements"},
      {R"(["CreateBlock"])", "invalid length 1, expected struct Command with 2 elements"},
      {R"(["createBlock"])", unknown},
      {R"(["CreateBlock",1,2])", "invalid length 3, expected fewer elements in array"},
      {R"("CreateBlock")", "invalid type: string \"CreateBlock\", expected struct Command"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Command"},
      {"false", "invalid type: boolean `false`, expected struct Command"},
      {"null", "invalid type: null, expected struct Command"},
      {R"({"cmd":{"CreateBlock":null,"DeleteBlock":null}})", "invalid value: map, expected map with a single key"},
      {R"({"cmd":{"CreateBlock":{}}})", "invalid type: map, expected unit"},
      {R"({"cmd":7})", "invalid type: integer `7`, expected string or map"},
  });
}

TEST(ModelCommand, DebugTextShowsUndoDataKindAndOperand) {
  Command c{std::nullopt, CommandType::CreateLink, halvane::testing::parse(R"({"a":1})")};
  EXPECT_EQ(json::debug_text(c), "Command { previous: None, cmd: CreateLink, data: {\"a\":1} }");
  EXPECT_EQ(json::debug_text(CommandType::DeleteGroup), "DeleteGroup");
  // Fifth in the order of kVariants, so 4 counting from 0.
  EXPECT_EQ(static_cast<int>(CommandType::DeleteLink), 4);
}

}  // namespace
