/*
 * Runs the application's real command table against a test store and checks its answers, the state
 * left in the store and on disk, and the services that setup registers. Tests on CommandTable
 * register three services by hand and drive the settings, session and discovery commands. Tests on
 * SetupStep call setup_app() instead, which fills the registry and the block library, and send
 * commands only after that. The last tests look at rows and event declarations directly and call
 * no command.
 */
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/cloud/client.hpp"
#include "commons/json/json.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/service/deployment.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/module_id.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/modules/timezones_service.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/logic/interface/execution.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/settings.hpp"
#include "desktop/setup.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using commons::modules::ModuleId;
using halvane::testing::Answer;
using halvane::testing::FakeAppHandle;
using halvane::testing::Harness;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::Settings;

using halvane::testing::error;
using halvane::testing::ok;

// The real table over the services of a store whose writes can be made to fail.
struct CommandTable : halvane::testing::SettingsFixture {
  // Shared with the harness and the discovery repository, so that a test can read the restart
  // count after a command. It must be declared before h, because members are initialized in
  // declaration order and h is built from it.
  std::shared_ptr<FakeAppHandle> app_handle = std::make_shared<FakeAppHandle>();
  Harness h{hlvn::dispatch::commands::table(), app_handle};
  // Built from the store and data directory of the base fixture, which is complete before these
  // members are. The pointer is also the one registered, so a test can change the session directly
  // and see the next answer follow.
  std::shared_ptr<hlvn::session::Session> session = std::make_shared<hlvn::session::Session>(store, nullptr, data_dir);

  // Commands find a service by its type, so each one is registered under its concrete class.
  // Commands in need of other services cannot be used on this fixture.
  CommandTable() {
    h.registry().manage(std::make_shared<hlvn::mdns::MdnsRepository>(app_handle));
    h.registry().manage(session);
    // Works on the same store as the session and the fixture. That is how fail_writes reaches the
    // settings commands, and how a value put in by a test shows up in an answer.
    h.registry().manage(std::make_shared<Settings>(commons::logger::LoggerConfig{}, store, std::nullopt));
  }
};

TEST_F(CommandTable, SettingsCommandsAnswerTheirJsonResults) {
  // Puts one hub into the store for the list, update and delete rows below, which would all fail
  // without it; hence the ASSERT. It is saved with two tokens, and the expected list shows that
  // neither is part of the answer.
  ASSERT_TRUE(Settings::persist_auth_session(
                  *store, EnvInfo{EnvInfoId{ModuleId("hub-7"), "bob"}, "Office", "10.1.1.7", "tok-a", "tok-r"})
                  .ok());
  struct Step {
    const char* command;
    const char* args;
    Answer expected;
  };
  const Step steps[] = {
      {"is_prod", "{}", ok("true")},
      {"settings_get_mode", "{}", ok(R"("Light")")},
      {"settings_update_mode", R"({"mode":"Dark"})", ok("null")},
      {"settings_get_mode", "{}", ok(R"("Dark")")},
      {"settings_get_logger_verbose", "{}", ok("false")},
      {"settings_update_logger_verbose", R"({"verbose":true})", ok("null")},
      {"settings_get_logger_verbose", "{}", ok("true")},
      {"settings_update_logger_verbose", R"({"verbose":false})", ok("null")},
      {"settings_get_hhubs", "{}", ok(R"([{"address":"10.1.1.7","alias":"Office","user":"bob","id":"hub-7"}])")},
      {"settings_update_hhub", R"({"hhub":{"address":"","alias":"Plant room","user":"bob","id":"hub-7"}})", ok("null")},
      {"settings_get_hhubs", "{}", ok(R"([{"address":"10.1.1.7","alias":"Plant room","user":"bob","id":"hub-7"}])")},
      {"settings_delete_hhub", R"({"hhub":{"address":"","alias":"","user":"bob","id":"hub-7"}})", ok("null")},
      {"settings_get_hhubs", "{}", ok("[]")},
      {"settings_get_lang", "{}", ok("null")},
      {"settings_update_lang", R"({"lang":"pl"})", ok("null")},
      {"settings_get_lang", "{}", ok(R"("pl")")},
      {"settings_get_blocks_dir", "{}", ok("null")},
      {"settings_get_font_size", "{}", ok(R"("14px")")},
      {"settings_update_font_size", R"({"size":"16px"})", ok("null")},
      {"settings_get_font_size", "{}", ok(R"("16px")")},
      {"current_hhub_id", "{}", error(R"("not connected to HHUB")")},
      {"current_connection_info", "{}", error(R"("not connected to HHUB")")},
      {"get_servers", "{}", ok("[]")},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(h.invoke(s.command, s.args), s.expected) << s.command << " " << s.args;
  }
  // The path is put between quotation marks as it is, which matches only while it has no character
  // that JSON escapes, such as a backslash. The same holds for the directory in the payload below.
  EXPECT_EQ(h.invoke("settings_get_data_dir"), ok("\"" + data_dir.string() + "\""));

  const std::string dir = (tmp / "library").string();
  EXPECT_EQ(h.invoke("settings_update_blocks_dir", R"({"dir":")" + dir + R"("})"), ok("null"));
  EXPECT_EQ(h.invoke("settings_get_blocks_dir"), ok("\"" + dir + "\""));
  // The setting keeps the chosen directory itself, here ending in library, while the blocks are
  // kept one level below it. That folder has been created by the calls above, not by the test.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "library/blocks"));
}

// Goes through the failures from the outside in: first arguments that cannot be read, where the
// handler does not run, then a store that refuses writes, then import data that does not parse,
// and last a name that is not in the table.
TEST_F(CommandTable, SettingsCommandsFailInTheirRowsForm) {
  EXPECT_EQ(
      h.invoke("settings_update_mode", R"({"mode":"dark"})"),
      error(
          R"("invalid args `mode` for command `settings_update_mode`: unknown variant `dark`, expected one of `Light`, `Dark`, `System`")"));
  // Both address and alias are absent, and only the first of them is reported.
  EXPECT_EQ(h.invoke("settings_update_hhub", R"({"hhub":{"user":"bob","id":"hub-7"}})"),
            error(R"("invalid args `hhub` for command `settings_update_hhub`: missing field `address`")"));
  EXPECT_EQ(
      h.invoke("settings_update_logger_verbose", R"({"verbose":"yes"})"),
      error(
          R"("invalid args `verbose` for command `settings_update_logger_verbose`: invalid type: string \"yes\", expected a boolean")"));
  EXPECT_EQ(
      h.invoke_bytes("settings_update_lang"),
      error(
          R"("invalid args `lang` for command `settings_update_lang`: command settings_update_lang expected a value for key lang but the IPC call used a bytes payload")"));
  // These two read nothing from the payload, so its being bytes does not matter to them.
  EXPECT_EQ(h.invoke_bytes("is_prod"), ok("true"));
  EXPECT_EQ(h.invoke_bytes("settings_get_font_size"), ok(R"("14px")"));

  // From here on arguments are fine and writes fail, so the errors come from the command bodies.
  // The flag is cleared again before the broken import data below, so that the failure there can
  // only come from parsing.
  store->fail_writes = true;
  // A text error goes back as a JSON string, the command error as {kind, message}.
  EXPECT_EQ(h.invoke("settings_update_lang", R"({"lang":"de"})"), error(R"("disk I/O error")"));
  EXPECT_EQ(h.invoke("settings_update_logger_verbose", R"({"verbose":true})"),
            error(R"({"kind":"other","message":"logger error: disk I/O error"})"));
  // An empty array is readable import data, which leaves the store as the source of this error.
  EXPECT_EQ(h.invoke("settings_import_storage", R"({"data":"[]"})"), error(R"("disk I/O error")"));
  EXPECT_EQ(h.invoke("settings_clear_storage"), error(R"("disk I/O error")"));
  store->fail_writes = false;
  EXPECT_EQ(h.invoke("settings_import_storage", R"({"data":"["})"),
            error(R"("EOF while parsing a list at line 1 column 1")"));
  // Two imports and one clear have failed by now. A restart belongs to success only, so the count
  // must still be 0.
  EXPECT_EQ(app_handle->restarts, 0);
  // Differs from a real command only in its first letter.
  EXPECT_EQ(h.invoke("Settings_get_lang"), (Answer{Answer::Kind::NotFound, "Command Settings_get_lang not found"}));
}

// A successful import or clear ends in a restart of the application, so the caller gets no answer
// at all. The harness reports this as Unanswered with empty JSON, which is the expected outcome
// and not a failure.
TEST_F(CommandTable, ImportAndClearRestartWithoutAnswering) {
  put("settings.lang", "de");
  auto exported = h.invoke("settings_export_storage");
  ASSERT_EQ(exported.kind, Answer::Kind::Ok);
  // The export is a JSON string whose content is itself JSON, hence the escaped quotation marks
  // inside it. The import below takes the same inner text back under the key data.
  EXPECT_EQ(exported.json, R"("[{\"key\":\"settings.lang\",\"value\":\"de\"}]")");

  // Changes the value after the export, so that the import has something to overwrite. Without
  // this line the later check for "de" would pass even if the import wrote nothing.
  put("settings.lang", "pl");
  EXPECT_EQ(h.invoke("settings_import_storage", R"({"data":"[{\"key\":\"settings.lang\",\"value\":\"de\"}]"})"),
            (Answer{Answer::Kind::Unanswered, ""}));
  EXPECT_EQ(app_handle->restarts, 1);
  EXPECT_EQ(stored("settings.lang"), "de");

  EXPECT_EQ(h.invoke("settings_clear_storage"), (Answer{Answer::Kind::Unanswered, ""}));
  // The handle counts over the whole test: 1 after the import, 2 after the clear.
  EXPECT_EQ(app_handle->restarts, 2);
  // Looks at the stored keys and not at a setting, because a setting that falls back to a default
  // would not reveal an entry left behind.
  EXPECT_TRUE(sqlite->keys().empty());
}

TEST_F(CommandTable, ConnectionQueriesDescribeTheSessionsHub) {
  // With a hub id set and the session marked live, the two queries answer where the settings test
  // gets "not connected to HHUB". The entry is made from the session alone: address and alias stay
  // empty, and so does user until set_user() is called.
  session->set_hhub_id(ModuleId("hub-7"));
  session->mark_live(1);
  EXPECT_EQ(h.invoke("current_hhub_id"), ok(R"({"address":"","alias":"","user":"","id":"hub-7"})"));
  // No URL has been set yet, and localhost stands in for the host. The raw string needs the
  // delimiter j because its text contains a closing parenthesis followed by a quotation mark,
  // which would end a plain one early.
  EXPECT_EQ(h.invoke("current_connection_info"), ok(R"j("hub-7 (localhost)")j"));
  session->set_user(std::string("bob"));
  EXPECT_EQ(h.invoke("current_hhub_id"), ok(R"({"address":"","alias":"","user":"bob","id":"hub-7"})"));
  const std::pair<const char*, const char*> urls[] = {
      {"https://192.168.1.20", R"j("hub-7 (192.168.1.20)")j"},
      {"https://192.168.1.20:8443/v1", R"j("hub-7 (192.168.1.20)")j"},
      {"https://[fe80::1]:8443", R"j("hub-7 ([fe80::1])")j"},
      {"https://relay.halvane.invalid/hub", R"j("hub-7 (relay.halvane.invalid)")j"},
  };
  for (const auto& [url, expected] : urls) {
    // The URL is replaced on the session in use, so the description has to be worked out anew at
    // each call.
    session->set_url(url);
    EXPECT_EQ(h.invoke("current_connection_info"), ok(expected)) << url;
  }
}

TEST_F(CommandTable, DiscoveredHubsAreListedInDiscoveryOrder) {
  // Takes the repository that the command reads from and fills it by hand, so no network search is
  // involved.
  auto repo = h.registry().get<hlvn::mdns::MdnsRepository>();
  repo->add({"hub-1.local", 443, hlvn::mdns::model::Ipv4Address(std::string("192.168.1.20")), {"did=0A1B", "v=1"}});
  // An entry with hardly any data is still listed: the host stays empty, the port 0, and the
  // default address is written as 0.0.0.0. A list sorted by host would put this entry first, so
  // its second place shows that the order of adding is kept.
  repo->add({"", 0, {}, {"did=77"}});
  EXPECT_EQ(h.invoke("get_servers"),
            ok(R"([{"host":"hub-1.local","port":443,"address":"192.168.1.20","txt":["did=0A1B","v=1"]},)"
               R"({"host":"","port":0,"address":"0.0.0.0","txt":["did=77"]}])"));
}

using SetupStep = halvane::testing::SettingsFixture;

TEST_F(SetupStep, RegistersTheServicesOnceInOrderAndTheTableFindsThem) {
  auto app_handle = std::make_shared<FakeAppHandle>();
  Harness h(hlvn::dispatch::commands::table(), app_handle);
  auto config =
      std::make_shared<commons::RwLock<commons::config::Config>>(commons::config::Config::create(std::nullopt).value());
  // ASSERT and not EXPECT, because the lines below dereference services that exist only if setup
  // succeeded.
  ASSERT_TRUE(
      hlvn::setup::setup_app(h.registry(), app_handle,
                             hlvn::setup::SetupInputs{Settings(commons::logger::LoggerConfig{}, store, std::nullopt),
                                                      store, nullptr, config},
                             h.executor())
          .ok());
  // Comparing the complete list fixes the order and also rules out a missing, doubled or
  // additional service. Whoever changes the registrations in setup_app() has to change this list
  // at the same place. The names come from typeid because their spelling depends on the compiler.
  EXPECT_EQ(
      h.registry().registration_order(),
      (std::vector<std::string>{
          typeid(hlvn::mdns::MdnsRepository).name(), typeid(hlvn::session::Session).name(),
          typeid(commons::modules::firmware::FirmwareRepository).name(),
          typeid(commons::cloud::client::FirmwareServer).name(), typeid(Settings).name(),
          typeid(hlvn::events::descriptor::EventsDictService).name(),
          typeid(commons::logic::service::state::LogicBlockStateService).name(),
          typeid(commons::logic::service::deployment::LogicDeploymentService).name(),
          typeid(hlvn::beditor::interface::BlocksEditor).name(),
          typeid(hlvn::logic::interface::execution::ExecutionService).name(), typeid(hlvn::setup::LogicTasks).name(),
          typeid(commons::logic_config::schedules::ScheduleService).name(),
          typeid(commons::logic_config::modes::OperationModeService).name(),
          typeid(commons::modules::timezones::TimezoneService).name(),
          typeid(hlvn::modules::interface::HubLists).name(), typeid(commons::cloud::Relay).name()}));
  // Empty at this point, so the descriptor found further down can only have come in through the
  // block editor.
  EXPECT_EQ(h.invoke("logic_list_block_descriptors"), ok("[]"));
  // The logic services and the block editor share the one descriptor repository: what enters
  // the block editor's is listed by the logic state service.
  ASSERT_TRUE(h.registry()
                  .get<hlvn::beditor::interface::BlocksEditor>()
                  ->descriptors->write()
                  ->add(halvane::testing::make_descriptor("shared", {}, {}), "x = 1\n")
                  .ok());
  const auto listed = h.invoke("logic_list_block_descriptors");
  // Searches for the id alone, so that other fields of the descriptor can change without touching
  // this test.
  EXPECT_NE(listed.json.find(R"("id":{"provider":"acme","name":"shared","version":1})"), std::string::npos) << listed;
  h.registry().get<hlvn::beditor::interface::BlocksEditor>()->descriptors->write()->clear();
  EXPECT_EQ(h.invoke("compile_code", R"({"code":"x = 1\n"})"), ok("0"));
  EXPECT_EQ(
      h.invoke("check_block_descriptor"),
      error(
          R"("invalid args `descriptor` for command `check_block_descriptor`: command check_block_descriptor missing required key descriptor")"));
  // The payload also lacks the descriptor and code that the save test further down sends, yet the
  // answer names version. Reading stops at -1, so the handler is not entered and no block is
  // written.
  EXPECT_EQ(h.invoke("save_block", R"({"provider":"acme","version":-1})"),
            error(R"("invalid args `version` for command `save_block`: invalid value: integer `-1`, expected u32")"));
  EXPECT_EQ(h.invoke("settings_get_data_dir"), ok("\"" + data_dir.string() + "\""));
  EXPECT_EQ(h.invoke("get_servers"), ok("[]"));
  EXPECT_EQ(h.invoke("settings_get_font_size"), ok(R"("14px")"));
  // The service is registered although no hub is connected. The error record therefore speaks of
  // the session and not of a service that is not managed.
  EXPECT_EQ(h.invoke("logic_config_get_modes"), error(R"({"kind":"other","message":"session not initialized"})"));
}

TEST_F(SetupStep, FillsTheBlockLibraryRemoteFirstThenLocalOverIt) {
  namespace fs = std::filesystem;
  const fs::path fixtures = base::tests::source_dir() / "testing/fixtures/blocks";
  auto config =
      std::make_shared<commons::RwLock<commons::config::Config>>(commons::config::Config::create(std::nullopt).value());
  // Setup looks for the remote library below the resources directory of this configuration, so the
  // fixtures have to be copied there before setup_app() runs.
  const fs::path remote = config->read()->resources_dir() / "blocks";
  fs::create_directories(remote);
  fs::copy(fixtures, remote, fs::copy_options::recursive);
  // The local library holds one block of the same identity as a remote one.
  const fs::path local = tmp / "my-blocks";
  fs::create_directories(local / "blocks/acme/3");
  fs::copy(fixtures / "acme/3/thermostat", local / "blocks/acme/3/thermostat", fs::copy_options::recursive);
  // Must be stored before setup_app(), which finds the local library through it. The value is the
  // parent directory and not its blocks folder.
  put("settings.dir.blocks", local.string());

  auto app_handle = std::make_shared<FakeAppHandle>();
  Harness h(hlvn::dispatch::commands::table(), app_handle);
  ASSERT_TRUE(
      hlvn::setup::setup_app(h.registry(), app_handle,
                             hlvn::setup::SetupInputs{Settings(commons::logger::LoggerConfig{}, store, std::nullopt),
                                                      store, nullptr, config},
                             h.executor())
          .ok());
  auto listed = h.invoke("logic_list_block_descriptors");
  ASSERT_EQ(listed.kind, Answer::Kind::Ok) << listed;
  auto list = commons::json::parse_value(listed.json).value();
  // Holds provider:name and the local flag of each block, in the order of the answer.
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& item : list) {
    seen.emplace_back(item["descriptor"]["id"]["provider"].get<std::string>() + ":" +
                          item["descriptor"]["id"]["name"].get<std::string>(),
                      item["local"].get<bool>());
  }
  // Three entries and not four: acme:thermostat lies in both libraries, and the local copy has
  // taken the place of the remote one, which its flag shows. The other two exist only in the
  // remote library.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"acme:relay_output", false}, {"acme:thermostat", true}, {"halvane:sensor_input", false}}));
}

// A block saved through the table lands in the local library and is found again, under the same
// identity and as a local block, by the next start's setup.
TEST_F(SetupStep, ASavedBlockIsFoundAgainAfterARestart) {
  namespace fs = std::filesystem;
  namespace json = commons::json;
  namespace block = commons::descriptors::block;
  const fs::path local = tmp / "my-blocks";
  put("settings.dir.blocks", local.string());
  auto config =
      std::make_shared<commons::RwLock<commons::config::Config>>(commons::config::Config::create(std::nullopt).value());
  auto app_handle = std::make_shared<FakeAppHandle>();
  // Plays one start of the application. Each call makes a new harness with an empty registry over
  // the same store, configuration and directories, so a block known after the second start must
  // have been read from there.
  auto start = [&] {
    auto h = std::make_unique<Harness>(hlvn::dispatch::commands::table(), app_handle);
    // EXPECT is needed here, because a gtest ASSERT returns without a value and this lambda has to
    // return the harness.
    EXPECT_TRUE(
        hlvn::setup::setup_app(h->registry(), app_handle,
                               hlvn::setup::SetupInputs{Settings(commons::logger::LoggerConfig{}, store, std::nullopt),
                                                        store, nullptr, config},
                               h->executor())
            .ok());
    return h;
  };
  // Gives the id of each local block as JSON text, so that provider, name and version are compared
  // together. Blocks from the remote library are left out.
  auto local_ids = [](Harness& h) {
    auto listed = h.invoke("logic_list_block_descriptors");
    EXPECT_EQ(listed.kind, Answer::Kind::Ok) << listed;
    std::vector<std::string> ids;
    const json::Value list = json::parse_value(listed.json).value();
    for (const auto& item : list) {
      if (item["local"].get<bool>()) ids.push_back(json::write_value(item["descriptor"]["id"]));
    }
    return ids;
  };

  // The input's id "on" appears again in the locale entry and in the function name on_input in the
  // code, so change these together.
  block::LogicBlockDescriptor d;
  d.name = "My Block";
  d.group = block::LogicBlockType::Output;
  d.io_type = block::LogicBlockIOType::Register;
  d.io_register_filters = {{3, {1, 3, 5}}};
  block::LogicBlockDescriptorIO on;
  on.abbrev = "On";
  on.variable.id = "on";
  on.variable.kind = block::LogicBlockDescriptorVariableType::Boolean;
  on.variable.default_ = "false";
  d.inputs = {on};
  d.locales["en"] = {"Mine", {{"on", "On", "Switch"}}, {}, {}, {}};
  // Built as a value and written out at each call, because the code contains line breaks and the
  // descriptor quotation marks, which the writer has to escape.
  json::Value args = json::Value::object();
  args["provider"] = "acme";
  args["version"] = 4;
  // Written to text and parsed again, so that the descriptor sits in the payload as a nested
  // object and not as a string.
  args["descriptor"] = json::parse_value(json::to_json(d)).value();
  args["code"] = "extern fn on_input() {\n  register::set(input::value())\n}\n";

  // Declared outside the block, since it has to outlive the first harness.
  std::vector<std::string> saved;
  {
    // The harness is destroyed at the end of this block, so the first run is over before the
    // second one starts.
    auto first = start();
    EXPECT_EQ(first->invoke("save_block", json::write_value(args)), ok("null"));
    saved = local_ids(*first);
    // Without this check the final comparison would also pass with two empty lists, that is, if
    // the block had never been saved.
    ASSERT_EQ(saved.size(), 1u);
    // A hostile provider writes nothing and answers the error record.
    args["provider"] = "..";
    // The provider becomes a directory name, as acme does in blocks/acme/4, so ".." would lead
    // from the blocks folder to its parent.
    const auto refused = first->invoke("save_block", json::write_value(args));
    EXPECT_EQ(refused.kind, Answer::Kind::Error) << refused;
    // Only the kind is compared, which leaves the wording of the message free.
    EXPECT_NE(refused.json.find("\"kind\":\"other\""), std::string::npos) << refused;
  }
  EXPECT_TRUE(fs::is_directory(local / "blocks/acme/4"));
  auto second = start();
  // Equal lists mean that the saved block came back with the same id, and that the refused save
  // left no second local block behind.
  EXPECT_EQ(local_ids(*second), saved);
}

// A row describes each named argument and its result by the types it names: an optional argument
// by its value's form, a reader of its own by the form it takes, the result by what the body
// gives on success (nothing: null; a restart: never).
TEST(CommandTableRows, RowsDescribeTheirArgumentsAndResults) {
  namespace dispatch = hlvn::dispatch;
  namespace json = commons::json;
  using Kind = json::Shape::Kind;
  using hlvn::settings::HubServerInfo;
  // The handler is not called here; the row is described from its types alone, which is why the
  // parameters have no names.
  const auto list = dispatch::sync(
      "list",
      [](std::optional<HubServerInfo>, std::int64_t) {
        return commons::Result<std::vector<HubServerInfo>>(std::vector<HubServerInfo>{});
      },
      dispatch::arg<std::optional<HubServerInfo>>("hhub"), dispatch::integer_text("value"));
  ASSERT_EQ(list.params.size(), 2u);
  EXPECT_EQ(list.params[0].kind, dispatch::ParamKind::OptionalArg);
  // For an optional argument the shape is that of the record itself. That the value may be absent
  // is told by the parameter's kind, checked above.
  const json::Shape hhub = list.params[0].shape();
  ASSERT_EQ(hhub.kind, Kind::Record);
  EXPECT_EQ(hhub.record->name, "HubServerInfo");
  // The handler receives an int64, but the payload carries it as a string, and the shape describes
  // the payload.
  EXPECT_EQ(list.params[1].shape().kind, Kind::Text);
  const json::Shape result = list.result();
  ASSERT_EQ(result.kind, Kind::List);
  EXPECT_EQ(result.items.at(0).record->name, "HubServerInfo");

  const auto task = dispatch::task(
      "task",
      [](hlvn::settings::Settings&) -> boost::asio::awaitable<commons::Result<void, commons::hhub::problem::Error>> {
        co_return commons::Result<void, commons::hhub::problem::Error>{};
      },
      dispatch::service<Settings>("state"));
  // A service does not come from the payload, so it has no shape function. Code that walks the
  // parameters has to check for null before calling it.
  EXPECT_EQ(task.params[0].shape, nullptr);
  // Both the awaitable and the Result around it are looked through, which leaves void and thus
  // Null.
  EXPECT_EQ(task.result().kind, Kind::Null);
  const auto restart =
      dispatch::sync("restart", [] { return commons::Result<dispatch::NoAnswer>{dispatch::NoAnswer{}}; });
  EXPECT_EQ(restart.result().kind, Kind::Never);
}

// Every event the window hears is declared once with a payload form.
TEST(CommandTableRows, EveryEventIsDeclaredOnceWithItsPayload) {
  namespace json = commons::json;
  std::set<std::string_view> names;
  for (const auto& e : hlvn::dispatch::commands::events()) {
    // insert() gives false in second when the name is already in the set, so a repeated event is
    // reported by its name.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_NE(e.payload().kind, json::Shape::Kind::Unknown) << e.name;
  }
  // A set compares without regard to order, but an event added or removed has to be changed here
  // too.
  EXPECT_EQ(names, (std::set<std::string_view>{"mdns", "device", "disconnected", "incident", "progress", "logic_state",
                                               "logic_register"}));
}

TEST(CommandTableRows, EveryNameIsDistinct) {
  // The set below holds views of the names and not copies, so the table is kept in a local that
  // lives longer than the set.
  auto rows = hlvn::dispatch::commands::table();
  std::set<std::string_view> names;
  for (const auto& r : rows) EXPECT_TRUE(names.insert(r.name).second) << r.name;
  // Has to be adjusted whenever a command is added or removed, which makes such a change a
  // deliberate one.
  EXPECT_EQ(rows.size(), 96u);
}

}  // namespace
