/*
 * Checks how a directory tree of logic blocks becomes a list of loaded descriptors, using the
 * fixture library and trees built in temporary directories. A test writes complete blocks, spoils
 * or links some of them, loads the root and compares identities in order, so the walk order is
 * part of what is tested. A lenient load skips a bad block and may log it, while a strict load
 * ends with an error text. Log captures are opened just before the load whose records they check.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/descriptors/block/repo.hpp"
#include "commons/logger/testing.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockDescriptorId;
using commons::descriptors::block::repo::load_blocks;
using commons::descriptors::block::repo::LoadedBlock;
using halvane::testing::TempDir;
using halvane::testing::write_file;

// The id written here matches none of the directories used below, so an identity taken from the
// file instead of the path would show up in the comparisons.
const std::string kDefinition =
    R"({"id":{"provider":"x","name":"y","version":9},"name":"Counter","group":"process",)"
    R"("inputs":[{"abbrev":"I","id":"in","type":"NUMBER","default":"0"}],)"
    R"("outputs":[{"abbrev":"O","id":"out","type":"NUMBER","default":"0"}],"config":[],"state":[]})";
const std::string kLocale = R"({"description":"Counts"})";

void write_block(const fs::path& dir, const std::string& locale_file = "en.json", const std::string& locale = kLocale) {
  write_file(dir / "definition.json", kDefinition);
  write_file(dir / "code.hlvn", "x = 1\n");
  if (!locale_file.empty()) write_file(dir / locale_file, locale);
}

// Texts have the form provider:name:version and keep the order of the input, so comparing lists
// checks order as well as content.
std::vector<std::string> identities(const std::vector<LoadedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks)
    out.push_back(b.descriptor.id.provider + ":" + b.descriptor.id.name + ":" +
                  std::to_string(b.descriptor.id.version));
  return out;
}

// A failed load marks the test as failed but returns an empty list, so the caller goes on; a
// caller that indexes the result should check its size first.
std::vector<LoadedBlock> load_ok(const fs::path& root, bool lenient = true) {
  auto r = load_blocks(root, lenient);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : std::vector<LoadedBlock>{};
}

TEST(BlockLibrary, LoadsTheFixtureLibraryInNameOrder) {
  const auto blocks = load_ok(base::tests::source_dir() / "testing/fixtures/blocks");
  // Asserted, not just expected, because blocks[1] is read below.
  ASSERT_EQ(identities(blocks),
            (std::vector<std::string>{"acme:relay_output:1", "acme:thermostat:3", "halvane:sensor_input:2"}));
  const auto& thermostat = blocks[1].descriptor;
  EXPECT_EQ(thermostat.name, "Thermostat");
  ASSERT_EQ(thermostat.locales.size(), 3u);
  EXPECT_EQ(thermostat.locales.at("de").description, "Hält einen Raum auf seiner Solltemperatur");
  EXPECT_EQ(thermostat.locales.at("pl").config.at(0).name, "Tryb");
  EXPECT_NE(blocks[1].code.find("extern fn on_input()"), std::string::npos);
}

// The last three directories are read as provider, version and name, and what lies above them is
// ignored. Versions "+4" and "005" read as 4 and 5; "-3", "3a" and 4294967296, one past the 32-bit
// maximum, give no block.
TEST(BlockLibrary, IdentityComesFromTheDirectories) {
  TempDir tmp;
  const fs::path root = tmp / "lib";
  for (const char* dir : {"acme/3/counter", "acme/+4/counter", "acme/005/counter", "acme/-3/counter", "acme/3a/counter",
                          "acme/4294967296/counter", "deep/er/vendor/4294967295/gauge", "acme/3/counter/7/x"})
    write_block(root / dir);
  commons::logger::testing::Capture log;
  const auto blocks = load_ok(root);
  // The order follows the bytes of the directory names: "+4", then "005", then "3". The block
  // nested inside acme/3/counter comes right after it and reads as counter:x:7.
  EXPECT_EQ(identities(blocks), (std::vector<std::string>{"acme:counter:4", "acme:counter:5", "acme:counter:3",
                                                          "counter:x:7", "vendor:gauge:4294967295"}));
  EXPECT_EQ(blocks[0].descriptor.name, "Counter");
  // Directories whose version does not parse are passed over without a log record.
  EXPECT_TRUE(log.records().empty());

  // Two directories with one identity both appear, in walk order.
  write_block(root / "acme/03/counter");
  EXPECT_EQ(identities(load_ok(root)).front(), "acme:counter:4");
  // "03" sorts between "005" and "3", so the new directory takes index 2 and the older one moves
  // to index 3.
  EXPECT_EQ(identities(load_ok(root)).at(2), "acme:counter:3");
}

// The locale key is the file's stem whatever its extension: en.json and en.txt both give "en", and
// the later one wins. A name that is only a leading dot and letters has no extension, so ".json"
// is its own stem. The directory pl.json adds neither a locale nor a log record.
TEST(BlockLibrary, LocaleFilesByStemAndTheirFailures) {
  TempDir tmp;
  const fs::path dir = tmp / "lib/acme/3/counter";
  write_block(dir, "en.json", R"({"description":"first"})");
  write_file(dir / "en.txt", R"({"description":"second"})");
  write_file(dir / ".json", R"({"description":"dot"})");
  write_file(dir / "README.md", "# counter\n");
  fs::create_directories(dir / "pl.json");
  commons::logger::testing::Capture log;

  auto blocks = load_ok(tmp / "lib");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& locales = blocks[0].descriptor.locales;
  EXPECT_EQ(locales.size(), 2u);
  EXPECT_EQ(locales.at("en").description, "second");  // listed after en.json
  EXPECT_EQ(locales.at(".json").description, "dot");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].target, "commons::descriptors::block::repo");
  // rfind with position 0 tests for a prefix; the parser's own words after it are left open.
  EXPECT_EQ(log.records()[0].message.rfind("Failed to read block locale file [" + (dir / "README.md").string() +
                                               "]: Failed to parse block locale file: ",
                                           0),
            0u)
      << log.records()[0].message;

  // The README that was only logged before now ends the whole load, and the error names the file
  // without the parser's detail.
  auto strict = load_blocks(tmp / "lib", false);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), "Failed to parse block locale file " + (dir / "README.md").string());
}

TEST(BlockLibrary, BadBlocksAreSkippedWhenLenientAndEndAStrictLoad) {
  struct Case {
    std::string name;
    // Applied to a complete block, so each case breaks one thing only.
    std::function<void(const fs::path&)> spoil;
    std::string log;  // "" for none
    std::string strict;
  };
  // A missing code file is the one case skipped without a record. The log texts and the strict
  // texts differ for unreadable files, so each case carries both.
  const std::vector<Case> cases = {
      {"missing code", [](const fs::path& d) { fs::remove(d / "code.hlvn"); }, "",
       "Block definition file or code file not found for counter"},
      {"no locales", [](const fs::path& d) { fs::remove(d / "en.json"); }, "No valid locales found for block counter",
       "No valid locales found for block counter"},
      {"bad definition",
       [](const fs::path& d) { write_file(d / "definition.json", R"({"name":"c","group":"process"})"); },
       "Failed to read block definition file: Failed to parse block definition file: missing field `config`",
       "Failed to parse block definition file counter"},
      {"definition is a directory",
       [](const fs::path& d) {
         // The file has to go first, since a directory cannot be made under a name already in use.
         fs::remove(d / "definition.json");
         fs::create_directory(d / "definition.json");
       },
       "Failed to read block definition file: Failed to read block definition file",
       "Failed to parse block definition file counter"},
      {"code not UTF-8", [](const fs::path& d) { write_file(d / "code.hlvn", "x = \"\xff\"\n"); },
       "Failed to read block code file: Failed to read block code file", "Failed to parse block code file counter"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_block(tmp / "lib/acme/1/good");
    const fs::path dir = tmp / "lib/acme/3/counter";
    write_block(dir);
    c.spoil(dir);
    commons::logger::testing::Capture log;
    // The good block sits beside the spoiled one to show that a lenient load loses only the
    // latter.
    EXPECT_EQ(identities(load_ok(tmp / "lib")), std::vector<std::string>{"acme:good:1"}) << c.name;
    if (c.log.empty()) {
      EXPECT_TRUE(log.records().empty()) << c.name;
    } else {
      ASSERT_EQ(log.records().size(), 1u) << c.name;
      EXPECT_EQ(log.records()[0].message, c.log) << c.name;
      EXPECT_EQ(log.records()[0].level, commons::logger::Level::Error);
    }
    // Runs after the log checks, so nothing a strict load might record can disturb the count.
    auto strict = load_blocks(tmp / "lib", false);
    ASSERT_FALSE(strict.ok()) << c.name;
    EXPECT_EQ(strict.error(), c.strict) << c.name;
  }
}

// A link is judged by where it leads. The alias inside the root loads as a block of its own, named
// after the link's path and not its target; directory links that lead out give no block, and the
// linked de.json gives no locale although its content would parse.
TEST(BlockLibrary, LinksCountOnlyInsideTheLibrary) {
  TempDir tmp;
  const fs::path root = tmp / "lib";
  write_block(tmp / "outside/acme/3/stolen");
  write_file(tmp / "secret.json", R"({"description":"secret"})");
  write_block(root / "acme/3/counter");
  fs::create_directories(root / "acme/4");
  fs::create_directories(root / "acme/5");
  fs::create_directory_symlink(root / "acme/3/counter", root / "acme/4/alias");
  fs::create_directory_symlink(tmp / "outside/acme/3/stolen", root / "acme/5/stolen");
  fs::create_directory_symlink(tmp / "outside", root / "elsewhere");
  fs::create_symlink(tmp / "secret.json", root / "acme/3/counter/de.json");

  commons::logger::testing::Capture log;
  const auto blocks = load_ok(root);
  EXPECT_EQ(identities(blocks), (std::vector<std::string>{"acme:counter:3", "acme:alias:4"}));
  EXPECT_FALSE(blocks[0].descriptor.locales.contains("de"));
  EXPECT_TRUE(log.contains("Link leaves the block library, skipped: " + (root / "acme/5/stolen").string()));
}

// Both loads have to succeed, as load_ok checks: a root that does not exist is no error.
TEST(BlockLibrary, MissingOrEmptyRootIsAnEmptyLibrary) {
  TempDir tmp;
  EXPECT_TRUE(load_ok(tmp / "absent").empty());
  EXPECT_TRUE(load_ok(tmp.path()).empty());
}

}  // namespace
