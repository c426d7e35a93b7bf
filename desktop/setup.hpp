#pragma once
// The set-up step: builds the shared services that the commands use, starts their background
// tasks, and registers them, once, in a fixed order.

#include <memory>
#include <optional>
#include <string>

#include "commons/config/config.hpp"
#include "commons/config/installation.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/scheduled.hpp"
#include "commons/result.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/trust.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/registry.hpp"
#include "desktop/settings/settings.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace hlvn::setup {

// What start-up hands to the set-up step.
struct SetupInputs {
  settings::Settings settings;
  std::shared_ptr<commons::storage::Storage> storage;
  std::shared_ptr<const commons::tls::HttpsClient> http_client;
  commons::config::SharedConfig config;
  // Where discovery looks for hubs; by default on no interface at all (the process entry gives it
  // the machine's interfaces).
  mdns::listener::ListenerOptions discovery = {};
  // The cloud relay's host name (the installation configuration's).
  std::string relay_host = std::string(commons::config::kDefaultRelayHost);
  // The firmware server (the installation configuration's) and the trust material the firmware
  // client presents; without it the firmware server cannot be reached.
  std::string firmware_url = std::string(commons::config::kDefaultFirmwareUrl);
  std::optional<commons::tls::TrustMaterial> trust = std::nullopt;
};

// The execution service's background tasks: the callback scheduler and the scheduled-block task.
// They end when this is dropped.
struct LogicTasks {
  std::unique_ptr<commons::logic::callback::CallbackSchedulerTask> callbacks;
  std::unique_ptr<commons::logic::scheduled::ScheduledBlockTask> scheduled;
};

// Registers, in this order: the discovered-hub repository (its discovery listener started on
// `executor`), the session (its token-persistence task started on `executor`), the firmware
// repository and the firmware server's address, the settings, the
// events dictionary service (its task started on `executor`), the logic state service (over the
// one instance each of the room, link, block and descriptor repositories, the descriptors filled
// from the remote and the local block library), the block editor, the execution service with
// its callback scheduler and scheduled-block tasks, the schedule, operation-mode and time-zone
// caches, the hub's cached lists over them and the cloud relay's addresses. A service of a type
// that is registered already is kept. Nothing that fails inside ends set-up: it always reports
// success.
commons::Status setup_app(registry::Registry& registry, std::shared_ptr<app_handle::AppHandle> app, SetupInputs inputs,
                          commons::runtime::Executor executor);

}  // namespace hlvn::setup
