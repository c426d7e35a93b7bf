// The hub's connection telemetry, read strictly and written back in its fixed form; the
// sign-in and generated-token replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/modules/telemetry.hpp"
#include "desktop/users/interface.hpp"

namespace {

using hlvn::modules::telemetry::Telemetry;
namespace json = commons::json;

// Every member present, in declared order.
const std::string kCanonical =
    R"({"cloud":{"s":2,"c":true,"cc":3,"wsd":0,"n":"eu-1","ns":1,"ct":-1,)"
    R"("r":{"i":{"m":1,"b":2},"o":{"m":3,"b":4}},"w":{"i":{"m":5,"b":6},"o":{"m":7,"b":8}},)"
    R"("tp":{"i":9,"o":10},"ts":{"c":1,"cc":2,"e":3,"s":4,"r":5,"ns":0},)"
    R"("nd":{"eu-1":{"f":1,"l":2},"eu-2":{"f":3,"l":4}},"er":[{"t":5,"e":23,"st":0},{"t":6,"e":255}]},)"
    R"("local":{"cc":4294967295,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
    R"("tp":{"i":0,"o":0},"ts":{"c":9223372036854775807,"s":-9223372036854775808,"r":0}}})";

// A traffic object with zero counters; cloud() puts it in for r and w of both halves, so a case
// spells out just the part it varies.
const std::string kTraffic = R"({"i":{"m":0,"b":0},"o":{"m":0,"b":0}})";

// Builds a whole reply around the end of its cloud object. The text in `members` must start with a
// comma, as it lands right after "tp". "ts", "nd" and "er" are left to the caller, so a case can
// omit one of them; the local half is already complete, with an empty "ts".
std::string cloud(const std::string& members) {
  return R"({"cloud":{"s":0,"c":false,"cc":0,"wsd":0,"ns":0,"ct":0,"r":)" + kTraffic + R"(,"w":)" + kTraffic +
         R"(,"tp":{"i":0,"o":0})" + members + R"(},"local":{"cc":0,"r":)" + kTraffic + R"(,"w":)" + kTraffic +
         R"(,"tp":{"i":0,"o":0},"ts":{}}})";
}

// The body with its first `from` replaced by `to`.
std::string swap(std::string body, const std::string& from, const std::string& to) {
  // `from` must occur in the body: find() would otherwise give npos and replace() would throw
  // std::out_of_range. With a name used in both halves, such as "cc", the first match is the one
  // in the cloud half.
  return body.replace(body.find(from), from.size(), to);
}

// Folds both outcomes into one string, so a reply that does not read shows its parse error in the
// failed comparison.
std::string rewritten(const std::string& body) {
  auto t = json::from_text<Telemetry>(body);
  return t.ok() ? t->serialize() : "refused: " + t.error();
}

TEST(HubTelemetry, RepliesAreWrittenBackInTheFixedForm) {
  // The text holds the ends of the integer ranges: 4294967295 for a u32, 255 for a u8, and both
  // i64 limits in the local "ts". A narrower type or a detour through double would change the
  // output.
  EXPECT_EQ(rewritten(kCanonical), kCanonical);
  struct Case {
    std::string body;
    std::string written;
  };
  const std::string empty_tail = R"(,"ts":{},"nd":{},"er":[])";
  // Input and expected text both go through cloud(), so they can differ only in the tail. In the
  // third pair the error [3,3,0] is an array read by position: t 3, e 3, st 0, written back as an
  // object.
  const std::vector<Case> cases = {
      // No node name, or null: left out; empty timestamp records stay {}.
      {cloud(R"(,"ts":{},"nd":{},"er":[])"), cloud(empty_tail)},
      {cloud(R"(,"ts":{"c":null},"nd":{},"er":[],"n":null)"), cloud(empty_tail)},
      // An error without a step, or with a null one, has none; a step of 0 is kept.
      {cloud(R"(,"ts":{},"nd":{},"er":[{"t":1,"e":1},{"st":null,"e":2,"t":2},[3,3,0]])"),
       cloud(R"(,"ts":{},"nd":{},"er":[{"t":1,"e":1},{"t":2,"e":2},{"t":3,"e":3,"st":0}])")},
      // A node named twice keeps its later entry; nodes are written by name.
      {cloud(R"(,"ts":{},"nd":{"b":{"f":1,"l":1},"a":{"f":2,"l":2},"b":{"l":4,"f":3}},"er":[])"),
       cloud(R"(,"ts":{},"nd":{"a":{"f":2,"l":2},"b":{"f":3,"l":4}},"er":[])")},
      // Unknown members at any level are dropped.
      {cloud(R"(,"zz":[{}],"ts":{"q":1,"e":0},"nd":{"x":{"f":1,"l":2,"m":3}},"er":[{"t":1,"e":1,"k":null}])"),
       cloud(R"(,"ts":{"e":0},"nd":{"x":{"f":1,"l":2}},"er":[{"t":1,"e":1}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.body), c.written) << c.body;
}

TEST(HubTelemetry, RepliesThatDoNotRead) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The three members that cloud() leaves out. Cases built on it are complete replies with one
  // thing changed.
  const std::string tail = R"(,"ts":{},"nd":{},"er":[])";
  // 256 is one above the u8 maximum of 255. In the `wsd` case cloud() has already written a "wsd",
  // so the first one added is a repeat. The last case lacks the local half too, but the empty
  // cloud object fails first, on its first declared member.
  const std::vector<Case> cases = {
      {cloud(R"(,"ts":{},"nd":{})"), "missing field `er`"},
      {cloud(R"(,"ts":{},"er":[])"), "missing field `nd`"},
      {cloud(R"(,"nd":{},"er":[])"), "missing field `ts`"},
      {swap(cloud(tail), R"("s":0)", R"("s":256)"), "invalid value: integer `256`, expected u8"},
      {cloud(R"(,"ts":{},"nd":{},"er":[{"t":1,"e":-1}])"), "invalid value: integer `-1`, expected u8"},
      {swap(cloud(tail), R"("cc":0)", R"("cc":-1)"), "invalid value: integer `-1`, expected u32"},
      {cloud(tail + R"(,"wsd":1,"wsd":2)"), "duplicate field `wsd`"},
      {swap(cloud(tail), R"("ct":0)", R"("ct":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {swap(cloud(tail), R"("c":false)", R"("c":1)"), "invalid type: integer `1`, expected a boolean"},
      {cloud(R"(,"ts":{},"nd":[],"er":[])"), "invalid type: sequence, expected a map"},
      {R"({"cloud":{}})", "missing field `s`"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text<Telemetry>(c.body);
    ASSERT_FALSE(t.ok()) << c.body;
    // Cuts off the position, so the table states just the reason. With no position in the text,
    // rfind() gives npos and the whole error is compared.
    EXPECT_EQ(t.error().substr(0, t.error().rfind(" at line ")), c.error) << c.body;
  }
  // The body with a repeated member must fail at that member, not at the end.
  auto dup = json::from_text<Telemetry>(cloud(tail + R"(,"wsd":1,"wsd":2)"));
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find(" at line 1 column "), std::string::npos);
}

TEST(HubTokenReplies, SignInAndGeneratedTokenRepliesNeedEveryMember) {
  namespace mi = hlvn::modules::interface;
  namespace ui = hlvn::users::interface;
  auto signin = json::from_text<mi::Resp>(R"({"access_token":"A","refresh_token":"R","token_type":"Bearer"})");
  ASSERT_TRUE(signin.ok()) << signin.error();
  EXPECT_EQ(signin->access_token, "A");
  EXPECT_EQ(signin->refresh_token, "R");
  // A missing member is known only at the closing brace, so the column is that of the brace: this
  // text is 40 characters long, the shorter one below 21.
  auto missing = json::from_text<mi::Resp>(R"({"access_token":"A","refresh_token":"R"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `token_type` at line 1 column 40");

  // The array form is read in declared order, so the second element is the refresh token.
  auto generated = json::from_text<ui::Resp>(R"(["Bearer","G"])");
  ASSERT_TRUE(generated.ok()) << generated.error();
  EXPECT_EQ(generated->refresh_token, "G");
  auto short_reply = json::from_text<ui::Resp>(R"({"refresh_token":"G"})");
  ASSERT_FALSE(short_reply.ok());
  EXPECT_EQ(short_reply.error(), "missing field `token_type` at line 1 column 21");

  // The searches include the quotes, since a bare A, R or G could also turn up in a type or member
  // name.
  const std::string shown = json::debug_text(signin.value()) + json::debug_text(generated.value());
  EXPECT_EQ(shown.find("\"A\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\"R\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\"G\""), std::string::npos) << shown;
}

}  // namespace
