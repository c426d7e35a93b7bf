/*
 * Keeps three JSON arrays in memory and answers requests against them, with one mutex guarding the
 * arrays and the observer. A write request is checked before the lock is taken, applied under it,
 * and announced through changed() once it is released. install() binds the same methods to modes
 * and schedules, which differ by the list passed in and, where the item's shape matters, a flag.
 * The setters and load() replace lists without telling the observer.
 */
#include "testing/fake_hub_lists.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "testing/fake_hub.hpp"
#include "testing/fake_hub_records.hpp"

namespace halvane::testing {

namespace json = commons::json;
using records::find;
using records::object_body;
using records::problem;

namespace {

// Non-negative integers parse as unsigned, so -1, 3.0 and a null from a missing key fail here. 0
// passes, although add() gives ids from 1.
bool is_id(const json::Value& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 255; }

}  // namespace

void FakeHubLists::set_modes(std::string_view json_array) {
  // Parsing comes before the assignment, so text that is no array throws and leaves the old list
  // in place.
  auto v = records::array_from(json_array, "fake hub lists");
  std::lock_guard lock(mutex_);
  modes_ = std::move(v);
}
void FakeHubLists::set_schedules(std::string_view json_array) {
  auto v = records::array_from(json_array, "fake hub lists");
  std::lock_guard lock(mutex_);
  schedules_ = std::move(v);
}
void FakeHubLists::set_timezones(std::string_view json_array) {
  auto v = records::array_from(json_array, "fake hub lists");
  std::lock_guard lock(mutex_);
  timezones_ = std::move(v);
}

void FakeHubLists::load(const json::Value& all) {
  std::lock_guard lock(mutex_);
  auto take = [&](const char* key) { return all.contains(key) ? all[key] : json::Value::array(); };
  modes_ = take("modes");
  schedules_ = take("schedules");
  timezones_ = take("timezones");
}

json::Value FakeHubLists::modes() const {
  std::lock_guard lock(mutex_);
  return modes_;
}
json::Value FakeHubLists::schedules() const {
  std::lock_guard lock(mutex_);
  return schedules_;
}
json::Value FakeHubLists::timezones() const {
  std::lock_guard lock(mutex_);
  return timezones_;
}
json::Value FakeHubLists::all() const {
  // One lock spans the three copies, so they belong to the same moment; calling modes() here would
  // lock the non-recursive mutex twice.
  std::lock_guard lock(mutex_);
  json::Value v = json::Value::object();
  v["modes"] = modes_;
  v["schedules"] = schedules_;
  v["timezones"] = timezones_;
  return v;
}

void FakeHubLists::on_change(std::function<void(const json::Value&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeHubLists::changed() {
  // The observer is copied out and called with the mutex free, because all() locks it again and
  // the observer may read the lists too. Callers must have released their own lock first.
  std::function<void(const json::Value&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(all());
}

Reply FakeHubLists::get(const json::Value& list) const {
  std::lock_guard lock(mutex_);
  return Reply{200, json::write_value(list)};
}

// PUT: a mode {"n"} or a schedule {"t","n","v"}; the new item takes the lowest free id from 1.
Reply FakeHubLists::add(json::Value& list, const LoggedRequest& r, bool schedule) {
  auto body = object_body(r);
  // Indexing a non-const object with a missing key inserts null, so an absent "n" fails the type
  // test like one of the wrong type.
  if (!body || !(*body)["n"].is_string()) return problem(400, "bad body");
  if (schedule && (!is_id((*body)["t"]) || !(*body)["v"].is_number_integer())) return problem(400, "bad body");
  {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> id;
    // With ids 1, 2 and 4 in the list, the search stops at 3. An id freed by remove() can be given
    // out again.
    for (std::uint64_t k = 1; k <= 255 && !id; ++k) {
      if (!find(list, json::Value(k))) id = k;
    }
    if (!id) return problem(409, "no free id");
    json::Value item = json::Value::object();
    item["i"] = *id;
    if (schedule) {
      item["t"] = (*body)["t"];
      item["n"] = (*body)["n"];
      item["v"] = (*body)["v"];
      item["m"] = json::Value::array();
      item["e"] = json::Value::array();
    } else {
      item["n"] = (*body)["n"];
    }
    list.push_back(std::move(item));
  }
  changed();
  return Reply{201};
}

// PATCH: a mode {"i","n"} gets the new name; a schedule is replaced by the body as sent.
Reply FakeHubLists::change(json::Value& list, const LoggedRequest& r, bool schedule) {
  auto body = object_body(r);
  if (!body || !is_id((*body)["i"]) || !(*body)["n"].is_string()) return problem(400, "bad body");
  {
    std::lock_guard lock(mutex_);
    auto at = find(list, (*body)["i"]);
    if (!at) return problem(404, "no such id");
    // A schedule loses any member the body leaves out, while a mode keeps everything but its name.
    // The id survives either way, because the body's "i" is what found the item.
    if (schedule)
      list[*at] = *body;
    else
      list[*at]["n"] = (*body)["n"];
  }
  changed();
  return Reply{204};
}

// DELETE {"i"}.
Reply FakeHubLists::remove(json::Value& list, const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_id((*body)["i"])) return problem(400, "bad body");
  {
    std::lock_guard lock(mutex_);
    auto at = find(list, (*body)["i"]);
    if (!at) return problem(404, "no such id");
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  changed();
  return Reply{204};
}

void FakeHubLists::install(FakeHub& hub) {
  // The handlers capture this, so the object must stay at its address for as long as the hub may
  // call them.
  hub.route("GET", "/v1/modes", [this](const LoggedRequest&) { return get(modes_); });
  hub.route("PUT", "/v1/modes", [this](const LoggedRequest& r) { return add(modes_, r, false); });
  hub.route("PATCH", "/v1/modes", [this](const LoggedRequest& r) { return change(modes_, r, false); });
  hub.route("DELETE", "/v1/modes", [this](const LoggedRequest& r) { return remove(modes_, r); });
  hub.route("GET", "/v1/schedules", [this](const LoggedRequest&) { return get(schedules_); });
  hub.route("PUT", "/v1/schedules", [this](const LoggedRequest& r) { return add(schedules_, r, true); });
  hub.route("PATCH", "/v1/schedules", [this](const LoggedRequest& r) { return change(schedules_, r, true); });
  hub.route("DELETE", "/v1/schedules", [this](const LoggedRequest& r) { return remove(schedules_, r); });
  hub.route("GET", "/v1/timezones", [this](const LoggedRequest&) { return get(timezones_); });
}

}  // namespace halvane::testing
