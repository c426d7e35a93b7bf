/*
 * Fills a block repository from real directory trees and checks which blocks it then lists. The
 * fixture copies the sample blocks into the remote directory and adds one that cannot compile. The
 * tests then call load(), which builds the list from that directory alone, or load_libraries(),
 * which also lays a local directory over it. The helper listed() reduces the outcome to identity,
 * local flag and order, so one vector comparison covers all three.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "testing/logic_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockDescriptorId;
using halvane::testing::write_file;

const fs::path kFixtures = base::tests::source_dir() / "testing/fixtures/blocks";

// The JSON holds only the display name; owner, version and id come from the directory, so
// acme/9/broken is listed as acme:broken:9. The name is pasted in unescaped and must not contain
// quotes or backslashes.
void write_block(const fs::path& dir, const std::string& name, const std::string& code) {
  write_file(dir / "definition.json",
             R"({"name":")" + name +
                 R"(","group":"process",)"
                 R"("inputs":[{"abbrev":"I","id":"in","type":"NUMBER","default":"0"}],)"
                 R"("outputs":[{"abbrev":"O","id":"out","type":"NUMBER","default":"0"}],"config":[],"state":[]})");
  write_file(dir / "code.hlvn", code);
  write_file(dir / "en.json", R"({"description":"A block"})");
}

struct DescriptorRepositoryLoad : ::testing::Test {
  halvane::testing::LogicWorld world;
  // Must stay declared after world, because members are initialised in order and this path is read
  // from its configuration.
  fs::path remote = world.config->read()->resources_dir() / "blocks";

  void SetUp() override {
    // The recursive copy creates its target directory but not missing parents, so the whole path
    // is made first.
    fs::create_directories(remote);
    fs::copy(kFixtures, remote, fs::copy_options::recursive);
    write_block(remote / "acme/9/broken", "Broken", "x = 5 / 0\n");
  }

  std::vector<std::pair<std::string, bool>> listed() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& s : world.descriptors->read()->values())
      out.emplace_back(commons::logic::repo::descriptors::identity_text(s.block.descriptor.id), s.local);
    return out;
  }
};

TEST_F(DescriptorRepositoryLoad, RemoteLibraryLoadsEveryBlockThatCompiles) {
  commons::logger::testing::Capture log;
  world.descriptors->write()->load();
  // The order is part of the check: entries sort by owner, then id.
  EXPECT_EQ(listed(),
            (std::vector<std::pair<std::string, bool>>{
                {"acme:relay_output:1", false}, {"acme:thermostat:3", false}, {"halvane:sensor_input:2", false}}));
  // The count is of definitions read, before compiling: three fixtures plus the broken one make 4,
  // while only 3 are listed.
  EXPECT_TRUE(log.contains("Loaded 4 block definitions"));
  EXPECT_TRUE(log.contains("Error compiling script [acme:broken:9]: compile error [110]"));

  auto entry = world.descriptors->read()->get_entry({"acme", "thermostat", 3});
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->program.empty());
  EXPECT_EQ(entry->descriptor.locales.size(), 3u);
  EXPECT_FALSE(world.descriptors->read()->get_entry({"acme", "broken", 9}).has_value());
}

TEST_F(DescriptorRepositoryLoad, LocalBlocksReplaceRemoteOnesUntilTheNextLoad) {
  halvane::testing::TempDir local;
  write_block(local / "blocks/acme/3/thermostat", "Local thermostat", "x = 2\n");
  write_block(local / "blocks/acme/4/mine", "Mine", "x = 3\n");
  // A local block that does not compile leaves the remote one of its identity in place.
  write_block(local / "blocks/acme/1/relay_output", "Broken relay", "x = (\n");

  // No load() is needed first, since this call reads the remote blocks as well as the local ones.
  commons::logic::repo::descriptors::load_libraries(*world.descriptors, local.path().string());
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"acme:mine:4", true},
                                                                 {"acme:relay_output:1", false},
                                                                 {"acme:thermostat:3", true},
                                                                 {"halvane:sensor_input:2", false}}));
  EXPECT_EQ(world.descriptors->read()->get({"acme", "thermostat", 3})->name, "Local thermostat");

  // A plain load() rebuilds the list from the remote directory, so acme:mine:4 disappears and the
  // remote thermostat returns.
  world.descriptors->write()->load();
  EXPECT_EQ(listed().size(), 3u);
  EXPECT_EQ(world.descriptors->read()->get({"acme", "thermostat", 3})->name, "Thermostat");
  // A reload after synchronising brings the local blocks back.
  commons::logic::repo::descriptors::load_libraries(*world.descriptors, local.path().string());
  EXPECT_EQ(listed().size(), 4u);
}

TEST_F(DescriptorRepositoryLoad, MissingLibrariesLeaveTheMapEmpty) {
  // The map is filled first so that the later empty result proves a reload drops old entries.
  world.descriptors->write()->load();
  fs::remove_all(remote);
  world.descriptors->write()->load();
  EXPECT_TRUE(listed().empty());
  world.descriptors->write()->load_local(world.tmp / "no-such-dir");
  EXPECT_TRUE(listed().empty());
}

}  // namespace
