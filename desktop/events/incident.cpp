/*
 * Puts a hub event into words and keeps the results as one growing JSON text. build_incident joins
 * the module's label, the dictionary entry and the local time; KeptIncidents stores the finished
 * text with an index of offsets into it, from which json() assembles the array. The label lookup
 * is shared by the whole process behind a mutex. KeptIncidents has no lock, and even its json()
 * may reorder the index, so one task at a time may use it.
 */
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
  // Built at the first call and returned by reference from then on. The strings are the JSON keys,
  // so renaming a member leaves the JSON as it is.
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

// The type holds only a string, so its shape has to say that the text is a list of Incident
// records.
json::Shape json_shape(json::Tag<IncidentsJson>) { return json::shape::list(json::shape_of<Incident>()); }

void KeptIncidents::add(std::uint64_t unix_seconds, std::string_view json) {
  // After times 10 and 20, a 15 clears the flag and the sorting waits for json(). An equal time
  // leaves it set, since appending already keeps the order within one time.
  if (!entries_.empty() && unix_seconds < entries_.back().time) ordered_ = false;
  // The text's offset is the length of texts_ before the append, so the entry has to be made
  // first.
  entries_.push_back(Entry{unix_seconds, texts_.size(), json.size()});
  texts_.append(json);
}

void KeptIncidents::clear() {
  // clear() on the string or the vector may keep the capacity; the swap hands the buffer to a
  // temporary that frees it.
  std::string().swap(texts_);
  std::vector<Entry>().swap(entries_);
  ordered_ = true;
}

IncidentsJson KeptIncidents::json() {
  if (!ordered_) {
    // The offset breaks ties, because std::sort alone may swap entries of equal time. Only the
    // index moves; texts_ stays as it was written.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.offset < b.offset; });
    ordered_ = true;
  }
  IncidentsJson out;
  // Room for both brackets and a comma per entry, so the appends below do not reallocate. An empty
  // list gives "[]".
  out.text.reserve(texts_.size() + entries_.size() + 2);
  out.text.push_back('[');
  // From the newest time back; the incidents of one time in the order kept.
  auto end = entries_.end();
  // Each round writes one group of equal times, forwards. Times 10, 20, 20 with texts a, b, c give
  // b and c in the first round and a in the second: [b,c,a].
  while (end != entries_.begin()) {
    auto begin = end - 1;
    while (begin != entries_.begin() && (begin - 1)->time == end[-1].time) --begin;
    for (auto e = begin; e != end; ++e) {
      if (out.text.size() > 1) out.text.push_back(',');
      out.text.append(texts_, e->offset, e->size);
    }
    end = begin;
  }
  out.text.push_back(']');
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
  // The pointer leads into the dictionaries passed in and is valid only while they stay unchanged.
  // build_incident turns null into "unknown".
  return found == group->events.end() ? nullptr : &*found;
}

// Expects 0 to 99: 7 gives "07", while 100 would put a character that is no digit first.
void append_two_digits(std::string& out, std::int64_t n) {
  out.push_back(static_cast<char>('0' + n / 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

}  // namespace

std::string local_date(std::uint64_t unix_seconds) {
  // Far enough from the end of year 9999 that every zone's wall time can still be written.
  constexpr std::uint64_t kLatest = 253402214399;  // 9999-12-30T23:59:59Z
  // The limit is applied before the cast, so a huge unsigned time cannot become negative.
  const auto seconds = static_cast<std::int64_t>(std::min(unix_seconds, kLatest));
  // Whole minutes, so that the text names the instant exactly (old zones had second offsets).
  const std::int64_t offset = (commons::clock::to_local(seconds).wall - seconds) / 60 * 60;
  // The shifted seconds are formatted as if they were UTC, which prints the wall time. Time 0 with
  // offset -18000 gives "1969-12-31T19:00:00Z"; the "Z" then gives way to "-05:00".
  std::string out = commons::rfc3339::format(commons::rfc3339::UtcTime{seconds + offset, 0});
  if (offset == 0) return out;
  out.pop_back();  // the "Z"
  // The sign is written apart, so the digits come from a positive number: offset -12600 is 210
  // minutes, written "-03:30".
  const std::int64_t minutes = offset < 0 ? -offset / 60 : offset / 60;
  out.push_back(offset < 0 ? '-' : '+');
  append_two_digits(out, minutes / 60);
  out.push_back(':');
  append_two_digits(out, minutes % 60);
  return out;
}

// front() needs at least one element, so this relies on preferred_languages returning a list that
// is not empty.
std::string feed_language(const shell::EnvLookup& getenv) { return shell::preferred_languages(getenv).front(); }

namespace {

struct Labels {
  std::mutex mutex;
  ModuleLabels lookup;
};

Labels& labels() {
  // A local static is made at first use, so a lookup can be registered during static
  // initialisation too.
  static Labels registered;
  return registered;
}

std::optional<std::string> module_label(const commons::ModuleId& id) {
  ModuleLabels lookup;
  {
    // The lookup is copied under the lock and called after its release, so a slow one does not
    // block set_module_labels and one that registers labels itself cannot deadlock.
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
    // Entries without a matching item are dropped: ids 1, 2 and 5 against items 1 and 2 give two
    // records. When none match, the list is present but empty.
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
