/*
 * Calls the settings commands as plain functions and checks three things: the returned value, the
 * raw text left in the store, and the log records. Most tests use the shared fixture, whose store
 * can be told to fail its writes and whose app counts the restarts that import and clear ask for.
 * The last test does without the fixture: it installs the real process logger, opens a store of
 * its own in a temporary directory and reads the log file to see which lines got through.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commons/logger/testing.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cmd = hlvn::settings::interface;
using commons::modules::ModuleId;
using halvane::testing::SettingsFixture;
using hlvn::settings::Appearance;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::HubServerInfo;
using hlvn::settings::Settings;

using SettingsCommands = SettingsFixture;

// Looks for a single record in which level, target and message all match exactly, so the right
// text under the wrong target or level does not count.
bool logged(const commons::logger::testing::Capture& capture, commons::logger::Level level, std::string_view target,
            std::string_view message) {
  for (const auto& r : capture.records()) {
    if (r.level == level && r.target == target && r.message == message) return true;
  }
  return false;
}

TEST_F(SettingsCommands, ModeRoundTrip) {
  commons::logger::testing::Capture capture;
  // Nothing is stored yet, so this is the default.
  EXPECT_EQ(*cmd::settings_get_mode(settings), Appearance::Light);
  ASSERT_TRUE(cmd::settings_update_mode(settings, Appearance::System).ok());
  EXPECT_EQ(*cmd::settings_get_mode(settings), Appearance::System);
  EXPECT_TRUE(logged(capture, commons::logger::Level::Debug, "hlvn::settings::interface", "settings_get_mode"));
  EXPECT_TRUE(logged(capture, commons::logger::Level::Debug, "hlvn::settings::interface", "settings_update_mode"));
}

TEST_F(SettingsCommands, LoggerVerbositySwitchesAndReportsTheLevel) {
  using commons::logger::Level;
  commons::logger::testing::Capture capture;
  EXPECT_FALSE(*cmd::settings_get_logger_verbose(settings));
  ASSERT_TRUE(cmd::settings_update_logger_verbose(settings, true).ok());
  EXPECT_TRUE(*cmd::settings_get_logger_verbose(settings));
  EXPECT_EQ(stored("settings.log.verbose"), "true");
  EXPECT_TRUE(logged(capture, Level::Info, "hlvn::settings::interface", "settings_update_logger_verbose: true"));
  EXPECT_TRUE(logged(capture, Level::Info, "hlvn::settings", "Changing logger level to debug"));
  EXPECT_TRUE(logged(capture, Level::Info, "hlvn::settings", "Log level changed to Debug"));

  // Drops the lines from switching on; the last check would otherwise find the old "Changing
  // logger level to debug", which switching off must not log.
  capture.clear();
  ASSERT_TRUE(cmd::settings_update_logger_verbose(settings, false).ok());
  EXPECT_FALSE(*cmd::settings_get_logger_verbose(settings));
  EXPECT_EQ(stored("settings.log.verbose"), "false");
  EXPECT_TRUE(logged(capture, Level::Info, "hlvn::settings", "Log level changed to Info"));
  EXPECT_FALSE(capture.contains("Changing logger level to debug"));
}

TEST_F(SettingsCommands, LoggerVerbosityStoreFailureIsACommandError) {
  commons::logger::testing::Capture capture;
  store->fail_writes = true;
  auto result = cmd::settings_update_logger_verbose(settings, true);
  ASSERT_FALSE(result.ok());
  // This command wraps the store's error in a kind and a "logger error: " prefix, while the other
  // setters tested below hand back the bare text.
  EXPECT_EQ(result.error().to_json(), R"({"kind":"other","message":"logger error: disk I/O error"})");
  // Neither line may appear: a failed write ends the command before it announces any change of
  // level.
  EXPECT_FALSE(capture.contains("Log level changed"));
  EXPECT_FALSE(capture.contains("Changing logger level"));
}

TEST_F(SettingsCommands, DataDirComesFromTheSession) {
  hlvn::session::Session session(store, nullptr, data_dir);
  EXPECT_EQ(*cmd::settings_get_data_dir(session), data_dir.string());
  // A path need not be valid UTF-8, but the command returns text. The byte 0xff can never occur in
  // UTF-8 and 0xc3 lacks its second byte, so each becomes U+FFFD, the bytes EF BF BD. The literals
  // are split because a "b" right after \xff would be read as another hex digit.
  hlvn::session::Session odd(store, nullptr,
                             fs::path("/tmp/a\xff"
                                      "b\xc3"));
  EXPECT_EQ(*cmd::settings_get_data_dir(odd),
            "/tmp/a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST_F(SettingsCommands, SavedHubsAreListedWithoutTokensAndRenamedOrDeletedById) {
  commons::logger::testing::Capture capture;
  EXPECT_TRUE(cmd::settings_get_hhubs(settings)->empty());
  ASSERT_TRUE(Settings::persist_auth_session(*store, EnvInfo{EnvInfoId{ModuleId("hub-7"), "bob"}, "10.1.1.7",
                                                             "10.1.1.7", "tok-access", "tok-refresh"})
                  .ok());
  auto hubs = cmd::settings_get_hhubs(settings);
  ASSERT_EQ(hubs->size(), 1u);
  EXPECT_EQ((*hubs)[0], (HubServerInfo{"10.1.1.7", "10.1.1.7", "bob", "hub-7"}));
  EXPECT_TRUE(logged(
      capture, commons::logger::Level::Info, "hlvn::settings::interface",
      R"(settings_get_hhubs [HubServerInfo { address: "10.1.1.7", alias: "10.1.1.7", user: "bob", id: "hub-7" }])"));

  ASSERT_TRUE(cmd::settings_update_hhub(settings, HubServerInfo{"elsewhere", "Plant room", "bob", "hub-7"}).ok());
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-7","username":"bob"},"alias":"Plant room","address":"10.1.1.7","access_token":"tok-access","refresh_token":"tok-refresh"}])");
  EXPECT_TRUE(logged(
      capture, commons::logger::Level::Debug, "hlvn::settings::interface",
      R"(settings_update_hhub HubServerInfo { address: "elsewhere", alias: "Plant room", user: "bob", id: "hub-7" })"));

  const auto before = stored("settings.envs");
  // The id alone does not select an entry. With another user nothing matches, which still counts
  // as success and leaves the stored text as it was.
  ASSERT_TRUE(cmd::settings_delete_hhub(settings, HubServerInfo{"", "", "carol", "hub-7"}).ok());
  EXPECT_EQ(stored("settings.envs"), before);
  // Address and alias are blank here, so they play no part in finding the entry.
  ASSERT_TRUE(cmd::settings_delete_hhub(settings, HubServerInfo{"", "", "bob", "hub-7"}).ok());
  EXPECT_TRUE(cmd::settings_get_hhubs(settings)->empty());

  for (const auto& r : capture.records()) {
    // Both stored tokens start with "tok-", so one search covers the two of them in every captured
    // record.
    EXPECT_EQ(r.message.find("tok-"), std::string::npos) << r.message;
  }
}

TEST_F(SettingsCommands, TextSettingsReadBackAndReportStoreFailures) {
  // Language and blocks directory have no default and read as absent, whereas the font size falls
  // back to 14px.
  EXPECT_EQ(cmd::settings_get_lang(settings), std::nullopt);
  EXPECT_EQ(cmd::settings_get_blocks_dir(settings), std::nullopt);
  EXPECT_EQ(*cmd::settings_get_font_size(settings), "14px");
  ASSERT_TRUE(cmd::settings_update_lang(settings, "pl").ok());
  ASSERT_TRUE(cmd::settings_update_font_size(settings, "16px").ok());
  EXPECT_EQ(cmd::settings_get_lang(settings), "pl");
  EXPECT_EQ(*cmd::settings_get_font_size(settings), "16px");

  store->fail_writes = true;
  EXPECT_EQ(cmd::settings_update_lang(settings, "de").error(), "disk I/O error");
  EXPECT_EQ(cmd::settings_update_font_size(settings, "9px").error(), "disk I/O error");
  EXPECT_EQ(cmd::settings_update_mode(settings, Appearance::Dark).error(), "disk I/O error");
  // No hub "h" of user "u" is stored, yet updating and deleting it both report the failed write:
  // the list is written back even when nothing matched.
  EXPECT_EQ(cmd::settings_update_hhub(settings, HubServerInfo{"", "", "u", "h"}).error(), "disk I/O error");
  EXPECT_EQ(cmd::settings_delete_hhub(settings, HubServerInfo{"", "", "u", "h"}).error(), "disk I/O error");
  store->fail_writes = false;
  // The failed updates must not show through: the values from before the failure are still read.
  EXPECT_EQ(cmd::settings_get_lang(settings), "pl");
  EXPECT_EQ(*cmd::settings_get_font_size(settings), "16px");
}

TEST_F(SettingsCommands, BlocksDirCreatesItsBlocksFolderAndStoresTheDirItself) {
  // Neither "work" nor "library" exists yet, so the command has to create the parents along with
  // the "blocks" folder.
  const auto dir = tmp / "work/library";
  ASSERT_TRUE(cmd::settings_update_blocks_dir(settings, dir.string()).ok());
  EXPECT_TRUE(fs::is_directory(dir / "blocks"));
  EXPECT_EQ(cmd::settings_get_blocks_dir(settings), dir.string());
  // Again: nothing to create, stored again.
  halvane::testing::write_file(dir / "blocks/marker", "x");
  ASSERT_TRUE(cmd::settings_update_blocks_dir(settings, dir.string()).ok());
  // The marker is still there, so the second call left the existing folder and its content alone.
  EXPECT_EQ(halvane::testing::read_file(dir / "blocks/marker"), "x");

  // An existing entry of another kind counts as present.
  const auto file_dir = tmp / "has-file";
  // A regular file, used further down as if it were a directory.
  halvane::testing::write_file(tmp / "placeholder", "");
  fs::create_directories(file_dir);
  halvane::testing::write_file(file_dir / "blocks", "not a directory");
  ASSERT_TRUE(cmd::settings_update_blocks_dir(settings, file_dir.string()).ok());
  EXPECT_EQ(cmd::settings_get_blocks_dir(settings), file_dir.string());

  // Below a regular file nothing can be created: the system's text, the setting unchanged.
  const auto under_file = tmp / "placeholder/sub";
  auto status = cmd::settings_update_blocks_dir(settings, under_file.string());
  ASSERT_FALSE(status.ok());
  // Error 20 is ENOTDIR on Linux. The folder is created before the setting is stored, so this
  // failure leaves the previous directory in place.
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
  EXPECT_EQ(cmd::settings_get_blocks_dir(settings), file_dir.string());
}

TEST_F(SettingsCommands, BlocksDirMustBeAnAbsolutePath) {
  // The empty text is refused with a message of its own. "~/blocks" counts as relative, because
  // the tilde is not expanded.
  const std::pair<std::string, std::string> cases[] = {
      {"", "blocks directory must not be empty"},
      {"library", "blocks directory must be an absolute path: library"},
      {"./library", "blocks directory must be an absolute path: ./library"},
      {"../up", "blocks directory must be an absolute path: ../up"},
      {"~/blocks", "blocks directory must be an absolute path: ~/blocks"},
  };
  for (const auto& [dir, error] : cases) {
    auto status = cmd::settings_update_blocks_dir(settings, dir);
    ASSERT_FALSE(status.ok()) << dir;
    EXPECT_EQ(status.error(), error);
    // Nothing is created below the working directory.
    EXPECT_FALSE(fs::exists(fs::path(dir) / "blocks")) << dir;
  }
  EXPECT_EQ(cmd::settings_get_blocks_dir(settings), std::nullopt);
}

TEST_F(SettingsCommands, ExportImportRestoresEveryKeyAndRestarts) {
  put("settings.font.size", "12px");
  put("hhub/h/logic/links/l1", R"({"id":"l1"})");
  const auto exported = *cmd::settings_export_storage(settings);
  // One key is changed and one added after the export, so the import has to overwrite the first
  // and remove the second to restore the old state.
  put("settings.font.size", "20px");
  put("added.later", "x");

  ASSERT_TRUE(cmd::settings_import_storage(app, settings, exported).ok());
  EXPECT_EQ(app.restarts, 1);
  EXPECT_EQ(stored("settings.font.size"), "12px");
  EXPECT_EQ(stored("hhub/h/logic/links/l1"), R"({"id":"l1"})");
  EXPECT_EQ(stored("added.later"), "<absent>");

  // An empty list is a valid import: it leaves the store without any keys and still restarts.
  ASSERT_TRUE(cmd::settings_import_storage(app, settings, "[]").ok());
  EXPECT_EQ(app.restarts, 2);
  EXPECT_TRUE(sqlite->keys().empty());
}

TEST_F(SettingsCommands, FailedImportOrClearDoesNotRestart) {
  put("settings.lang", "de");
  // Writes still work at this point, so "settings.lang" survives only because the text is parsed
  // before anything is removed.
  EXPECT_EQ(cmd::settings_import_storage(app, settings, "[").error(), "EOF while parsing a list at line 1 column 1");
  store->fail_writes = true;
  EXPECT_EQ(cmd::settings_import_storage(app, settings, R"([{"key":"a","value":"b"}])").error(), "disk I/O error");
  // Clearing counts as a write too, so it fails along with the import, and the restart is
  // requested only after success.
  EXPECT_EQ(cmd::settings_clear_storage(app, settings).error(), "disk I/O error");
  store->fail_writes = false;
  EXPECT_EQ(app.restarts, 0);
  EXPECT_EQ(stored("settings.lang"), "de");
}

TEST_F(SettingsCommands, ClearEmptiesTheWholeStoreAndRestarts) {
  put("settings.lang", "de");
  // A key outside the settings, to show that the clear is not limited to the "settings." prefix.
  put("hhub/h/logic/rooms/r", "{}");
  ASSERT_TRUE(cmd::settings_clear_storage(app, settings).ok());
  EXPECT_EQ(app.restarts, 1);
  EXPECT_TRUE(sqlite->keys().empty());
  EXPECT_EQ(*cmd::settings_get_font_size(settings), "14px");
}

}  // namespace

namespace {

// The installed process logger follows the stored verbosity, at once and again at the next
// start. Installing a logger is once per process: this is the one test here that does it.
TEST(SettingsLogLevel, VerbositySwitchesTheInstalledLogger) {
  // Declared first so that it is destroyed last, after the environment variable below has been
  // restored.
  halvane::testing::TempDir tmp;
  // Set before the configuration is created and the store opened, so that a data directory taken
  // from this variable lies in the temporary one.
  halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  const auto log_file = tmp / "logs/halvane.log";
  const auto config = commons::logger::LoggerConfig{}.with_dir(tmp / "logs");
  auto handle = commons::logger::init(config, commons::logger::studio_modules());
  ASSERT_TRUE(handle.ok()) << handle.error();
  auto app_config = commons::config::Config::create(std::nullopt);
  ASSERT_TRUE(app_config.ok());
  auto store = commons::storage::Sqlite::open(
      std::make_shared<commons::RwLock<commons::config::Config>>(std::move(app_config).value()));
  ASSERT_TRUE(store.ok()) << store.error();
  Settings settings(config, store.value(), handle.value());

  // Logged at the initial level, where debug lines are dropped; it must be missing from the file.
  commons::logger::debug("hlvn::probe", "debug before");
  ASSERT_TRUE(cmd::settings_update_logger_verbose(settings, true).ok());
  commons::logger::debug("hlvn::probe", "debug while verbose");
  ASSERT_TRUE(cmd::settings_update_logger_verbose(settings, false).ok());
  commons::logger::debug("hlvn::probe", "debug after");

  // A new start with the stored verbosity on.
  ASSERT_TRUE(store.value()->set("settings.log.verbose", "true").ok());
  // A second Settings over the same store and logger handle stands in for a new start, as the
  // logger cannot be installed twice.
  Settings restarted(config, store.value(), handle.value());
  restarted.apply_logger_verbose();
  commons::logger::debug("hlvn::probe", "debug after restart");
  // The logger belongs to the process and outlives this test, so its level is put back.
  restarted.set_logger_level(commons::logger::Level::Info);

  const auto text = halvane::testing::read_file(log_file);
  EXPECT_EQ(text.find("debug before"), std::string::npos);
  // The leading "] " ties the match to the start of a message, right after the line's prefix.
  EXPECT_NE(text.find("] Changing logger level to debug"), std::string::npos);
  EXPECT_NE(text.find("] debug while verbose"), std::string::npos);
  EXPECT_NE(text.find("] Log level changed to Info"), std::string::npos);
  // The line break matters: "debug after" is also the beginning of "debug after restart", which is
  // expected in the file.
  EXPECT_EQ(text.find("] debug after\n"), std::string::npos);
  EXPECT_NE(text.find("] debug after restart"), std::string::npos);
}

}  // namespace
