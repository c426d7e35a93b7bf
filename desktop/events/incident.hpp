#pragma once
// Incidents: hub events in words, as the window shows them. An incident takes its description and
// the titles of its data items from the events dictionary of the feed's language (English when
// there is none for it), the module's label from the module store (through the lookup that the
// store registers, see set_module_labels), and the event time as local RFC 3339 text.
//
//   auto incident = build_incident(event, dictionaries, "pl");
//   app->emit("incident", commons::json::to_json(incident));

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commons/descriptors/events.hpp"
#include "commons/json/json.hpp"
#include "commons/modules/events.hpp"
#include "desktop/shell/languages.hpp"

namespace hlvn::events::incident {

using commons::descriptors::events::EventsDictionary;
using commons::modules::events::Event;

// The dictionaries by their language code ("en", "pl").
using Dictionaries = std::unordered_map<std::string, EventsDictionary>;

struct IncidentData {
  std::string title;
  std::string description;
  std::int64_t value = 0;

  friend bool operator==(const IncidentData&, const IncidentData&) = default;
};

struct Incident {
  std::string date;         // RFC 3339 in the machine's local time zone, "Z" for a zero offset
  std::string severity;     // "error", "warn" or "info"
  std::string module;       // the module's label, else its id
  std::string description;  // "unknown" when the dictionary does not describe the event
  std::uint32_t counter = 0;
  // Only when the event carries data and its description lists data items; left out of the JSON
  // when none.
  std::optional<std::vector<IncidentData>> data;

  friend bool operator==(const Incident&, const Incident&) = default;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<IncidentData>);
const commons::json::RecordDesc& json_record(commons::json::Tag<Incident>);

// A list of incidents as its JSON array, written where the incidents are kept (the feed's answer
// to the event list command), so that the list is neither copied nor written again. The command
// hands the text on as it stands.
struct IncidentsJson {
  std::string text;
  std::string take_json() && { return std::move(text); }
};
commons::json::Shape json_shape(commons::json::Tag<IncidentsJson>);

// The feed's kept incidents, each as its JSON text, written once when it is kept: newest first by
// event time, incidents of one time in the order kept.
class KeptIncidents {
 public:
  // Keeps the JSON text of the incident of an event at `unix_seconds`.
  void add(std::uint64_t unix_seconds, std::string_view json);
  // Forgets every incident and gives back their memory.
  void clear();
  std::size_t size() const noexcept { return entries_.size(); }
  // The JSON array of the kept incidents, in a text of exactly its length.
  IncidentsJson json();

 private:
  struct Entry {
    std::uint64_t time;
    std::size_t offset;  // of the text in texts_; grows in the order kept
    std::size_t size;
  };
  std::string texts_;
  // Oldest first, one time in the order kept, while ordered_; in the order kept otherwise.
  std::vector<Entry> entries_;
  bool ordered_ = true;
};

// The event time (seconds since 1970-01-01 UTC) in the local time zone with the offset in force
// then: "1969-12-31T19:00:00-05:00", "1970-01-01T00:00:00Z". Times after 9999-12-30T23:59:59Z are
// shown as that time.
std::string local_date(std::uint64_t unix_seconds);

// The language the feed describes events in: the first language the environment asks for
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), "en" when none.
std::string feed_language(const shell::EnvLookup& getenv);

// The label the studio shows for a module, none when it has none. The module store registers its
// lookup when it is first used (desktop/modules/state.cpp), so that the events area needs nothing
// of the modules area; before that the studio knows no module, and incidents name modules by id.
using ModuleLabels = std::function<std::optional<std::string>(const commons::ModuleId&)>;
void set_module_labels(ModuleLabels labels);

// The incident of one hub event; asks the module labels once.
Incident build_incident(const Event& event, const Dictionaries& dictionaries, std::string_view language);

}  // namespace hlvn::events::incident
