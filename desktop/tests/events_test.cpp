// The events dictionaries, the incident feed and the event list command: dictionaries loaded from
// the block library's events directory, hub events turned into incidents in the feed's language,
// the feed's kept list and its Batch answers, and `events_get_all` and the pushed incidents
// against the fake hub.
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/config/config.hpp"
#include "commons/descriptors/events.hpp"
#include "commons/logger/testing.hpp"
#include "commons/modules/model.hpp"
#include "commons/modules/module.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/events/incident.hpp"
#include "desktop/modules/state.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/fake_hub.hpp"
#include "testing/fake_hub_events.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = commons::json;
using namespace std::chrono_literals;
using Capture = commons::logger::testing::Capture;
using commons::logger::Level;
using halvane::testing::Answer;
using halvane::testing::FakeHub;
using halvane::testing::Reply;
using halvane::testing::ScopedEnv;
using halvane::testing::TempDir;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
using hlvn::events::descriptor::Batch;
using hlvn::events::descriptor::Clear;
using hlvn::events::descriptor::Dictionaries;
using hlvn::events::descriptor::EventsMessage;
using hlvn::events::descriptor::Incident;
using hlvn::events::incident::IncidentsJson;
using hlvn::modules::state::ModuleRepository;
using Event = commons::modules::events::Event;

const fs::path kFixtures = base::tests::source_dir() / "testing/fixtures/events";

// The process's time zone for a scope; the zone rules are read again on both ends.
struct LocalZone {
  // Members are destroyed in reverse order, so `reread`, declared before `env`, goes last: TZ
  // already has its old value back when tzset() runs. Swapped, tzset() would read the test's zone
  // again and leave it in force after the scope.
  struct Reread {
    ~Reread() { tzset(); }
  } reread;
  ScopedEnv env;
  // TZ is set in the initializer list, before the body runs, so tzset() reads the new zone.
  explicit LocalZone(std::string tz) : env("TZ", std::move(tz)) { tzset(); }
};

Event event(std::string_view text) { return json::from_text<Event>(text).value(); }

commons::descriptors::events::EventsDictionary fixture(const char* name) {
  return commons::descriptors::events::parse(halvane::testing::read_file(kFixtures / name)).value();
}

// A dictionary of one event (group 1, code 1) with that description.
std::string one_event(const std::string& lang, const std::string& desc) {
  // Both strings are spliced in as they are, so they must hold nothing that JSON needs escaped,
  // such as a quote or a backslash.
  return R"({"lang":")" + lang + R"(","groups":[{"group":1,"events":[{"code":1,"desc":")" + desc + R"("}]}]})";
}

// The module store with a labelled hub, an I/O module without a label, as the live connection
// fills it; emptied again at the end.
struct StoredModules {
  // The module store is shared by the whole process, so what is put in here is seen by
  // `build_incident` without being passed to it, and would be seen by later tests too if the
  // destructor did not empty it.
  StoredModules() {
    // The write guard is held until the constructor's block ends, so both modules go in under one
    // lock. Code that takes the same lock must not be called from inside the loop.
    auto map = hlvn::modules::state::module_repository().modules().write();
    // The first frame has a label in "n", so incidents of hub-1 name "Boiler room". The second has
    // no "n", so incidents of io-2 fall back to the id.
    for (
        const char* frame :
        {R"({"t":"h","v":{"i":"hub-1","n":"Boiler room","up":1,"ls":2,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})",
         R"({"t":"h","v":{"i":"io-2","up":1,"ls":2,"t":3,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})"}) {
      auto message = commons::modules::model::read_ws_message(frame).value();
      // `std::get` throws if a frame is read as another kind of message, so a frame added to the
      // list must be a module announcement.
      ModuleRepository::upsert(*map, commons::modules::model::Module::try_from_hub(
                                         std::get<commons::modules::model::MbedModule>(std::move(message.payload)))
                                         .value());
    }
  }
  ~StoredModules() { hlvn::modules::state::close_hub_connection(hlvn::modules::state::module_repository()); }
};

// ---- the dictionaries --------------------------------------------------------------------------

struct LoadedDictionaries {
  commons::Status status;
  Dictionaries dictionaries;
  std::string desc(const std::string& lang) const {
    auto it = dictionaries.find(lang);
    return it == dictionaries.end() ? "<none>" : it->second.groups.at(0).events.at(0).desc;
  }
};

// The English and Polish fixtures in the events directory of a fresh data directory, beside what
// `add` lays out (given the resources directory and a folder outside it).
LoadedDictionaries load_with(const std::function<void(const fs::path& resources, const fs::path& outside)>& add) {
  // Declared first and so destroyed last: the directory outlives the variable and the config that
  // point into it. The result holds its dictionaries by value and stays usable once the files are
  // gone.
  TempDir tmp;
  // Must be set before the config is created, since the resources directory below is found through
  // it.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "home").string());
  auto config =
      std::make_shared<commons::RwLock<commons::config::Config>>(commons::config::Config::create(std::nullopt).value());
  // The path is copied out and the read guard is released at the end of this statement, so no lock
  // is held here when the loader is handed the same config.
  const fs::path resources = config->read()->resources_dir();
  fs::create_directories(resources / "events");
  fs::copy_file(kFixtures / "en.json", resources / "events/en.json");
  fs::copy_file(kFixtures / "pl.json", resources / "events/pl.json");
  // A sibling of the data directory inside the same temporary one: links to it resolve to real
  // files, yet lead out of the library.
  fs::create_directories(tmp / "outside");
  // Runs after the fixtures are in place, so a case can add files beside them or remove them. An
  // empty function leaves just the two fixtures.
  if (add) add(resources, tmp / "outside");
  LoadedDictionaries out;
  out.status = hlvn::events::descriptor::load_events_dictionaries(config, out.dictionaries);
  return out;
}

TEST(EventsDictionaries, EachFileIsCheckedAndOneBadFileStopsNoOther) {
  using halvane::testing::write_file;
  // Each case runs in its own fresh directory. `en` and `pl` show which file won for that
  // language, and `error` is the start of the one line expected in the log.
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> add;
    std::string en, pl;  // the first description of each dictionary
    std::string error;   // the error line logged, "" for none
  };
  const std::string en = "Module lost its connection to the hub";
  const std::string pl = "Moduł utracił połączenie z hubem";
  const std::vector<Case> cases = {
      {"a language the schema refuses",
       [](const fs::path& r, const fs::path&) { fs::copy_file(kFixtures / "de.json", r / "events/de.json"); }, en, pl,
       "failed to load events descriptor:  at /lang: Failed to match against any enum values.\n"},
      {"a file that is not JSON",
       [](const fs::path& r, const fs::path&) { write_file(r / "events/README", "Events of the hub.\n"); }, en, pl,
       "failed to load events descriptor: expected value at line 1 column 1"},
      {"a link out of the library",
       [](const fs::path& r, const fs::path& outside) {
         // The file behind the link is a valid English dictionary, and "zz-en.json" sorts after
         // "en.json". Were the link followed, "Outside" would replace the fixture's text, so the
         // unchanged `en` shows that it was not.
         write_file(outside / "en.json", one_event("en", "Outside"));
         fs::create_symlink(outside / "en.json", r / "events/zz-en.json");
       },
       en, pl, "Link leaves the block library, skipped: "},
      {"a link that stays in the library",
       [](const fs::path& r, const fs::path&) {
         write_file(r / "shared/pl.json", one_event("pl", "Wewnątrz"));
         // A relative target is resolved from the link's own directory, so from events/ this leads
         // to shared/pl.json under the resources directory. It sorts after pl.json and therefore
         // replaces it.
         fs::create_symlink("../shared/pl.json", r / "events/zz-pl.json");
       },
       en, "Wewnątrz", ""},
      {"a language twice: the later file by name wins",
       [](const fs::path& r, const fs::path&) { write_file(r / "events/zz-en.json", one_event("en", "Later")); },
       "Later", pl, ""},
      {"subdirectories and files that are not UTF-8 are passed over",
       [](const fs::path& r, const fs::path&) {
         // The nested file is a valid dictionary that would change the English text if
         // subdirectories were walked.
         write_file(r / "events/nested/zz.json", one_event("en", "Nested"));
         // The byte 0xff cannot occur in UTF-8. Unlike the README above, this file must leave no
         // error line, which is what tells being passed over from being read and refused.
         write_file(r / "events/bytes.json", "{\"lang\":\"en\",\"x\":\"\xff\"}");
       },
       en, pl, ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so one case's error lines are not counted in the next.
    Capture log;
    const auto loaded = load_with(c.add);
    // The status stays ok in the cases with a bad file as well: trouble with one file is reported
    // in the log and not through the status.
    ASSERT_TRUE(loaded.status.ok()) << c.name;
    // Two languages in every case: a refused file adds none, and a repeated language replaces the
    // dictionary already there instead of adding another.
    EXPECT_EQ(loaded.dictionaries.size(), 2u) << c.name;
    EXPECT_EQ(loaded.desc("en"), c.en) << c.name;
    EXPECT_EQ(loaded.desc("pl"), c.pl) << c.name;
    std::vector<std::string> errors;
    // Filtered by target as well as level, so errors logged by other parts of the program do not
    // count.
    for (const auto& r : log.records())
      if (r.level == Level::Error && r.target == "hlvn::events::descriptor") errors.push_back(r.message);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(errors.empty()) << c.name << ": " << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.name;
      // Compared as a prefix because some messages go on with text that is not fixed here, such as
      // what follows "skipped: " for the link.
      EXPECT_TRUE(errors[0].starts_with(c.error)) << c.name << ": " << errors[0];
    }
  }
}

TEST(EventsDictionaries, EachLoadedDictionaryIsLoggedAndAMissingDirectoryFails) {
  Capture log;
  const auto loaded = load_with({});
  ASSERT_TRUE(loaded.status.ok());
  // The comparison stops after the first event of the first group. Its `data: None` means that the
  // description lists no data items, which is why incidents with code 1 have no "data" further
  // down.
  EXPECT_TRUE(
      log.contains("events descriptor loaded: EventsDictionary { lang: \"en\", groups: [EventGroupDescriptor "
                   "{ group: 1, events: [EventDescriptor { code: 1, desc: \"Module lost its connection to the "
                   "hub\", data: None }, "));
  EXPECT_TRUE(log.contains("events descriptor loaded: EventsDictionary { lang: \"pl\", "));

  // The directory is removed after the fixtures were copied into it. A missing directory fails the
  // load as a whole, where a bad file would only be logged.
  const auto missing = load_with([](const fs::path& r, const fs::path&) { fs::remove_all(r / "events"); });
  ASSERT_FALSE(missing.status.ok());
  EXPECT_EQ(missing.status.error(), "No such file or directory (os error 2)");
}

// ---- incidents ---------------------------------------------------------------------------------

TEST(Incidents, DatesAreLocalRfc3339WithTheOffsetInForceThen) {
  struct Case {
    const char* zone;
    std::uint64_t time;
    const char* date;
  };
  // 1700000000 is 22:13:20 UTC, so Warsaw in winter (+01:00) shows 23:13:20, while the July time
  // gets +02:00. Kolkata and St John's have half-hour offsets, and 22:13:20 plus 5:30 also moves
  // the date on to the 15th. In "EST5" the POSIX sign is reversed: 5 means five hours west,
  // written -05:00. An offset of zero is written as Z, and the largest 64-bit time is held at a
  // four-digit year instead of wrapping.
  const std::vector<Case> cases = {
      {"UTC", 0, "1970-01-01T00:00:00Z"},
      {"EST5", 0, "1969-12-31T19:00:00-05:00"},
      {"Europe/Warsaw", 1700000000, "2023-11-14T23:13:20+01:00"},
      {"Europe/Warsaw", 1690000000, "2023-07-22T06:26:40+02:00"},
      {"Asia/Kolkata", 1700000000, "2023-11-15T03:43:20+05:30"},
      {"America/St_Johns", 1700000000, "2023-11-14T18:43:20-03:30"},
      {"UTC", 18446744073709551615u, "9999-12-30T23:59:59Z"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each zone is undone before the next is set.
    LocalZone zone(c.zone);
    EXPECT_EQ(hlvn::events::incident::local_date(c.time), c.date) << c.zone << " " << c.time;
  }
}

// The list the feed writes for the event list command is the record layer's list of incidents,
// escapes included.
TEST(Incidents, TheKeptListIsWrittenNewestFirstAsOneJsonArray) {
  using hlvn::events::incident::IncidentData;
  // Every quote takes two characters when written, so these 300 become 600 and the text grows well
  // beyond its original length.
  const std::string escaped(300, '"');
  // Covers the edges of the format: absent data next to an empty list, control characters, the
  // largest 32-bit counter and the lowest 64-bit value. That value is written as a subtraction
  // because 9223372036854775808 does not fit a signed literal. The dates play no part in the
  // order, which comes from the time given to `add`.
  const std::vector<Incident> list = {
      {"1970-01-01T00:00:00Z", "error", "io-1", "unknown", 1, std::nullopt},
      {"2023-11-14T22:13:20+01:00", "warn", "\x01\n" + escaped, escaped, 4294967295u,
       std::vector<IncidentData>{{"T\t", escaped, -9223372036854775807 - 1}, {"", "", 0}}},
      {"1970-01-01T00:00:00Z", "info", "", "", 0, std::vector<IncidentData>{}},
      {"1970-01-01T00:00:00Z", "info", "x", "y", 3, std::nullopt},
  };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> times;  // of list[0], list[1], ... in the order kept
    std::vector<std::size_t> written;  // the indices of `list` in the array
  };
  // The order is newest first, and equal times keep the order they were added in. For times 2, 9,
  // 2, 9 the two nines come first as list[1] and list[3], then the twos as list[0] and list[2],
  // giving 1, 3, 0, 2.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", {5}, {0}},
      {"kept oldest first", {1, 2, 3, 4}, {3, 2, 1, 0}},
      {"kept newest first", {4, 3, 2, 1}, {0, 1, 2, 3}},
      {"one time keeps the order kept", {7, 7, 7, 7}, {0, 1, 2, 3}},
      {"ties among others", {2, 9, 2, 9}, {1, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    hlvn::events::incident::KeptIncidents kept;
    std::vector<Incident> expected;
    for (std::size_t i : c.written) expected.push_back(list[i]);
    // The list is given JSON text that is already written, one object per incident, with the time
    // beside it as the key to sort by.
    for (std::size_t i = 0; i < c.times.size(); ++i) kept.add(c.times[i], json::to_json(list[i]));
    const std::string text = kept.json().text;
    // The expected text comes from writing the whole vector at once, so the joined pieces must
    // match it byte for byte, separators included.
    EXPECT_EQ(text, json::to_json(expected)) << c.name;
    // Asking must not use up or reorder the list, so a second answer equals the first.
    EXPECT_EQ(kept.json().text, text) << c.name << ": asked again";
  }

  // Incidents kept after an answer take their places among the ones kept before.
  hlvn::events::incident::KeptIncidents kept;
  kept.add(5, json::to_json(list[0]));
  kept.add(9, json::to_json(list[1]));
  EXPECT_EQ(kept.json().text, json::to_json(std::vector<Incident>{list[1], list[0]}));
  // After the first answer the order is 9, 5. The new 1 goes to the end, and the second 9 goes
  // behind the first 9 but ahead of 5, giving list[1], list[3], list[0], list[2].
  kept.add(1, json::to_json(list[2]));
  kept.add(9, json::to_json(list[3]));
  EXPECT_EQ(kept.json().text, json::to_json(std::vector<Incident>{list[1], list[3], list[0], list[2]}));
  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(kept.json().text, "[]");
}

// The texts are compared whole, so the order of the keys and the absence of a key count too. The
// module names come from the store that `modules` fills, and the dates end in Z because of `utc`.
TEST(Incidents, TextsComeFromTheFeedsLanguageElseEnglish) {
  LocalZone utc("UTC");
  StoredModules modules;
  const Dictionaries both{{"en", fixture("en.json")}, {"pl", fixture("pl.json")}};
  // This Polish dictionary has code 1 of group 1 and nothing else, so code 2 is missing from it
  // although the English one has it.
  const Dictionaries pl_lacks_code{{"en", fixture("en.json")},
                                   {"pl", commons::descriptors::events::parse(one_event("pl", "Tylko jedno")).value()}};
  // The middle of an event, with "t" before it and "d" after it. Here "s" is the severity (0
  // error, 1 warn, 2 info in the cases below), "g" and "c" inside "k" are the group and code
  // looked up, the outer "c" is the counter and "m" the module's id.
  const std::string heat = R"("k":{"s":0,"g":1,"c":2},"c":4,"m":"hub-1")";
  struct Case {
    const char* name;
    // A reference, so the dictionaries a case names must be declared before `cases` and outlive
    // it.
    const Dictionaries& dictionaries;
    const char* language;
    std::string event;
    std::string incident;
  };
  const Dictionaries none;
  // English stands in when the language has no dictionary at all, not when its dictionary lacks
  // the event; then the description is "unknown" and the data is dropped. Data values arrive as
  // strings and leave as numbers, "-3" as -3. With no data items in the description the "data" key
  // is absent; with items but none for the event's ids it is an empty list. Repeated ids 2, 9, 2
  // give two entries in order, the undescribed 9 being left out. A module not in the store is
  // named by its id.
  const std::vector<Case> cases = {
      {"Polish texts of the event and its data", both, "pl",
       R"({"t":60,)" + heat + R"(,"d":[{"n":1,"v":"215"},{"n":2,"v":"-3"}]})",
       R"({"date":"1970-01-01T00:01:00Z","severity":"error","module":"Boiler room","description":"Zbyt wysoka )"
       R"(temperatura modułu","counter":4,"data":[{"title":"Temperatura","description":"Zmierzona temperatura w )"
       R"(dziesiątych częściach stopnia","value":215},{"title":"Próg","description":"Najwyższa dozwolona temperatura )"
       R"(w dziesiątych częściach stopnia","value":-3}]})"},
      {"a language without a dictionary takes English", both, "pt",
       R"({"t":60,"k":{"s":1,"g":1,"c":2},"c":1,"m":"io-2"})",
       R"({"date":"1970-01-01T00:01:00Z","severity":"warn","module":"io-2","description":"Module temperature too )"
       R"(high","counter":1})"},
      {"no second look in English", pl_lacks_code, "pl", R"({"t":0,)" + heat + R"(,"d":[{"n":1,"v":"1"}]})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"error","module":"Boiler room","description":"unknown","counter":4})"},
      {"no dictionaries at all", none, "en", R"({"t":0,)" + heat + R"(,"d":[{"n":1,"v":"1"}]})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"error","module":"Boiler room","description":"unknown","counter":4})"},
      {"an unknown group", both, "en", R"({"t":0,"k":{"s":2,"g":7,"c":1},"c":0,"m":"gone"})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"info","module":"gone","description":"unknown","counter":0})"},
      {"an unknown code", both, "en", R"({"t":0,"k":{"s":2,"g":2,"c":9},"c":0,"m":"hub-1"})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"info","module":"Boiler room","description":"unknown","counter":0})"},
      {"a description without data items", both, "en",
       R"({"t":0,"k":{"s":2,"g":1,"c":1},"c":2,"m":"io-2","d":[{"n":1,"v":"5"}]})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"info","module":"io-2","description":"Module lost its )"
       R"(connection to the hub","counter":2})"},
      {"no entry described: an empty list", both, "en",
       R"({"t":0,"k":{"s":2,"g":1,"c":3},"c":2,"m":"io-2","d":[{"n":1,"v":"5"}]})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"info","module":"io-2","description":"Relay output )"
       R"(overloaded","counter":2,"data":[]})"},
      {"repeated ids each described, undescribed ones left out", both, "en",
       R"({"t":0,)" + heat + R"(,"d":[{"n":2,"v":"1"},{"n":9,"v":"2"},{"n":2,"v":"3"}]})",
       R"({"date":"1970-01-01T00:00:00Z","severity":"error","module":"Boiler room","description":"Module )"
       R"(temperature too high","counter":4,"data":[{"title":"Limit","description":"Highest allowed temperature in )"
       R"(tenths of a degree","value":1},{"title":"Limit","description":"Highest allowed temperature in tenths of a )"
       R"(degree","value":3}]})"},
  };
  for (const auto& c : cases) {
    const Incident incident = hlvn::events::incident::build_incident(event(c.event), c.dictionaries, c.language);
    EXPECT_EQ(json::to_json(incident), c.incident) << c.name;
  }
}

// ---- the feed ----------------------------------------------------------------------------------

struct Feed : ::testing::Test {
  // The first member, so the last to be destroyed: the old zone comes back after the runtime whose
  // threads write the dates has been shut down.
  LocalZone utc{"UTC"};
  std::shared_ptr<commons::runtime::Runtime> runtime = commons::runtime::Runtime::start({2, 2}).value();
  std::shared_ptr<halvane::testing::FakeAppHandle> app = std::make_shared<halvane::testing::FakeAppHandle>();
  hlvn::events::descriptor::EventsSender sender;
  // Read by the feed when it starts and after every Clear.
  std::string language = "pl";

  Feed() {
    auto [tx, rx] = hlvn::events::descriptor::events_channel();
    sender = std::move(tx);
    // The feed runs on the runtime's threads, and its callback reads `language` through `this`. A
    // test may change `language` once a batch has been answered and before it sends Clear; at
    // another moment the write could meet the feed's read.
    commons::runtime::spawn(
        runtime->executor(),
        hlvn::events::descriptor::events_push_task(app, std::move(rx),
                                                   Dictionaries{{"en", fixture("en.json")}, {"pl", fixture("pl.json")}},
                                                   [this] { return language; }));
  }
  // Dropping the sender closes the channel, which ends the feed's input, and the runtime is then
  // shut down. Both must happen in this body, while `language` and `app`, which the feed uses,
  // still exist.
  ~Feed() override {
    sender = {};
    runtime->shutdown();
  }

  // try_send does not wait, so a message that is not taken at once fails the test. The assertion
  // leaves this helper and not the test that called it.
  void send(EventsMessage m) { ASSERT_EQ(sender.try_send(std::move(m)), commons::runtime::TrySend::Sent); }
  // The kept list the feed answers a Batch of `events` with: "counter:description" each.
  std::vector<std::string> batch(std::vector<std::string> events) {
    std::vector<Event> list;
    for (const auto& e : events) list.push_back(event(e));
    // The answer comes back through a channel for a single value, and the test thread blocks until
    // it is there. The feed takes its messages in order, so an answer also shows that everything
    // sent before it has been handled; tests use an empty batch for just that.
    auto [tx, rx] = commons::runtime::oneshot<IncidentsJson>();
    send(EventsMessage{Batch{std::move(list), std::move(tx)}});
    const auto kept = json::from_text<std::vector<Incident>>(rx.blocking_recv().value().text);
    std::vector<std::string> out;
    for (const auto& i : kept.value()) out.push_back(std::to_string(i.counter) + ":" + i.description);
    return out;
  }
  // Counts whatever the window was sent, under any event name, so zero means that nothing at all
  // was emitted.
  std::size_t emitted() const { return app->events().size(); }
};

// Events of group 1 with the counter as given: code 1, 2 or 3, at `time`.
std::string ev(int code, int counter, int time = 0) {
  // There is no "d", so the incidents have no data and end with the counter. The module m1 is in
  // no store here and is shown by its id.
  return R"({"t":)" + std::to_string(time) + R"(,"k":{"s":0,"g":1,"c":)" + std::to_string(code) + R"(},"c":)" +
         std::to_string(counter) + R"(,"m":"m1"})";
}

TEST_F(Feed, ABatchAddsTheEventsNotKeptYetAndIsAnsweredNewestFirst) {
  using V = std::vector<std::string>;
  const std::string lost = "Moduł utracił połączenie z hubem";
  const std::string heat = "Zbyt wysoka temperatura modułu";
  const std::string relay = "Przeciążone wyjście przekaźnika";
  EXPECT_EQ(batch({ev(1, 1, 10), ev(2, 2, 20)}), (V{"2:" + heat, "1:" + lost}));
  // The times 10 and 20 are already kept, so just the event of time 30 is added, and it goes to
  // the front although it stood in the middle of the batch.
  EXPECT_EQ(batch({ev(1, 1, 10), ev(3, 3, 30), ev(2, 2, 20)}), (V{"3:" + relay, "2:" + heat, "1:" + lost}))
      << "a later batch adds only what is new";
  // One field apart is another occurrence; events of one time keep the order they came in.
  EXPECT_EQ(batch({ev(1, 9, 10), ev(1, 1, 11)}), (V{"3:" + relay, "2:" + heat, "1:" + lost, "1:" + lost, "9:" + lost}));
  EXPECT_EQ(emitted(), 0u) << "no incident is emitted for a batch";

  // A live incident that came before the first batch neither hides the hub's history nor shows twice.
  send(EventsMessage{Clear{}});
  // The empty answer shows that Clear dropped the kept list. Events from before it may then be
  // added again, as code 1 at time 10 is below.
  EXPECT_EQ(batch({}), V{});
  send(EventsMessage{event(ev(2, 7, 15))});
  // The event of time 15 is already kept from the live message and is not added twice, while the
  // older and the newer one take their places around it.
  EXPECT_EQ(batch({ev(1, 1, 10), ev(2, 7, 15), ev(3, 3, 30)}), (V{"3:" + relay, "7:" + heat, "1:" + lost}));
  // No waiting is needed: the batch above was answered after the live event was handled.
  ASSERT_EQ(emitted(), 1u);
  EXPECT_EQ(app->events()[0].first, "incident");
  EXPECT_EQ(app->events()[0].second,
            R"({"date":"1970-01-01T00:00:15Z","severity":"error","module":"m1","description":")" + heat +
                R"(","counter":7})");

  // A requester that has gone is logged; the list stays as it was.
  Capture log;
  {
    // The receiver is moved into an inner scope and destroyed there before the batch is sent, so
    // the feed finds nobody to answer.
    auto [tx, rx] = commons::runtime::oneshot<IncidentsJson>();
    { auto gone = std::move(rx); }
    send(EventsMessage{Batch{{}, std::move(tx)}});
  }
  // This answer arrives after the failed one was dealt with, so the log can be checked right away.
  // It also shows that the feed goes on working.
  EXPECT_EQ(batch({}), (V{"3:" + relay, "7:" + heat, "1:" + lost}));
  EXPECT_TRUE(log.contains("failed to push events to the frontend"));
}

TEST_F(Feed, TheLanguageIsReadAgainAtEveryConnection) {
  EXPECT_EQ(batch({ev(1, 1)}), std::vector<std::string>{"1:Moduł utracił połączenie z hubem"});
  // Changed before Clear is sent, as the feed reads it on handling that message. Clear also
  // empties the list, so the same event is added afresh and gets its text in the new language.
  language = "en";
  send(EventsMessage{Clear{}});
  EXPECT_EQ(batch({ev(1, 1)}), std::vector<std::string>{"1:Module lost its connection to the hub"});
  language = "de";  // no dictionary: English
  send(EventsMessage{Clear{}});
  EXPECT_EQ(batch({ev(1, 1)}), std::vector<std::string>{"1:Module lost its connection to the hub"});
}

TEST_F(Feed, LiveEventsAreEmittedInArrivalOrder) {
  // The code runs 2, 3, 1, 2 and so on, while the counter gives the position from 1 to 50. The
  // events share time 0, so only arrival can order them.
  for (int i = 1; i <= 50; ++i) send(EventsMessage{event(ev(1 + i % 3, i))});
  // The feed emits on another thread, so the test polls. The deadline ends the wait when incidents
  // are missing, and the size check below then fails.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (emitted() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  const auto events = app->events();
  ASSERT_EQ(events.size(), 50u);
  // The counter is the last key, so the closing brace is part of the search: without it, 5 would
  // also be found in 50.
  for (int i = 1; i <= 50; ++i)
    EXPECT_NE(events[i - 1].second.find(R"("counter":)" + std::to_string(i) + "}"), std::string::npos) << i;
  // Live events are kept as well as emitted, so an empty batch lists them.
  EXPECT_EQ(batch({}).size(), 50u);
}

// ---- against the fake hub, through the command table -------------------------------------------

// What the process starts with: the feed's language and time zone from the environment, and a log
// that sees the set-up step.
struct Environment {
  // A base placed before the studio's own, so the variables are set and the log is listening
  // before the studio is built, and they are undone after it is destroyed.
  ScopedEnv language;
  LocalZone utc{"UTC"};
  Capture log;
  explicit Environment(const char* lang) : language("LANGUAGE", lang) {}
};

void copy_fixtures(const fs::path& data_dir) {
  fs::create_directories(data_dir / "resources/events");
  // de.json is copied although the loader refuses its language, so a German studio has a file for
  // its language but no dictionary.
  for (const char* name : {"en.json", "pl.json", "de.json"})
    fs::copy_file(kFixtures / name, data_dir / "resources/events" / name);
}

// The studio as set up, with the fixture dictionaries (none when `dictionaries` is false), signed
// in to the fake hub, whose WebSocket announces the hub module "Boiler room" and then the `pushed`
// events.
struct EventsApp : Environment, halvane::testing::SetUpApp {
  // The members are built after both bases, so a callback run while the base is being built must
  // not touch the hub. `events` is made from `hub` and has to stay declared after it.
  FakeHub hub;
  halvane::testing::FakeHubEvents events{hub};

  explicit EventsApp(const char* lang, bool dictionaries = true)
      : Environment(lang),
        SetUpApp(halvane::testing::dev_hub_client(),
                 dictionaries ? std::function<void(hlvn::setup::SetupInputs&)>(
                                    [this](hlvn::setup::SetupInputs&) { copy_fixtures(data_dir); })
                              : nullptr) {
    hub.add_user("alice", "pw");
  }
  // The body runs before the members are destroyed, so the connection is closed while the fake hub
  // still exists, and the shared module store is emptied for the next test.
  ~EventsApp() override { hlvn::modules::state::close_hub_connection(hlvn::modules::state::module_repository()); }

  void sign_in(const std::vector<std::string>& pushed = {}) {
    // The announcement goes first so that the module's label is known when the pushed events are
    // turned into incidents.
    std::vector<WsStep> steps{WsStep::text(
        R"({"t":"h","v":{"i":"hub-1","n":"Boiler room","up":1,"ls":2,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})")};
    for (const auto& e : pushed) steps.push_back(WsStep::text(halvane::testing::event_frame(e)));
    steps.push_back(WsStep::silence());
    // The script has to be in place before the sign-in, which is what makes the studio connect.
    hub.ws_script({WsSession{0, steps}});
    ASSERT_EQ(h.invoke("hhub_signin", R"({"host":"127.0.0.1","port":)" + std::to_string(hub.port()) +
                                          R"(,"username":"alice","password":"pw"})"),
              Answer::ok("null"));
    // The hub's announcement is in the module store.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The sign-in answers before the announcement has necessarily arrived, so the store is polled
    // until it knows hub-1. Running out of time is no failure here; the checks of the calling test
    // would show it.
    while (h.invoke("modules_find", R"({"id":"hub-1"})").kind != Answer::Kind::Ok &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }
  // Returns once at least `count` incidents are there, or after ten seconds with what has come, so
  // callers check the size before they index. The count covers everything since the studio
  // started, not since this call.
  std::vector<std::string> incidents_emitted(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> out;
    while (std::chrono::steady_clock::now() < deadline) {
      out.clear();
      // The list is rebuilt on each pass, and events with other names are left out.
      for (const auto& [name, payload] : app_handle->events())
        if (name == "incident") out.push_back(payload);
      if (out.size() >= count) break;
      std::this_thread::sleep_for(5ms);
    }
    return out;
  }
};

struct PolishStudio : EventsApp {
  // The dictionaries are keyed by plain "pl"; the tests expect Polish texts, so the region part
  // must not get in the way.
  PolishStudio() : EventsApp("pl_PL") {}
};
struct GermanStudio : EventsApp {
  GermanStudio() : EventsApp("de_DE") {}
};
struct StudioWithoutDictionaries : EventsApp {
  StudioWithoutDictionaries() : EventsApp("pl", false) {}
};

// The three times lie a minute apart from 22:13:20 UTC, so newest first is kUnknown, kLost, kHeat.
// io-9 is not in the module store and is shown by its id, and group 9 is in no fixture, so its
// description is "unknown".
const std::string kHeat = R"({"t":1700000000,"k":{"s":0,"g":1,"c":2},"c":4,"m":"hub-1","d":[{"n":1,"v":"215"}]})";
const std::string kLost = R"({"t":1700000060,"k":{"s":1,"g":1,"c":1},"c":1,"m":"io-9"})";
const std::string kUnknown = R"({"t":1700000120,"k":{"s":2,"g":9,"c":9},"c":2,"m":"hub-1"})";

TEST_F(PolishStudio, TheEventListIsTheKeptListWithTheHubsStoredEventsNewestFirst) {
  // Before a sign-in there is no session, so the command fails and sends the hub no request; the
  // count of two requests below depends on that.
  EXPECT_EQ(h.invoke("events_get_all", R"({"lang":"en"})"),
            Answer::error(R"({"kind":"other","message":"session not initialized"})"));
  sign_in();
  // The middle event has text for its time and cannot be read. It is skipped and logged as event
  // 1, counted from 0, and the events on both sides of it are still listed.
  events.set("[" + kHeat + R"(,{"t":"soon","k":{"s":0,"g":1,"c":1},"c":1,"m":"x"},)" + kLost + "]");
  const std::string heat =
      R"({"date":"2023-11-14T22:13:20Z","severity":"error","module":"Boiler room","description":"Zbyt wysoka )"
      R"(temperatura modułu","counter":4,"data":[{"title":"Temperatura","description":"Zmierzona temperatura w )"
      R"(dziesiątych częściach stopnia","value":215}]})";
  const std::string lost =
      R"({"date":"2023-11-14T22:14:20Z","severity":"warn","module":"io-9","description":"Moduł utracił )"
      R"(połączenie z hubem","counter":1})";
  const std::string unknown =
      R"({"date":"2023-11-14T22:15:20Z","severity":"info","module":"Boiler room","description":"unknown",)"
      R"("counter":2})";
  // English is asked for, yet the texts are Polish: they come from the feed's own language and not
  // from the argument.
  EXPECT_EQ(h.invoke("events_get_all", R"({"lang":"en"})"), Answer::ok("[" + lost + "," + heat + "]"));
  EXPECT_TRUE(log.contains("event 1 of the hub's event list skipped: "));

  // Later calls add what the hub stored since, whatever the language asked for.
  events.set("[" + kLost + "," + kUnknown + "," + kHeat + "]");
  // Two of the three events are already kept, so kUnknown alone is added. The order is by time,
  // whatever order the hub sent them in.
  const std::string listed = "[" + unknown + "," + lost + "," + heat + "]";
  EXPECT_EQ(h.invoke("events_get_all", R"({"lang":""})"), Answer::ok(listed));
  // Two requests for two calls: the kept list does not save the second call from asking the hub
  // again.
  const auto asked = hub.requests("GET", "/v1/events");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].header("authorization").value_or("").starts_with("Bearer "));

  // Refusals and unreadable replies, and a call without its argument.
  struct Case {
    Reply reply;
    std::string answer;
  };
  // The hub's own problem reply is passed on with its fields under the kind "problem". A body that
  // is not an array, or is cut short, fails the whole call, unlike a single unreadable event
  // inside a good array.
  const std::vector<Case> cases = {
      {Reply{500, FakeHub::problem_body(500, 3, "storage")},
       R"({"kind":"problem","message":{"type":"about:blank","title":"Internal Server Error","status":500,)"
       R"("detail":"storage","instance":3}})"},
      {Reply{200, R"({"t":1})"}, R"({"kind":"other","message":"error decoding response body"})"},
      {Reply{200, "[1,"}, R"({"kind":"other","message":"error decoding response body"})"},
  };
  for (const auto& c : cases) {
    hub.route("GET", "/v1/events", c.reply);
    EXPECT_EQ(h.invoke("events_get_all", R"({"lang":"pl"})"), Answer::error(c.answer)) << c.reply.body;
  }
  // The log is emptied first, so the check below shows that a call without "lang" is refused
  // before anything is sent to the hub.
  hub.clear_log();
  EXPECT_EQ(h.invoke("events_get_all", "{}").kind, Answer::Kind::Error);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PolishStudio, PushedEventsReachTheWindowInOrderInPolish) {
  sign_in({kHeat, kLost, kUnknown});
  // Emitted in the order of arrival, which here is oldest first, so the event list at the end has
  // the same texts in reverse.
  const auto emitted = incidents_emitted(3);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0],
            R"({"date":"2023-11-14T22:13:20Z","severity":"error","module":"Boiler room","description":"Zbyt wysoka )"
            R"(temperatura modułu","counter":4,"data":[{"title":"Temperatura","description":"Zmierzona temperatura w )"
            R"(dziesiątych częściach stopnia","value":215}]})");
  EXPECT_EQ(emitted[1], R"({"date":"2023-11-14T22:14:20Z","severity":"warn","module":"io-9","description":"Moduł )"
                        R"(utracił połączenie z hubem","counter":1})");
  EXPECT_EQ(emitted[2], R"({"date":"2023-11-14T22:15:20Z","severity":"info","module":"Boiler room","description":)"
                        R"("unknown","counter":2})");
  // An event the hub also stored is listed once; the list is newest first.
  events.set("[" + kLost + "]");
  // The expected list is put together from the emitted texts, so an incident must read the same in
  // the list as when it was pushed.
  EXPECT_EQ(h.invoke("events_get_all", R"({"lang":"pl"})"),
            Answer::ok("[" + emitted[2] + "," + emitted[1] + "," + emitted[0] + "]"));
}

TEST_F(GermanStudio, PushedEventsReachTheWindowInEnglishUntilAnotherLanguageIsChosen) {
  sign_in({kLost});
  const auto emitted = incidents_emitted(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], R"({"date":"2023-11-14T22:14:20Z","severity":"warn","module":"io-9","description":"Module )"
                        R"(lost its connection to the hub","counter":1})");
  // The language chosen in the studio, from the next connection on.
  EXPECT_EQ(h.invoke("settings_update_lang", R"({"lang":"pl"})").kind, Answer::Kind::Ok);
  // Signing in again makes a new connection, at which the feed clears its list and reads the
  // language again. The same event is pushed, so the language is the one difference between the
  // two incidents.
  sign_in({kLost});
  // Waits for two because the incident of the first connection is still in the window's record;
  // the new one is at index 1.
  const auto again = incidents_emitted(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], R"({"date":"2023-11-14T22:14:20Z","severity":"warn","module":"io-9","description":"Moduł )"
                      R"(utracił połączenie z hubem","counter":1})");
}

TEST_F(StudioWithoutDictionaries, StillTurnsHubEventsIntoIncidents) {
  // The missing directory is logged during set-up and does not stop the studio from starting.
  EXPECT_TRUE(log.contains("events read error: No such file or directory (os error 2)"));
  sign_in({kLost});
  const auto emitted = incidents_emitted(1);
  ASSERT_EQ(emitted.size(), 1u);
  // Date, severity, module and counter come from the event and the module store, so without
  // dictionaries just the description is lost.
  EXPECT_EQ(emitted[0], R"({"date":"2023-11-14T22:14:20Z","severity":"warn","module":"io-9","description":)"
                        R"("unknown","counter":1})");
  events.set("[" + kHeat + "," + kLost + "]");
  // kHeat carries a data value, but with no description to name it the incident has no "data" key.
  EXPECT_EQ(h.invoke("events_get_all", R"({"lang":"pl"})"),
            Answer::ok("[" + emitted[0] +
                       R"(,{"date":"2023-11-14T22:13:20Z","severity":"error","module":"Boiler room",)"
                       R"("description":"unknown","counter":4}])"));
  // Neither message may appear: the feed has to be running and taking events although it was
  // started without dictionaries.
  EXPECT_FALSE(log.contains("channel closed"));
  EXPECT_FALSE(log.contains("failed to send event to the service"));
}

}  // namespace
