#include "desktop/setup.hpp"

#include <cstdlib>
#include <filesystem>

#include "commons/clock.hpp"
#include "commons/cloud/client.hpp"
#include "commons/hlvm/ext/http.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "commons/logic/scheduled.hpp"
#include "commons/logic/service/deployment.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/modules/timezones_service.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/logic/block_events_emitter.hpp"
#include "desktop/logic_config/hub_lists.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::setup {

commons::Status setup_app(registry::Registry& registry, std::shared_ptr<app_handle::AppHandle> app, SetupInputs inputs,
                          commons::runtime::Executor executor) {
  namespace logic = commons::logic;
  using logic::repo::blocks::LogicBlockRepository;
  using logic::repo::descriptors::DescriptorRepository;
  using logic::repo::links::LogicBlockLinkRepository;
  using logic::repo::rooms::LogicRoomRepository;

  // 1. The local blocks directory, for the local block library.
  const auto blocks_dir = inputs.settings.get_blocks_dir();

  // 2. Discovery: the discovered-hub list, and its listener, which asks the network once.
  auto discovered = std::make_shared<mdns::MdnsRepository>(app);
  discovered->start_listener(executor, std::move(inputs.discovery));
  registry.manage(discovered);

  // 3. The session, with the data directory read under the configuration's read lock.
  std::shared_ptr<session::Session> session;
  {
    auto config = inputs.config->read();
    session = std::make_shared<session::Session>(inputs.storage, std::move(inputs.http_client), config->data_dir());
  }
  session->start_token_listener(executor);
  registry.manage(session);

  // 4. The firmware repository, empty, and where the firmware server is.
  registry.manage(std::make_shared<commons::modules::firmware::FirmwareRepository>());
  registry.manage(std::make_shared<commons::cloud::client::FirmwareServer>(
      commons::cloud::client::FirmwareServer{std::move(inputs.firmware_url), std::move(inputs.trust)}));

  // 5. The settings.
  auto settings = std::make_shared<settings::Settings>(std::move(inputs.settings));
  registry.manage(settings);

  // 6. The events channel, the events dictionaries and the incident feed; the service is
  // registered also when the dictionaries could not be read (every send then fails).
  {
    auto [events_tx, events_rx] = events::descriptor::events_channel();
    // The feed speaks the language chosen in the studio, else the environment's.
    auto language = [settings = std::weak_ptr<settings::Settings>(settings)]() -> std::string {
      auto s = settings.lock();
      auto chosen = s ? s->get_lang() : std::nullopt;
      if (chosen && !chosen->empty()) return chosen->substr(0, chosen->find_first_of("-_"));
      return events::incident::feed_language([](const char* name) { return std::getenv(name); });
    };
    auto events = std::make_shared<events::descriptor::EventsDictService>(app, std::move(events_tx), inputs.config,
                                                                          std::move(language));
    if (auto loaded = events::descriptor::init(*events, std::move(events_rx), executor); !loaded)
      commons::logger::error("hlvn_app", "events read error: {}", loaded.error());
    registry.manage(std::move(events));
  }

  // 7. One instance each of the logic repositories, shared by every logic service below.
  auto rooms = std::make_shared<commons::RwLock<LogicRoomRepository>>(inputs.storage);
  auto links = std::make_shared<commons::RwLock<LogicBlockLinkRepository>>(inputs.storage);
  auto blocks = std::make_shared<commons::RwLock<LogicBlockRepository>>(inputs.storage);
  auto descriptors = std::make_shared<commons::RwLock<DescriptorRepository>>(inputs.config);

  // 8-9. The remote block library, then the local one over it, under one hold of the write lock.
  logic::repo::descriptors::load_libraries(*descriptors, blocks_dir);

  // 10. The logic state service; a reload of the descriptors loads the local blocks directory
  // the settings name at that moment.
  auto state_service = std::make_shared<logic::service::state::LogicBlockStateService>(
      inputs.config, inputs.storage, rooms, links, blocks, descriptors,
      [settings = std::weak_ptr<settings::Settings>(settings)]() -> std::optional<std::string> {
        auto s = settings.lock();
        return s ? s->get_blocks_dir() : std::nullopt;
      });
  registry.manage(state_service);

  // 11. The deployment service, over the same repositories.
  registry.manage(
      std::make_shared<logic::service::deployment::LogicDeploymentService>(rooms, links, blocks, descriptors));

  // 12. The block editor.
  registry.manage(std::make_shared<beditor::interface::BlocksEditor>(descriptors));

  // 13. The block event listener, whose two emitters hold their own copies of the application
  // handle.
  auto listener = hlvn::logic::block_events_emitter::BlockEventsEmitter::for_app(app);

  // 14. The callback and scheduled-block channels.
  auto [callback_scheduler, callback_commands] = logic::callback::callback_channel();
  auto [scheduled_executor, scheduled_commands] = logic::scheduled::scheduled_channel();

  // 15. The schedule, operation-mode and time-zone caches, empty.
  auto schedules = std::make_shared<commons::logic_config::schedules::ScheduleService>();
  auto modes = std::make_shared<commons::logic_config::modes::OperationModeService>();
  auto timezones = std::make_shared<commons::modules::timezones::TimezoneService>();

  // 16. The execution service, over the same repositories as the state service, with the
  // schedules and mode flags its block runs read.
  using logic::service::execution::LogicBlockExecutionService;
  auto execution = std::make_shared<commons::RwLock<LogicBlockExecutionService>>(
      state_service, std::move(listener), std::move(callback_scheduler), std::move(scheduled_executor), schedules,
      modes, commons::clock::system());

  // The requests of the block scripts' http::call run on the runtime; https servers are checked
  // against the system's trust store.
  execution->write()->set_script_http(
      commons::hlvm::ext::http::ScriptHttp::create(executor, {}, {}, commons::clock::system()));

  // 17. A mode's flag set runs that mode's blocks through the execution service.
  modes->set_execution_service(
      std::make_shared<commons::logic_config::modes::ExecutionModeBlocks<LogicBlockExecutionService>>(execution));

  // 18. Its callback scheduler and scheduled-block tasks, which live as long as the registry.
  auto tasks = std::make_shared<LogicTasks>();
  tasks->callbacks =
      logic::callback::spawn_callback_scheduler(execution, std::move(callback_commands), commons::clock::system());
  tasks->scheduled =
      logic::scheduled::spawn_scheduled_block_task(execution, std::chrono::seconds(1), std::move(scheduled_commands));

  // 19. The execution, schedule, operation-mode and time-zone services are registered, and the
  // connect routine's view of the three caches, in the order a connect fills them.
  registry.manage(execution);
  registry.manage(std::move(tasks));
  registry.manage(schedules);
  registry.manage(modes);
  registry.manage(timezones);
  registry.manage(
      std::make_shared<modules::interface::HubLists>(logic_config::hub_lists::hub_lists(schedules, modes, timezones)));

  // The cloud relay's addresses, for the cloud connect.
  registry.manage(std::make_shared<commons::cloud::Relay>(commons::cloud::Relay::for_host(inputs.relay_host)));
  return {};
}

}  // namespace hlvn::setup
