/*
 * Reads problem records from JSON text, wraps them in the command error and compares the written
 * JSON and the display text with exact strings. A record either comes from parse_problem_details
 * or is built with ProblemDetails::make, and then goes through Error::problem to its text or value
 * form. Member order, explicit nulls and error wording are thus part of what is checked, and
 * changing one of them in the library fails here. The tests share no state, so their order does
 * not matter.
 */
#include "commons/hhub/problem.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using commons::hhub::problem::Error;
using commons::hhub::problem::parse_problem_details;
using commons::hhub::problem::problem_instance_try_from;
using commons::hhub::problem::ProblemDetails;
using commons::hhub::problem::ProblemInstance;

// Absent members and explicit nulls are not told apart after reading: title and detail are missing
// here, become empty optionals, and come back out as null. The numeric instance 3 is read into the
// enumerator Endpoint and written as 3 again.
TEST(ProblemDetails, MinimalRecordReadsWithoutOptionalsAndWritesNulls) {
  auto p = parse_problem_details(R"({"type":"about:blank","status":404,"instance":3})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->type_, "about:blank");
  EXPECT_FALSE(p->title);
  EXPECT_FALSE(p->detail);
  EXPECT_EQ(p->status, 404);
  EXPECT_EQ(p->instance, ProblemInstance::Endpoint);
  EXPECT_TRUE(p->extensions.empty());
  EXPECT_EQ(
      Error::problem(*p).to_json(),
      R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":404,"detail":null,"instance":3}})");
}

// An unknown member that occurs twice is kept once with its last value: code is first 1, then -3,
// so three extensions remain out of four unknown members. A member that is itself called
// "extensions" gets no special treatment and is stored like the others.
TEST(ProblemDetails, ExtensionMembersAreKeptAsReceivedAndWrittenAfterInstance) {
  auto p = parse_problem_details(
      R"({"code":1,"extensions":true,"type":"t","title":null,"status":500,"detail":"d","nested":{"a":[1,"x",null]},"instance":8,"code":-3})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->title);
  EXPECT_EQ(*p->detail, "d");
  EXPECT_EQ(p->instance, ProblemInstance::IAAM);
  ASSERT_EQ(p->extensions.size(), 3u);
  EXPECT_EQ(Error::problem(*p).to_json(),
            R"({"kind":"problem","message":{"type":"t","title":null,"status":500,"detail":"d","instance":8,)"
            R"("code":-3,"extensions":true,"nested":{"a":[1,"x",null]}}})");
  // The value form that the command bus sends is the same object.
  EXPECT_EQ(commons::json::write_value(Error::problem(*p).to_value()), Error::problem(*p).to_json());
}

// Numbers pass two checks in turn. The width comes first, so instance 300 fails as u8, while 11
// fits u8 and is then refused by the range 1 to 10. A repeated known member is an error, unlike a
// repeated extension.
TEST(ProblemDetails, StatusAndInstanceBounds) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_start;
  };
  const Case cases[] = {
      {R"({"type":"t","status":0,"instance":1})", true, ""},
      {R"({"type":"t","status":65535,"instance":10})", true, ""},
      {R"({"type":"t","status":70000,"instance":1})", false, "invalid value: integer `70000`, expected u16"},
      {R"({"type":"t","status":-1,"instance":1})", false, "invalid value: integer `-1`, expected u16"},
      {R"({"type":"t","status":404.5,"instance":1})", false, "invalid type: floating point `404.5`, expected u16"},
      {R"({"type":"t","status":404,"instance":0})", false, "Invalid ProblemInstance value: 0"},
      {R"({"type":"t","status":404,"instance":11})", false, "Invalid ProblemInstance value: 11"},
      {R"({"type":"t","status":404,"instance":300})", false, "invalid value: integer `300`, expected u8"},
      {R"({"type":"t","status":404,"instance":-1})", false, "invalid value: integer `-1`, expected u8"},
      {R"({"title":"x"})", false, "missing field `type`"},
      {R"({"type":"t","detail":null,"detail":null,"status":1,"instance":1})", false, "duplicate field `detail`"},
      {R"(["t",null,404,null,3])", false, "invalid type: sequence, expected struct ProblemDetails"},
  };
  for (const auto& c : cases) {
    auto p = parse_problem_details(c.text);
    EXPECT_EQ(p.ok(), c.ok) << c.text;
    // The error text is read only when the parse really failed; a case that wrongly succeeds has
    // already been reported by the comparison above.
    if (!c.ok && !p.ok()) {
      // A find that starts and must match at position 0 is a prefix test, so the table can leave
      // out whatever follows the expected start of the message.
      EXPECT_EQ(p.error().rfind(c.error_start, 0), 0u) << c.text << " -> " << p.error();
    }
  }
}

// The conversion is called directly with ints here, without the parser's u8 check in front of it,
// and gives the same message as the full parse for 0 and 11.
TEST(ProblemDetails, InstanceNumbersOutsideOneToTenAreRefused) {
  EXPECT_EQ(problem_instance_try_from(11).error(), "Invalid ProblemInstance value: 11");
  EXPECT_EQ(problem_instance_try_from(0).error(), "Invalid ProblemInstance value: 0");
  EXPECT_EQ(*problem_instance_try_from(4), ProblemInstance::Halang);
}

// A record built from a status alone gets type about:blank and instance 9. A second with_code
// replaces the first instead of adding a member, so 104 followed by 110 leaves one code, 110.
TEST(ProblemDetails, OwnRecordsCarryGenericInstanceAndOneCode) {
  auto p = ProblemDetails::make(401);
  EXPECT_EQ(
      Error::problem(p).to_json(),
      R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":401,"detail":null,"instance":9}})");
  p.with_code(104).with_code(110);
  p.instance = ProblemInstance::Halang;
  EXPECT_EQ(
      Error::problem(p).to_json(),
      R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":401,"detail":null,"instance":4,"code":110}})");
}

// The JSON form puts the text under "message", even when it is empty, while display returns the
// bare text without adding quotes or escapes. The two conversion errors are turned into fixed
// texts.
TEST(CommandError, OtherIsWrittenWithItsTextAndShownUnchanged) {
  EXPECT_EQ(Error::other("session not initialized").to_json(),
            R"({"kind":"other","message":"session not initialized"})");
  EXPECT_EQ(Error::other("").to_json(), R"({"kind":"other","message":""})");
  EXPECT_EQ(Error::other("a \"b\"").display(), "a \"b\"");
  EXPECT_EQ(Error::from_to_str_error().display(), "failed to convert header to a str");
  EXPECT_EQ(Error::from_parse_int_error(commons::hhub::problem::ParseIntError::PosOverflow).display(),
            "number too large to fit in target type");
}

// The display text is not JSON: optionals appear as None or Some("boom") and the instance by its
// name, but the extensions map holds its values as JSON, here 107.
TEST(CommandError, ProblemDisplayShowsTheDiagnosticForm) {
  auto p = ProblemDetails::make(500);
  p.detail = "boom";
  p.with_code(107);
  EXPECT_EQ(Error::problem(p).display(),
            "Problem: ProblemDetails { type_: \"about:blank\", title: None, status: 500, detail: Some(\"boom\"), "
            "instance: Generic, extensions: {\"code\": 107} }");
}

}  // namespace
