// Request bodies: the exact bytes each one is written as.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "commons/hhub/body.hpp"
#include "commons/json/value.hpp"
#include "commons/logic_config/modes.hpp"
#include "commons/logic_config/schedules.hpp"

namespace {

using namespace commons::hhub::body;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::hhub::iam::Label;
using commons::hhub::iam::Policy;
using commons::modules::model::MbedRegistryAlias;
namespace json = commons::json;

// Builds a record by starting from its defaults and letting the callback set a few members, so a
// patch body carries only what a case names.
template <class T, class F>
T with(F set) {
  // Value initialisation matters: it zeroes plain members and leaves optional ones unset, so
  // nothing undefined reaches the written body.
  T t{};
  set(t);
  return t;
}

// Patch bodies tell unset from empty. An unset member is left out, so an untouched UserPatch is
// {}, while an empty list or empty name is written as [] or "". A ConfigWrite differs: its unset
// value is written as null, because the key is part of that body.
TEST(HubRequestBodies, EachBodyIsWrittenCompactlyInDeclaredOrder) {
  struct Case {
    std::string written;
    const char* expected;
  };
  using VT = LogicBlockDescriptorVariableType;
  // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal. The last case passes its length of 7 explicitly, one for each
  // byte up to the slash.
  const Case cases[] = {
      {json::to_json(SignInRequest{"admin", "p\"w"}), R"({"username":"admin","passwd":"p\"w"})"},
      {json::to_json(TokenRequest{"ann"}), R"({"u":"ann"})"},
      {json::to_json(NewUser{"ann", "Ann \xc5\x81", "s3cret"}),
       "{\"i\":\"ann\",\"n\":\"Ann \xc5\x81\",\"p\":\"s3cret\"}"},
      {json::to_json(UserPatch{}), "{}"},
      {json::to_json(with<UserPatch>([](auto& x) { x.f = 1; })), R"({"f":1})"},
      {json::to_json(with<UserPatch>([](auto& x) { x.n = "A\nB"; })), R"({"n":"A\nB"})"},
      {json::to_json(with<UserPatch>([](auto& x) { x.p = "x"; })), R"({"p":"x"})"},
      {json::to_json(with<UserPatch>([](auto& x) { x.g = std::vector<std::uint32_t>{}; })), R"({"g":[]})"},
      {json::to_json(with<UserPatch>([](auto& x) {
         // The list keeps the given order; it is neither sorted nor stripped of duplicates on
         // writing.
         x.g = std::vector<std::uint32_t>{3, 1};
       })),
       R"({"g":[3,1]})"},
      {json::to_json(NameRef{"a\"b"}), R"({"i":"a\"b"})"},
      {json::to_json(NewGroup{"Night"}), R"({"n":"Night"})"},
      {json::to_json(with<GroupPatch>([](auto& x) {
         x.i = 5;
         x.n = "Ops";
       })),
       R"({"i":5,"n":"Ops"})"},
      {json::to_json(with<GroupPatch>([](auto& x) {
         // The group number is written in every GroupPatch, even if nothing else is set, as it is
         // not optional.
         x.i = 5;
         x.a = std::vector<Policy>{};
         x.d = std::vector<Policy>{};
       })),
       R"({"i":5,"a":[],"d":[]})"},
      {json::to_json(with<GroupPatch>([](auto& x) {
         x.i = 5;
         // A policy without labels still writes its empty list, so "l":[] is expected inside the
         // entry.
         x.a = std::vector<Policy>{{"admin", {}}};
         x.d = std::vector<Policy>{{"x", {"hall"}}};
       })),
       R"({"i":5,"a":[{"r":"admin","l":[]}],"d":[{"r":"x","l":["hall"]}]})"},
      {json::to_json(GroupRef{5}), R"({"i":5})"},
      {json::to_json(Label{"hall", "Ground"}), R"({"i":"hall","d":"Ground"})"},
      {json::to_json(LabelPatch{"New"}), R"({"d":"New"})"},
      {json::to_json(commons::logic_config::modes::OperationMode{2, "Away"}), R"({"i":2,"n":"Away"})"},
      {json::to_json(LogicConfigRef{2}), R"({"i":2})"},
      {json::to_json(NewSchedule{1, "Heat", -5}), R"({"t":1,"n":"Heat","v":-5})"},
      {json::to_json(RegisterWrite{255, -9223372036854775807 - 1}), R"({"i":255,"v":-9223372036854775808})"},
      {json::to_json(ConfigWrite{7, std::nullopt}), R"({"k":7,"v":null})"},
      {json::to_json(ConfigWrite{7, 3232235777}), R"({"k":7,"v":3232235777})"},
      {json::to_json(ModulePatch{}), "{}"},
      {json::to_json(with<ModulePatch>([](auto& x) { x.n = ""; })), R"({"n":""})"},
      {json::to_json(with<ModulePatch>([](auto& x) {
         // An alias is written as a nested object with its own number and name.
         x.a = MbedRegistryAlias{3, "Pump"};
       })),
       R"({"a":{"i":3,"n":"Pump"}})"},
      {json::to_json(LogicProgram{{"6f1a",
                                   {{"k", VT::Number, "1.5"}},
                                   {},
                                   {{"in", VT::Number, "0"}},
                                   {{"on", VT::Boolean, "false"}, {"s", VT::Schedule, "2"}}},
                                  "fn main() {}\n"}),
       R"({"mdata":{"id":"6f1a","c":[{"id":"k","t":"NUMBER","d":"1.5"}],"s":[],"i":[{"id":"in","t":"NUMBER","d":"0"}],)"
       R"("o":[{"id":"on","t":"BOOLEAN","d":"false"},{"id":"s","t":"SCHEDULE","d":"2"}]},"source":"fn main() {}\n"})"},
      {json::to_json(FirmwareUpload{"AAEC/w=="}), R"({"fw":"AAEC/w=="})"},
      {json::to_json(FirmwareRequest{"relay-1.2.bin", FirmwareGroup::Beta}), R"({"fw":"relay-1.2.bin","g":"beta"})"},
      {json::to_json(FirmwareRequest{"f", FirmwareGroup::Prod}) +
           json::to_json(FirmwareRequest{"f", FirmwareGroup::Dev}),
       R"({"fw":"f","g":"prod"}{"fw":"f","g":"dev"})"},
      {json::to_json(NameRef{std::string("\x01\x1f\b\f\t\r/", 7)}), R"({"i":"\u0001\u001f\b\f\t\r/"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(HubRequestBodies, BodiesAppendToTheRequestBufferAndHideTheirPasswords) {
  std::string buffer;
  buffer.reserve(128);
  // Writing appends to the given string and does not clear it, so a caller reusing a buffer must
  // empty it first.
  json::write_json(buffer, RegisterWrite{3, 1});
  EXPECT_EQ(buffer, R"({"i":3,"v":1})");
  // Debug text is what could end up in a log, so the password must not appear anywhere in it. The
  // test checks only for absence and leaves the replacement text open.
  EXPECT_EQ(json::debug_text(SignInRequest{"admin", "hunter2"}).find("hunter2"), std::string::npos);
  EXPECT_EQ(json::debug_text(NewUser{"a", "A", "hunter2"}).find("hunter2"), std::string::npos);
  // The optional password in a patch needs the same masking as the required ones above.
  EXPECT_EQ(json::debug_text(with<UserPatch>([](auto& x) { x.p = "hunter2"; })).find("hunter2"), std::string::npos);
}

TEST(HubRequestBodies, IndicesAboveTheRegisterWidthAreRefusedNotTruncated) {
  // Register and configuration indices come in as command arguments and must fit the body's byte.
  auto ok = json::from_value<std::uint8_t>(json::Value(255));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 255);
  // 256 is the first value beyond a byte. Cut down to eight bits it would become 0 and address a
  // different register, so the read has to fail instead.
  auto big = json::from_value<std::uint8_t>(json::Value(256));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "invalid value: integer `256`, expected u8");
}

}  // namespace
