/*
 * Loads the events dictionaries and runs the coroutine that turns hub events into kept incidents.
 * That coroutine alone owns the kept list, the set of known occurrences and the dictionaries, so
 * none of them needs a lock; other code reaches them by sending a message. List and set have to
 * change together, or a later Batch would drop or repeat events.
 */
#include "desktop/events/descriptor.hpp"

#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>

#include "commons/descriptors/events.hpp"
#include "commons/descriptors/library_files.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::events::descriptor {

namespace log = commons::logger;
namespace files = commons::descriptors::library_files;
using commons::err;

namespace {

constexpr std::string_view kTarget = "hlvn::events::descriptor";

// What makes two events one occurrence (the stored and the pushed copy of an event are equal in
// these), as one text: the module id last, so that no id can run into a number.
std::string occurrence_text(const Event& e) {
  // Time 100, severity 1, group 2, code 3, counter 4 and module "m" give "100 1 2 3 4 m". The
  // spaces keep group 1 with code 23 apart from group 12 with code 3.
  return fmt::format("{} {} {} {} {} {}", e.t, static_cast<int>(e.k.s), e.k.g, e.k.c, e.c, e.m.str());
}

}  // namespace

std::pair<EventsSender, EventsReceiver> events_channel() {
  return commons::runtime::unbounded_channel<EventsMessage>();
}

commons::Status load_events_dictionaries(const commons::config::SharedConfig& config, Dictionaries& dictionaries) {
  std::filesystem::path root;
  std::filesystem::path dir;
  {
    // Both paths are taken into locals so that what read() returned is dropped before the
    // directory and its files are read.
    auto c = config->read();
    root = c->resources_dir();
    dir = c->events_dir();
  }
  const files::Library library(root, kTarget);
  bool link = false;
  // A directory that is missing without being a link passes this test and is left to list_sorted
  // to report.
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
    // The key is copied out first, because the next line moves the dictionary that holds it.
    std::string lang = dictionary->lang;
    dictionaries.insert_or_assign(std::move(lang), std::move(dictionary).value());
  }
  return {};
}

commons::Status init(const EventsDictService& service, EventsReceiver receiver, commons::runtime::Executor executor) {
  Dictionaries dictionaries;
  // Without dictionaries (no block library yet) hub events still become incidents.
  auto loaded = load_events_dictionaries(service.config(), dictionaries);
  LanguageSource language = service.language();
  // Calling an empty std::function throws std::bad_function_call, so the feed must be given a
  // source that can be called.
  if (!language) language = [] { return incident::feed_language([](const char* name) { return std::getenv(name); }); };
  commons::runtime::spawn(
      executor, events_push_task(service.app(), std::move(receiver), std::move(dictionaries), std::move(language)));
  return loaded;
}

// The parameters are taken by value: the coroutine frame then owns them after init has returned.
boost::asio::awaitable<void> events_push_task(std::shared_ptr<app_handle::AppHandle> app, EventsReceiver receiver,
                                              Dictionaries dictionaries, LanguageSource language_source) {
  incident::KeptIncidents kept;
  // The occurrences of the kept incidents, kept beside them for the batches.
  std::unordered_set<std::string> known;
  std::string language = language_source();
  while (auto message = co_await receiver.recv()) {
    if (auto* event = std::get_if<Event>(&message->message)) {
      std::string incident = commons::json::to_json(incident::build_incident(*event, dictionaries, language));
      known.insert(occurrence_text(*event));
      // add copies the text, so it has to run before emit takes the string by move. A live event
      // is kept even when its occurrence is known already; only a Batch is checked against the
      // set.
      kept.add(event->t, incident);
      // The window's emission is posted and cannot fail here.
      app->emit(std::string(kIncidentEvent.name), std::move(incident));
    } else if (std::holds_alternative<Clear>(message->message)) {
      kept.clear();
      known.clear();
      // The language changes only together with an emptied list, so one kept list never mixes
      // incidents built for two language settings.
      language = language_source();
    } else {
      auto& batch = std::get<Batch>(message->message);
      for (const auto& event : batch.events) {
        // insert reports false for an occurrence known from a live event, an earlier Batch or
        // earlier in this one; it is skipped before an incident is built for it.
        if (!known.insert(occurrence_text(event)).second) continue;
        kept.add(event.t, commons::json::to_json(incident::build_incident(event, dictionaries, language)));
      }
      if (!batch.reply.send(kept.json())) log::error(kTarget, "failed to push events to the frontend");
    }
  }
}

}  // namespace hlvn::events::descriptor
