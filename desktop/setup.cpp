#include "desktop/setup.hpp"

#include <filesystem>

#include "commons/logger/log.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::setup {

commons::Status setup_app(registry::Registry& registry, std::shared_ptr<app_handle::AppHandle> app,
                          SetupInputs inputs, commons::runtime::Executor executor) {
  // 1. The local blocks directory, for the local block library.
  [[maybe_unused]] const auto blocks_dir = inputs.settings.get_blocks_dir();

  // 2. Discovery: the discovered-hub list (its listener starts here once discovery exists).
  registry.manage(std::make_shared<mdns::MdnsRepository>(app));

  // 3. The session, with the data directory read under the configuration's read lock.
  std::shared_ptr<session::Session> session;
  {
    auto config = inputs.config->read();
    session = std::make_shared<session::Session>(inputs.storage, std::move(inputs.http_client), config->data_dir());
  }
  session->start_token_listener(executor);
  registry.manage(session);

  // 4. The firmware repository comes here.

  // 5. The settings.
  registry.manage(std::make_shared<settings::Settings>(std::move(inputs.settings)));

  // 6. The events dictionary service comes here, then (7-9) the logic repositories and the
  // block libraries, (10-12) the logic state service, the deployment service and the block
  // editor, (13-18) the block event listener, the callback and scheduled-block channels, the
  // schedule, operation-mode and time-zone caches and the execution service with its tasks,
  // and (19) their registration.
  return {};
}

}  // namespace hlvn::setup
