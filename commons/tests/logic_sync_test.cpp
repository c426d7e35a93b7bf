// Synchronising the block library through the logic state service: a fresh copy of the remote
// library, then every descriptor loaded again, the local blocks over the remote ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/logger/testing.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "commons/logic/service/state.hpp"
#include "testing/git_fixture.hpp"
#include "testing/logic_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::logic::service::state::LogicBlockStateService;
using halvane::testing::write_file;

// The definition contains neither provider nor version. Those come from the folder, as the
// identities expected in the tests show.
std::string definition(const std::string& name) {
  return R"({"name":")" + name +
         R"(","group":"process",)"
         R"("inputs":[{"abbrev":"I","id":"in","type":"NUMBER","default":"0"}],)"
         R"("outputs":[{"abbrev":"O","id":"out","type":"NUMBER","default":"0"}],"config":[],"state":[]})";
}

// The folder is named blocks/provider/version/name, so "blocks/acme/1/counter" is loaded as
// acme:counter:1. The identity uses the folder name "counter", not the display name "Counter".
halvane::testing::Files block_files(const std::string& dir, const std::string& name) {
  return {{dir + "/definition.json", definition(name)},
          {dir + "/code.hlvn", "x = 1\n"},
          {dir + "/en.json", R"({"description":"A block"})"}};
}

// The order of the members matters: the environment variable and the remote repository both use
// paths under tmp, so tmp must be built first and is destroyed after them.
struct LibrarySync : ::testing::Test {
  halvane::testing::TempDir tmp;
  halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  halvane::testing::GitFixture remote{tmp / "fixture", block_files("blocks/acme/1/counter", "Counter")};
  halvane::testing::TempDir local;

  // The empty configuration file and the isolated home keep the git settings of the machine out of
  // the tests. The local block is written as plain files, without a repository.
  LibrarySync() {
    write_file(tmp / "home/.gitconfig", "");
    halvane::testing::isolate_libgit2_config(tmp / "home");
    for (const auto& [path, text] : block_files("blocks/acme/4/mine", "Mine")) write_file(local / path, text);
  }

  // A state service over a library configured with `url`, its remote copy made as start-up makes it.
  std::shared_ptr<LogicBlockStateService> service_for(halvane::testing::LogicWorld& world, const std::string& url) {
    // The configuration is replaced first, because the descriptor repository and the service are
    // both built over it. The service shares the repository held by the world, so a reload through
    // the service is visible in loaded().
    world.config =
        std::make_shared<commons::RwLock<commons::config::Config>>(commons::config::Config::create(url).value());
    EXPECT_TRUE(world.config->write()->init_remote_repo().ok());
    world.descriptors =
        std::make_shared<commons::RwLock<commons::logic::repo::descriptors::DescriptorRepository>>(world.config);
    return std::make_shared<LogicBlockStateService>(world.config, world.store, world.rooms, world.links, world.blocks,
                                                    world.descriptors,
                                                    [dir = local.path().string()] { return std::optional(dir); });
  }
  // Local entries get the suffix " local", so one list shows both what is loaded and where it came
  // from.
  std::vector<std::string> loaded(halvane::testing::LogicWorld& world) {
    std::vector<std::string> out;
    for (const auto& s : world.descriptors->read()->values()) {
      out.push_back(commons::logic::repo::descriptors::identity_text(s.block.descriptor.id) +
                    (s.local ? " local" : ""));
    }
    return out;
  }
};

// A commit in the remote repository takes two steps to arrive: the pull refreshes the copy, and
// the reload reads the descriptors from it. The local block must come through the second reload
// still marked as local.
TEST_F(LibrarySync, APullBringsNewRemoteBlocksAndTheReloadKeepsTheLocalOnes) {
  halvane::testing::LogicWorld world;
  auto service = service_for(world, remote.url());
  service->reload_descriptors();
  EXPECT_EQ(loaded(world), (std::vector<std::string>{"acme:counter:1", "acme:mine:4 local"}));

  remote.commit(block_files("blocks/acme/2/timer", "Timer"));
  ASSERT_TRUE(service->pull_config().ok());
  service->reload_descriptors();
  EXPECT_EQ(loaded(world), (std::vector<std::string>{"acme:counter:1", "acme:mine:4 local", "acme:timer:2"}));
}

TEST_F(LibrarySync, AFailedPullIsLoggedAndReturnedAndLeavesTheLoadedDescriptors) {
  halvane::testing::LogicWorld world;
  auto service = service_for(world, remote.url());
  service->reload_descriptors();
  fs::remove_all(tmp / "fixture");  // the remote repository is gone

  commons::logger::testing::Capture logs;
  auto pulled = service->pull_config();
  ASSERT_FALSE(pulled.ok());
  EXPECT_FALSE(pulled.error().empty());
  // The logged text ends in exactly the error that is returned, so both report the same cause.
  EXPECT_TRUE(logs.contains("logic:state: pull_config: " + pulled.error()));
  // No reload follows the failed pull, so this shows that the pull itself leaves the loaded
  // descriptors alone.
  EXPECT_EQ(loaded(world), (std::vector<std::string>{"acme:counter:1", "acme:mine:4 local"}));
}

}  // namespace
