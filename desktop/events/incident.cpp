#include "desktop/events/incident.hpp"

#include <algorithm>
#include <mutex>

#include "commons/clock.hpp"
#include "commons/rfc3339.hpp"

namespace hlvn::events::incident {

namespace json = commons::json;
using commons::descriptors::events::EventDescriptor;

const json::RecordDesc& json_record(json::Tag<IncidentData>) {
  using R = IncidentData;
  static const json::RecordDesc d = json::record<R>("IncidentData")
                                        .field("title", &R::title)
                                        .field("description", &R::description)
                                        .field("value", &R::value);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Incident>) {
  using R = Incident;
  static const json::RecordDesc d = json::record<R>("Incident")
                                        .field("date", &R::date)
                                        .field("severity", &R::severity)
                                        .field("module", &R::module)
                                        .field("description", &R::description)
                                        .field("counter", &R::counter)
                                        .field("data", &R::data);
  return d;
}

json::Shape json_shape(json::Tag<IncidentsJson>) { return json::shape::list(json::shape_of<Incident>()); }

std::size_t json_size_hint(const Incident& incident) {
  // {"date":"","severity":"","module":"","description":"","counter":4294967295}, and a comma.
  constexpr std::size_t kIncident = 77;
  // ,"data":[]
  constexpr std::size_t kData = 10;
  // {"title":"","description":"","value":-9223372036854775808}, and a comma.
  constexpr std::size_t kItem = 59;
  std::size_t size = kIncident + incident.date.size() + incident.severity.size() + incident.module.size() +
                     incident.description.size();
  if (incident.data) {
    size += kData;
    for (const auto& item : *incident.data) size += kItem + item.title.size() + item.description.size();
  }
  return size;
}

IncidentsJson write_incidents(std::span<const Incident* const> incidents) {
  std::size_t size = 2;
  for (const Incident* i : incidents) size += json_size_hint(*i);
  IncidentsJson out;
  // Room for a few escapes too.
  out.text.reserve(size + size / 16);
  json::Writer w(out.text);
  w.begin_array();
  for (const Incident* i : incidents) json::Codec<Incident>::write(w, *i);
  w.end_array();
  return out;
}

namespace {

// The event's description in the dictionary of the language, else in the English one; the first
// group and the first event of that group that match. No second look in English.
const EventDescriptor* describe(const Event& event, const Dictionaries& dictionaries, std::string_view language) {
  auto dict = dictionaries.find(std::string(language));
  if (dict == dictionaries.end()) dict = dictionaries.find("en");
  if (dict == dictionaries.end()) return nullptr;
  const auto& groups = dict->second.groups;
  auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.group == event.k.g; });
  if (group == groups.end()) return nullptr;
  auto found =
      std::find_if(group->events.begin(), group->events.end(), [&](const auto& e) { return e.code == event.k.c; });
  return found == group->events.end() ? nullptr : &*found;
}

void append_two_digits(std::string& out, std::int64_t n) {
  out.push_back(static_cast<char>('0' + n / 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

}  // namespace

std::string local_date(std::uint64_t unix_seconds) {
  // Far enough from the end of year 9999 that every zone's wall time can still be written.
  constexpr std::uint64_t kLatest = 253402214399;  // 9999-12-30T23:59:59Z
  const auto seconds = static_cast<std::int64_t>(std::min(unix_seconds, kLatest));
  // Whole minutes, so that the text names the instant exactly (old zones had second offsets).
  const std::int64_t offset = (commons::clock::to_local(seconds).wall - seconds) / 60 * 60;
  std::string out = commons::rfc3339::format(commons::rfc3339::UtcTime{seconds + offset, 0});
  if (offset == 0) return out;
  out.pop_back();  // the "Z"
  const std::int64_t minutes = offset < 0 ? -offset / 60 : offset / 60;
  out.push_back(offset < 0 ? '-' : '+');
  append_two_digits(out, minutes / 60);
  out.push_back(':');
  append_two_digits(out, minutes % 60);
  return out;
}

std::string feed_language(const shell::EnvLookup& getenv) { return shell::preferred_languages(getenv).front(); }

namespace {

struct Labels {
  std::mutex mutex;
  ModuleLabels lookup;
};

Labels& labels() {
  static Labels registered;
  return registered;
}

std::optional<std::string> module_label(const commons::ModuleId& id) {
  ModuleLabels lookup;
  {
    std::lock_guard lock(labels().mutex);
    lookup = labels().lookup;
  }
  if (!lookup) return std::nullopt;
  return lookup(id);
}

}  // namespace

void set_module_labels(ModuleLabels lookup) {
  std::lock_guard lock(labels().mutex);
  labels().lookup = std::move(lookup);
}

Incident build_incident(const Event& event, const Dictionaries& dictionaries, std::string_view language) {
  Incident out;
  {
    auto label = module_label(event.m);
    out.module = label ? std::move(*label) : event.m.str();
  }
  const EventDescriptor* descriptor = describe(event, dictionaries, language);
  out.date = local_date(event.t);
  out.severity = std::string(commons::modules::events::display_text(event.k.s));
  out.description = descriptor ? descriptor->desc : std::string("unknown");
  out.counter = event.c;
  if (event.d && descriptor && descriptor->data) {
    const auto& items = *descriptor->data;
    auto& data = out.data.emplace();
    data.reserve(event.d->size());
    for (const auto& entry : *event.d) {
      auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == entry.n; });
      if (item != items.end()) data.push_back(IncidentData{item->title, item->desc, entry.v});
    }
  }
  return out;
}

}  // namespace hlvn::events::incident
