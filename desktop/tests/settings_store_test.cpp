/*
 * Checks how Settings turns its values into the texts kept in the store and how it reads them
 * back. Tests seed a raw text with put() or call a setter, then compare both the getter's answer
 * and the exact stored text, so a change of the stored form shows up here even when reading and
 * writing still agree. Environments share one JSON list under settings.envs, which updates read,
 * change and write as a whole. The later tests cover failing writes, threads, export and import,
 * and the JSON form of the argument records.
 */
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/settings/settings.hpp"
#include "desktop/tests/settings_fixture.hpp"

namespace {

using commons::modules::ModuleId;
using halvane::testing::SettingsFixture;
using hlvn::settings::Appearance;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::HubServerInfo;
using hlvn::settings::Settings;

using SettingsStore = SettingsFixture;

TEST_F(SettingsStore, ModeIsStoredAsAQuotedNameAndReadBackStrictly) {
  // Light is the fallback both for an absent key and for a text that cannot be read, so a Light in
  // the table below means that the text was refused.
  EXPECT_EQ(settings.get_mode(), Appearance::Light);
  ASSERT_TRUE(settings.set_mode(Appearance::Dark).ok());
  EXPECT_EQ(stored("settings.mode"), "\"Dark\"");
  EXPECT_EQ(settings.get_mode(), Appearance::Dark);
  ASSERT_TRUE(settings.set_mode(Appearance::System).ok());
  EXPECT_EQ(stored("settings.mode"), "\"System\"");

  struct Case {
    const char* text;
    Appearance mode;
  };
  // Besides the quoted name, an object with the name as its key and null as its value is accepted.
  // Anything after the value spoils the whole text: "Dark" followed by x gives Light, not Dark.
  const Case cases[] = {
      {"Dark", Appearance::Light},        // bare name without quotes
      {"\"dark\"", Appearance::Light},    // names are case-sensitive
      {" \"Dark\"\n", Appearance::Dark},  // white space around the value
      {"{\"System\":null}", Appearance::System},
      {"\"Dark\" x", Appearance::Light},
      {"", Appearance::Light},
  };
  for (const auto& c : cases) {
    put("settings.mode", c.text);
    EXPECT_EQ(settings.get_mode(), c.mode) << c.text;
  }
}

TEST_F(SettingsStore, EmptyStoreGivesTheDefaults) {
  EXPECT_EQ(settings.get_font_size(), "14px");
  EXPECT_EQ(settings.get_lang(), std::nullopt);
  EXPECT_EQ(settings.get_blocks_dir(), std::nullopt);
  EXPECT_FALSE(settings.get_logger_verbose());
  EXPECT_EQ(settings.get_envs(), std::nullopt);
  // The comparison is exact. The blank at the end of "true " is enough to leave verbose off,
  // unlike the mode, where white space around the value is accepted.
  for (const char* text : {"TRUE", "1", "true ", ""}) {
    put("settings.log.verbose", text);
    EXPECT_FALSE(settings.get_logger_verbose()) << text;
  }
  put("settings.log.verbose", "true");
  EXPECT_TRUE(settings.get_logger_verbose());
}

TEST_F(SettingsStore, FreeTextSettingsAreStoredUnchanged) {
  ASSERT_TRUE(settings.set_font_size("1.2rem").ok());
  ASSERT_TRUE(settings.set_lang("pl").ok());
  // These settings are stored without JSON quoting, unlike the mode, so the quotes inside the
  // directory name must come back with no escapes added.
  ASSERT_TRUE(settings.set_blocks_dir("/home/u/my \"blocks\"").ok());
  EXPECT_EQ(stored("settings.font.size"), "1.2rem");
  EXPECT_EQ(stored("settings.lang"), "pl");
  EXPECT_EQ(stored("settings.dir.blocks"), "/home/u/my \"blocks\"");
  EXPECT_EQ(settings.get_font_size(), "1.2rem");
  EXPECT_EQ(settings.get_blocks_dir(), "/home/u/my \"blocks\"");
}

TEST_F(SettingsStore, TokenUpdateForAnUnknownHubAppendsACloudEnvironment) {
  // The refresh token is passed before the access token, the reverse of their order in the stored
  // JSON. Both are texts, so the compiler would not notice a swap.
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("hub-1"), "alice", "ref-1", "acc-1").ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"","address":"cloud","access_token":"acc-1","refresh_token":"ref-1"}])");
  auto envs = settings.get_envs();
  ASSERT_TRUE(envs);
  ASSERT_EQ(envs->size(), 1u);
  // The fields are address, alias, user and hub id, in that order. The new entry got an empty
  // alias and the fixed address cloud, since the update was given neither.
  EXPECT_EQ((*envs)[0].to_hub_server_info(), (HubServerInfo{"cloud", "", "alice", "hub-1"}));
}

TEST_F(SettingsStore, TokenOperationsKeepAliasAndAddress) {
  put("settings.envs",
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"Office","address":"10.0.0.5","access_token":"a0","refresh_token":"r0"}])");
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("hub-1"), "alice", "r1", "a1").ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"Office","address":"10.0.0.5","access_token":"a1","refresh_token":"r1"}])");

  // Clearing writes null for the access token and keeps the member in the JSON. The refresh token
  // r1 from the step before has to survive it.
  ASSERT_TRUE(Settings::clear_access_token(*store, ModuleId("hub-1"), "alice").ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"Office","address":"10.0.0.5","access_token":null,"refresh_token":"r1"}])");
  auto env = Settings::get_auth_info(*store, ModuleId("hub-1"), "alice");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->access_token, std::nullopt);
  EXPECT_EQ(env->refresh_token, "r1");
  // Ids compare byte for byte: another case is another user.
  EXPECT_FALSE(Settings::get_auth_info(*store, ModuleId("hub-1"), "Alice"));

  EnvInfo signed_in{EnvInfoId{ModuleId("hub-1"), "alice"}, "192.168.1.9", "192.168.1.9", "a2", "r2"};
  ASSERT_TRUE(Settings::persist_auth_session(*store, signed_in).ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"Office","address":"192.168.1.9","access_token":"a2","refresh_token":"r2"}])");
}

TEST_F(SettingsStore, DuplicateIdsOnlyTheFirstIsChangedButDeleteRemovesAll) {
  const std::string a =
      R"({"id":{"hhub_id":"h","username":"u"},"alias":"first","address":"x","access_token":"a","refresh_token":"r"})";
  const std::string b =
      R"({"id":{"hhub_id":"h","username":"u"},"alias":"second","address":"y","access_token":"b","refresh_token":"s"})";
  const std::string other =
      R"({"id":{"hhub_id":"g","username":"u"},"alias":"other","address":"z","access_token":null,"refresh_token":"t"})";
  // The unrelated entry stands between the two duplicates, so index 0 is the first match and index
  // 2 the second. The second keeping its alias and its token b shows that an update stops at the
  // first match.
  put("settings.envs", "[" + a + "," + other + "," + b + "]");

  ASSERT_TRUE(settings.update_env(HubServerInfo{"ignored", "renamed", "u", "h"}).ok());
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("h"), "u", "r9", "a9").ok());
  auto envs = settings.get_envs();
  ASSERT_TRUE(envs);
  ASSERT_EQ(envs->size(), 3u);
  EXPECT_EQ((*envs)[0].alias, "renamed");
  EXPECT_EQ((*envs)[0].address, "x");  // the address of the argument is not used
  EXPECT_EQ((*envs)[0].access_token, "a9");
  EXPECT_EQ((*envs)[2].alias, "second");
  EXPECT_EQ((*envs)[2].access_token, "b");

  // Deletion goes by user and hub id alone; the empty address and alias do not have to match. Both
  // entries for h go, and the one for g stays exactly as it was stored.
  ASSERT_TRUE(settings.delete_env(HubServerInfo{"", "", "u", "h"}).ok());
  EXPECT_EQ(stored("settings.envs"), "[" + other + "]");
  // Removing the last entry leaves an empty list under the key, not an absent key.
  ASSERT_TRUE(settings.delete_env(HubServerInfo{"", "", "u", "g"}).ok());
  EXPECT_EQ(stored("settings.envs"), "[]");
}

TEST_F(SettingsStore, RenameWithoutMatchWritesTheListBackUnchanged) {
  // The seeded text has spare blanks, no access_token and an unknown member. The hub matches but
  // the user does not, so nothing is renamed, yet the list is still parsed and written again: the
  // blanks and the extra member vanish and the missing token becomes null.
  put("settings.envs",
      "[ "
      "{\"id\":{\"hhub_id\":\"h\",\"username\":\"u\"},\"alias\":\"A\",\"address\":\"x\",\"refresh_token\":\"r\","
      "\"extra\":[1]} ]");
  ASSERT_TRUE(settings.update_env(HubServerInfo{"x", "B", "nobody", "h"}).ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"h","username":"u"},"alias":"A","address":"x","access_token":null,"refresh_token":"r"}])");
}

TEST_F(SettingsStore, UnreadableEnvironmentListIsLoggedAndKeptAsideByTheNextWrite) {
  const std::string unreadable =
      R"([{"id":{"hhub_id":"h","username":"u"},"alias":"A","address":"x","access_token":"a"}])";
  // The entry has no refresh_token, which is required, while a missing access_token would be read
  // as null. One such entry makes the whole list unreadable.
  put("settings.envs", unreadable);
  // Capturing has to begin before the first call that reads the list, or its error record could be
  // missed.
  commons::logger::testing::Capture capture;
  EXPECT_EQ(settings.get_envs(), std::nullopt);
  EXPECT_FALSE(Settings::get_auth_info(*store, ModuleId("h"), "u"));
  // The update starts from an empty list because the old one cannot be read. The result holds h2
  // alone, and the old text is kept unchanged under a key of its own, so the tokens in it are not
  // lost.
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("h2"), "v", "r2", "a2").ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"h2","username":"v"},"alias":"","address":"cloud","access_token":"a2","refresh_token":"r2"}])");
  EXPECT_EQ(stored("settings.envs.unreadable"), unreadable);
  const auto records = capture.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
    return r.level == commons::logger::Level::Error && r.target == "hlvn::settings" &&
           r.message.find("missing field `refresh_token`") != std::string::npos;
  }));
}

TEST_F(SettingsStore, FailedWriteLeavesTheEnvironmentsAsTheyWere) {
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("h"), "u", "r", "a").ok());
  const auto before = stored("settings.envs");
  // Writes fail only after one entry is in place, so an update or a delete that had touched the
  // list would show. The error text of the store has to reach the caller unchanged.
  store->fail_writes = true;
  EXPECT_EQ(Settings::update_auth_tokens(*store, ModuleId("h"), "u", "r2", "a2").error(), "disk I/O error");
  EXPECT_EQ(settings.delete_env(HubServerInfo{"", "", "u", "h"}).error(), "disk I/O error");
  EXPECT_EQ(settings.set_mode(Appearance::Dark).error(), "disk I/O error");
  store->fail_writes = false;
  EXPECT_EQ(stored("settings.envs"), before);
  // The failed set_mode() was the only write to this key, so the key must not exist at all;
  // get_mode() would hide that by answering Light.
  EXPECT_EQ(stored("settings.mode"), "<absent>");
}

TEST_F(SettingsStore, ConcurrentEnvironmentChangesAreNotLost) {
  constexpr int kThreads = 8, kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each update reads, changes and writes the same list, so two threads that overlapped
        // without exclusion would drop entries. Every name is unique, which makes 8 * 10 = 80
        // entries; a repeated name would change an entry in place and the count would no longer
        // show a loss. The call is static and takes just the store, so the exclusion cannot rest
        // on a Settings object.
        const auto user = "user-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(Settings::update_auth_tokens(*store, ModuleId("hub"), user, "r", "a").ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto envs = settings.get_envs();
  ASSERT_TRUE(envs);
  EXPECT_EQ(envs->size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(SettingsStore, ExportAndImportCarryTheWholeStore) {
  EXPECT_EQ(settings.export_storage(), "[]");
  put("settings.lang", "de");
  put("hhub/h1/logic/rooms/r1", R"({"id":"r1","name":"Hall"})");
  put("empty", "");
  ASSERT_TRUE(Settings::update_auth_tokens(*store, ModuleId("h1"), "u", "ref", "acc").ok());
  const auto exported = settings.export_storage();
  auto items = hlvn::settings::read_export(exported);
  ASSERT_TRUE(items) << items.error();
  // The four items are the language, the room, the empty value and settings.envs, which the token
  // update wrote.
  EXPECT_EQ(items->size(), 4u);

  ASSERT_TRUE(settings.clear_storage().ok());
  EXPECT_TRUE(sqlite->keys().empty());
  // Written after the export, so its absence later shows that an import replaces the content of
  // the store and does not merge into it.
  put("stale", "gone after import");
  ASSERT_TRUE(settings.import_storage(exported).ok());
  EXPECT_EQ(stored("stale"), "<absent>");
  EXPECT_EQ(stored("settings.lang"), "de");
  EXPECT_EQ(stored("hhub/h1/logic/rooms/r1"), R"({"id":"r1","name":"Hall"})");
  // An empty value must come back as a key with an empty text; a lost key would read as
  // "<absent>".
  EXPECT_EQ(stored("empty"), "");
  EXPECT_EQ(Settings::get_auth_info(*store, ModuleId("h1"), "u")->refresh_token, "ref");

  // An empty list is a valid import, and it empties the store.
  ASSERT_TRUE(settings.import_storage("[]").ok());
  EXPECT_TRUE(sqlite->keys().empty());
}

TEST_F(SettingsStore, ImportWritesItemsInOrderWithTheLaterValueWinning) {
  // Three items make two keys: k is first 1 and then 2. The second item names its value before its
  // key, so the order of the members must not matter.
  ASSERT_TRUE(
      settings.import_storage(R"([{"key":"k","value":"1"},{"value":"x","key":"j"},{"key":"k","value":"2"}])").ok());
  EXPECT_EQ(stored("k"), "2");
  EXPECT_EQ(stored("j"), "x");
  EXPECT_EQ(sqlite->keys().size(), 2u);
}

TEST_F(SettingsStore, ImportOfABadTextLeavesEveryKey) {
  put("settings.lang", "de");
  put("hhub/h/logic/blocks/b", "{}");
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and mark where reading stopped. In the second text that is the closing
  // brace at column 12, where the missing value is noticed; in the fourth it is the number 1 at
  // column 21. The last text begins with a valid item, which must not be written either.
  const Case cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"([{"key":"a"}])", "missing field `value` at line 1 column 12"},
      {R"({"key":"a","value":"b"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"key":"a","value":1}])", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"([{"key":"a","value":"b"},3])", "invalid type: integer `3`, expected struct ExportItem at line 1 column 26"},
  };
  for (const auto& c : cases) {
    auto status = settings.import_storage(c.text);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.error(), c.error) << c.text;
  }
  EXPECT_EQ(sqlite->keys().size(), 2u);
  EXPECT_EQ(stored("settings.lang"), "de");
  EXPECT_EQ(stored("hhub/h/logic/blocks/b"), "{}");
}

// A store whose table refuses one value: the import fails on that item, after the store has
// been emptied and the items before it written, and all of it is rolled back.
TEST(SettingsImport, StoreFailureHalfWayLeavesTheStoreAsItWas) {
  halvane::testing::TempDir tmp;
  halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  const auto data_dir = tmp / "Halvane/HalvaneApp/data";
  // The database has to lie where the configuration leads under XDG_DATA_HOME. Anywhere else, the
  // store would open a file of its own without the CHECK and the import would succeed.
  std::filesystem::create_directories(data_dir);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir / "storage.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE general (key TEXT PRIMARY KEY, val TEXT CHECK (val <> 'poison')) WITHOUT ROWID;"
                         "INSERT INTO general VALUES ('settings.lang', 'de'), ('settings.mode', '\"Dark\"');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // This connection is closed before the store opens its own on the same file.
  sqlite3_close(db);

  auto config = commons::config::Config::create(std::nullopt);
  ASSERT_TRUE(config.ok());
  auto store = commons::storage::Sqlite::open(
      std::make_shared<commons::RwLock<commons::config::Config>>(std::move(config).value()));
  ASSERT_TRUE(store.ok()) << store.error();
  Settings settings(commons::logger::LoggerConfig{}, store.value(), std::nullopt);

  // Item a is acceptable and b breaks the CHECK, so an a among the keys afterwards would mean that
  // half an import was kept.
  auto status =
      settings.import_storage(R"([{"key":"a","value":"1"},{"key":"b","value":"poison"},{"key":"c","value":"3"}])");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("CHECK constraint failed"), std::string::npos) << status.error();
  auto keys = store.value()->keys();
  // Sorted so that the comparison does not depend on the order in which keys() lists them.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"settings.lang", "settings.mode"}));
  EXPECT_EQ(settings.get_mode(), Appearance::Dark);
  EXPECT_EQ(settings.get_lang(), "de");
}

TEST(SettingsRecords, HubServerInfoArgumentNeedsAllFourTexts) {
  namespace json = commons::json;
  // The unknown member is ignored, and the members may come in any order; writing the record gives
  // address, alias, user, id.
  auto hub = json::from_value<HubServerInfo>(
      json::parse_value(R"({"id":"h","user":"u","alias":"A","address":"x","more":1})").value());
  ASSERT_TRUE(hub) << hub.error();
  EXPECT_EQ(*hub, (HubServerInfo{"x", "A", "u", "h"}));
  EXPECT_EQ(json::to_json(*hub), R"({"address":"x","alias":"A","user":"u","id":"h"})");
  EXPECT_EQ(json::debug_text(*hub), R"(HubServerInfo { address: "x", alias: "A", user: "u", id: "h" })");
  EXPECT_EQ(json::from_value<HubServerInfo>(json::parse_value(R"({"id":"h","user":"u","alias":"A"})").value()).error(),
            "missing field `address`");
  // Here a wrong name is an error that lists the valid ones, while get_mode() answers Light for
  // the same fault in the stored text.
  EXPECT_EQ(json::from_value<Appearance>(json::Value("dark")).error(),
            "unknown variant `dark`, expected one of `Light`, `Dark`, `System`");
  EXPECT_EQ(json::to_json(json::from_value<Appearance>(json::Value("System")).value()), "\"System\"");
}

}  // namespace
