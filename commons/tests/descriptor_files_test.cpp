/*
 * Reads the fixture files of one block, a definition and a text file per language, and compares
 * them with records built by hand. parse_definition and parse_locales each handle one file; the
 * second test then joins their results into one descriptor and sends it through JSON and back. The
 * last test pins the messages for broken input.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/descriptors/block.hpp"

namespace {

namespace json = commons::json;

using namespace commons::descriptors::block;

// Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty string, so the
// failure shows up at the parse that follows.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::filesystem::path kBlock = base::tests::source_dir() / "testing/fixtures/blocks/acme/3/thermostat";

// Sets only what each variable needs; the other members keep their defaults, so the tests spell
// out just what differs.
LogicBlockDescriptorVariable var(std::string id, LogicBlockDescriptorVariableType kind, std::string def) {
  LogicBlockDescriptorVariable v;
  v.id = std::move(id);
  v.kind = kind;
  v.default_ = std::move(def);
  return v;
}

TEST(DescriptorFiles, DefinitionFileReadsAsTheSavedDescriptor) {
  auto r = parse_definition(slurp(kBlock / "definition.json"));
  ASSERT_TRUE(r.ok()) << r.error();

  using T = LogicBlockDescriptorVariableType;
  using R = LogicBlockDescriptorVariableValidationType;
  // id and locales are left at their defaults, because the definition file is expected to supply
  // neither.
  LogicBlockDescriptor want;
  want.name = "Thermostat";
  want.group = LogicBlockType::Process;
  LogicBlockDescriptorVariable temp = var("temperature", T::Number, "20");
  temp.unit = "°C";
  temp.validation =
      LogicBlockDescriptorVariableValidation{{{R::Gte, -40.0, std::nullopt}, {R::Lte, 85.5, std::nullopt}}};
  want.inputs = {{"T", temp}};
  want.outputs = {{"H", var("heat", T::Boolean, "false")}};
  LogicBlockDescriptorVariable mode = var("mode", T::Enum, "auto");
  mode.values = {"auto", "manual"};
  LogicBlockDescriptorVariable setpoint = var("setpoint", T::Number, "21");
  // Limits and defaults are strings even for a number variable; only the values in validation
  // rules are numeric.
  setpoint.min = "5";
  setpoint.max = "30";
  setpoint.visible_when = LogicBlockDescriptorVariableVisibleWhen{"mode", {"manual"}};
  setpoint.validation = LogicBlockDescriptorVariableValidation{{{R::Required, std::nullopt, std::nullopt}}};
  LogicBlockDescriptorVariable schedule = var("schedule", T::Schedule, "");
  schedule.subtype = ScheduleSubtype::Climate;
  // Variables are compared in sequence, so this must follow the order in the file.
  want.config = {mode, setpoint, schedule};
  want.state = {var("last", T::String, "")};
  EXPECT_EQ(r.value(), want);
}

TEST(DescriptorFiles, LocaleFilesReadAsTheirLanguagesTexts) {
  auto en = parse_locales(slurp(kBlock / "en.json"));
  ASSERT_TRUE(en.ok()) << en.error();
  // The texts needn't cover every variable: schedule and last are in the definition but have no
  // entry here, and parse_locales doesn't object.
  LogicBlockLocales want_en{
      "Keeps a room at its set temperature",
      {{"temperature", "Temperature", "Measured room temperature"}},
      {{"heat", "Heat", "On while the room is too cold"}},
      {{"mode", "Mode", "Automatic or manual set point"}, {"setpoint", "Set point", "Wanted temperature"}},
      {}};
  EXPECT_EQ(en.value(), want_en);

  auto pl = parse_locales(slurp(kBlock / "pl.json"));
  ASSERT_TRUE(pl.ok()) << pl.error();
  EXPECT_EQ(
      pl.value(),
      (LogicBlockLocales{
          "Utrzymuje zadaną temperaturę w pomieszczeniu", {}, {}, {{"mode", "Tryb", "Automatyczny lub ręczny"}}, {}}));

  // Assembled as the library does it: languages keyed by file stem, written in key order.
  auto d = parse_definition(slurp(kBlock / "definition.json"));
  ASSERT_TRUE(d.ok()) << d.error();
  // The id isn't taken from the file; its three parts match the directory names in kBlock, where
  // the version comes before the block name.
  d->id = LogicBlockDescriptorId{"acme", "thermostat", 3};
  // pl goes in before en, so the order check below can't pass through mere insertion order.
  d->locales["pl"] = pl.value();
  d->locales["en"] = en.value();
  const std::string written = json::to_json(d.value());
  EXPECT_LT(written.find("\"en\":"), written.find("\"pl\":"));
  // The same parser must accept the assembled form, with id and locales filled in.
  auto back = parse_definition(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), d.value());
}

TEST(DescriptorFiles, BrokenDocumentsFailWithTheReadersText) {
  auto syntax = parse_definition("{\"name\": ");
  ASSERT_FALSE(syntax.ok());
  // The input is nine characters long including the trailing space, so column 9 is the last one
  // read.
  EXPECT_EQ(syntax.error(), "EOF while parsing a value at line 1 column 9");
  auto missing = parse_locales(R"({"inputs":[]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `description`");
  // The 129th opening bracket is refused as it is reached, hence column 129, though the brackets
  // are balanced.
  auto deep = parse_definition(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
