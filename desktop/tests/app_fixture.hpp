#pragma once
// The services as the set-up step registers them, over the SettingsFixture's store and a default
// configuration, the command table over them (events go to a FakeAppHandle); the logic of a hub
// opened as connecting opens it, the one descriptor repository and the logic editing command.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "commons/config/config.hpp"
#include "commons/logger/logger.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/module_id.hpp"
#include "commons/rwlock.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/settings.hpp"
#include "desktop/setup.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"

namespace halvane::testing {

struct SetUpApp : SettingsFixture {
  std::shared_ptr<FakeAppHandle> app_handle = std::make_shared<FakeAppHandle>();
  Harness h{hlvn::dispatch::commands::table(), app_handle};

  // `client`: the shared hub client the session gets (none: no hub is reached); `adjust` may
  // change the other inputs (the firmware server, the trust material) before set-up runs.
  explicit SetUpApp(std::shared_ptr<const commons::tls::HttpsClient> client = nullptr,
                    const std::function<void(hlvn::setup::SetupInputs&)>& adjust = {}) {
    auto config = std::make_shared<commons::RwLock<commons::config::Config>>(
        commons::config::Config::create(std::nullopt).value());
    hlvn::setup::SetupInputs inputs{hlvn::settings::Settings(commons::logger::LoggerConfig{}, store, std::nullopt),
                                    store, std::move(client), config};
    if (adjust) adjust(inputs);
    EXPECT_TRUE(hlvn::setup::setup_app(h.registry(), app_handle, std::move(inputs), h.executor()).ok());
  }

  // What connecting to a hub does for the logic: the session names it, the logic state service
  // loads its configuration.
  void open_hub_logic(const std::string& hub) {
    auto session = h.registry().get<hlvn::session::Session>();
    auto logic = h.registry().get<commons::logic::service::state::LogicBlockStateService>();
    ASSERT_TRUE(session && logic);
    session->set_hhub_id(commons::modules::ModuleId(hub));
    logic->init_repositories(hub);
  }
  // The one descriptor repository, through the block editor's handle of it.
  const hlvn::beditor::interface::SharedDescriptors& descriptors() {
    return h.registry().get<hlvn::beditor::interface::BlocksEditor>()->descriptors;
  }
  // `logic_execute_command` with {"command":{"cmd":cmd,"data":data}}; `data` is JSON text.
  Answer edit(std::string_view cmd, std::string_view data) {
    return h.invoke("logic_execute_command",
                    R"({"command":{"cmd":")" + std::string(cmd) + R"(","data":)" + std::string(data) + "}}");
  }
};

}  // namespace halvane::testing
