#include "desktop/events/descriptor.hpp"

#include <cstdlib>

#include "commons/descriptors/events.hpp"
#include "commons/descriptors/library_files.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::events::descriptor {

namespace log = commons::logger;
namespace files = commons::descriptors::library_files;
using commons::err;

namespace {

constexpr std::string_view kTarget = "hlvn::events::descriptor";

}  // namespace

std::pair<EventsSender, EventsReceiver> events_channel() {
  return commons::runtime::unbounded_channel<EventsMessage>();
}

commons::Status load_events_dictionaries(const commons::config::SharedConfig& config, Dictionaries& dictionaries) {
  std::filesystem::path root;
  std::filesystem::path dir;
  {
    auto c = config->read();
    root = c->resources_dir();
    dir = c->events_dir();
  }
  const files::Library library(root, kTarget);
  bool link = false;
  if (library.kind(dir, &link) == files::Kind::Missing && link)
    return err(std::string("the events directory leaves the block library"));
  auto entries = files::list_sorted(dir);
  if (!entries) return err(commons::config::error_text(entries.error()));
  for (const auto& entry : entries.value()) {
    if (library.kind(entry) != files::Kind::File) continue;
    auto text = files::read_text(entry);
    if (!text) continue;
    auto dictionary = commons::descriptors::events::parse(*text);
    if (!dictionary) {
      log::error(kTarget, "failed to load events descriptor: {}", dictionary.error());
      continue;
    }
    log::debug(kTarget, "events descriptor loaded: {}", commons::json::debug_text(dictionary.value()));
    std::string lang = dictionary->lang;
    dictionaries.insert_or_assign(std::move(lang), std::move(dictionary).value());
  }
  return {};
}

commons::Status init(const EventsDictService& service, EventsReceiver receiver, commons::runtime::Executor executor) {
  Dictionaries dictionaries;
  if (auto loaded = load_events_dictionaries(service.config(), dictionaries); !loaded) return loaded;
  std::string language = incident::feed_language([](const char* name) { return std::getenv(name); });
  commons::runtime::spawn(
      executor, events_push_task(service.app(), std::move(receiver), std::move(dictionaries), std::move(language)));
  return {};
}

boost::asio::awaitable<void> events_push_task(std::shared_ptr<app_handle::AppHandle> app, EventsReceiver receiver,
                                              Dictionaries dictionaries, std::string language) {
  std::vector<Incident> kept;
  while (auto message = co_await receiver.recv()) {
    if (auto* event = std::get_if<Event>(&message->message)) {
      Incident incident = incident::build_incident(*event, dictionaries, language);
      kept.push_back(incident);
      // The window's emission is posted and cannot fail here.
      app->emit(std::string(kIncidentEvent.name), commons::json::to_json(incident));
    } else if (std::holds_alternative<Clear>(message->message)) {
      kept.clear();
    } else {
      auto& batch = std::get<Batch>(message->message);
      if (kept.empty()) {
        kept.reserve(batch.events.size());
        for (const auto& event : batch.events) kept.push_back(incident::build_incident(event, dictionaries, language));
      }
      if (!batch.reply.send(kept)) log::error(kTarget, "failed to push events to the frontend");
    }
  }
}

}  // namespace hlvn::events::descriptor
