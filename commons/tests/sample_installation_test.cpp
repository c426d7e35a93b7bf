// The sample installation that `./studio run` and fake-hub --sample show a newcomer: every file
// of it must read through the studio's own records and loaders, or a page stays empty.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/tests/dirs.hpp"
#include "commons/config/installation.hpp"
#include "commons/config/remote_repo.hpp"
#include "commons/descriptors/block/repo.hpp"
#include "commons/descriptors/events.hpp"
#include "commons/hhub/iam.hpp"
#include "commons/json/json.hpp"
#include "commons/json/value.hpp"
#include "commons/logic_config/modes.hpp"
#include "commons/logic_config/schedules.hpp"
#include "commons/modules/events.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/modules/model.hpp"
#include "commons/modules/module.hpp"
#include "commons/modules/timezones.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = commons::json;
using halvane::testing::read_file;
using halvane::testing::TempDir;

const fs::path kHub = base::tests::source_dir() / "testing/sample/hub";

json::Value file_value(const fs::path& p) {
  auto v = json::parse_value(read_file(p));
  EXPECT_TRUE(v.ok()) << p << ": " << v.error();
  return v.ok() ? std::move(v).value() : json::Value();
}

template <typename T>
std::vector<T> records(const json::Value& array, const char* what) {
  auto read = json::from_value<std::vector<T>>(array);
  EXPECT_TRUE(read.ok()) << what << ": " << read.error();
  return read.ok() ? std::move(read).value() : std::vector<T>{};
}

// The development configuration names the sample library's repository; its branch "develop"
// clones, and every block and events dictionary in it loads without a fault.
TEST(SampleInstallation, TheDevelopmentLibraryClonesAndEveryBlockAndDictionaryLoads) {
  auto installation = commons::config::read_installation(base::tests::binary_dir() / "bin/halvane-studio.json", true);
  ASSERT_TRUE(installation.ok()) << installation.error();
  ASSERT_TRUE(installation->remote_repo_url);
  EXPECT_EQ(installation->remote_repo_url->rfind("file:///", 0), 0u) << *installation->remote_repo_url;

  TempDir tmp;
  halvane::testing::isolate_libgit2_config(tmp / "home");
  auto cloned = commons::config::clone_repo(tmp / "resources", *installation->remote_repo_url);
  ASSERT_TRUE(cloned.ok()) << cloned.error();

  auto blocks = commons::descriptors::block::repo::load_blocks(tmp / "resources/blocks", false);
  ASSERT_TRUE(blocks.ok()) << blocks.error();
  EXPECT_EQ(blocks->size(), 4u);
  for (const char* lang : {"en", "pl"}) {
    auto dictionary =
        commons::descriptors::events::parse(read_file(tmp / "resources/events" / (std::string(lang) + ".json")));
    ASSERT_TRUE(dictionary.ok()) << lang << ": " << dictionary.error();
    EXPECT_EQ(dictionary->lang, lang);
  }
}

// fake-hub's sample: one module of each kind, each read as the hub's module record and as a
// studio module; the users, lists, stored events and firmware catalogue read as their records.
TEST(SampleInstallation, TheSampleHubsFilesReadAsTheHubsRecords) {
  namespace model = commons::modules::model;
  std::set<std::uint32_t> kinds;
  for (auto& mbed : records<model::MbedModule>(file_value(kHub / "modules.json"), "modules.json")) {
    const auto kind = mbed.t;
    auto module = model::Module::try_from_hub(std::move(mbed));
    EXPECT_TRUE(module.ok()) << module.error();
    kinds.insert(kind);
  }
  EXPECT_EQ(kinds, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 20}));

  const json::Value iam = file_value(kHub / "iam.json");
  EXPECT_EQ(records<commons::hhub::iam::User>(iam["users"], "users").size(), 4u);
  EXPECT_EQ(records<commons::hhub::iam::Group>(iam["groups"], "groups").size(), 3u);
  EXPECT_EQ(records<commons::hhub::iam::Role>(iam["roles"], "roles").size(), 3u);
  EXPECT_EQ(records<commons::hhub::iam::Label>(iam["labels"], "labels").size(), 3u);

  const json::Value lists = file_value(kHub / "lists.json");
  EXPECT_FALSE(records<commons::logic_config::modes::OperationMode>(lists["modes"], "modes").empty());
  EXPECT_FALSE(records<commons::logic_config::schedules::Schedule>(lists["schedules"], "schedules").empty());
  EXPECT_FALSE(records<commons::modules::timezones::Timezone>(lists["timezones"], "timezones").empty());

  EXPECT_FALSE(records<commons::modules::events::Event>(file_value(kHub / "events.json"), "events.json").empty());

  const json::Value firmware = file_value(kHub / "firmware.json");
  for (const auto& [group, catalogue] : firmware["catalogue"].items()) {
    for (const auto& entry : records<commons::modules::firmware::Metadata>(catalogue, group.c_str()))
      EXPECT_TRUE(firmware["files"][group].contains(entry.filename)) << group << ": " << entry.filename;
  }
}

}  // namespace
