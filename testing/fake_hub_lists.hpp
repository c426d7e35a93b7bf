#pragma once
// The fake hub's operation modes, schedules and time zones: lists kept in memory and served by
// GET, PUT, PATCH and DELETE on "/v1/modes" and "/v1/schedules" and GET on "/v1/timezones", so
// that a change one call makes is what the next read sees. Every FakeHub has them (empty at
// first); `fake-hub` keeps them in lists.json of its state folder.
//
//   hub.lists().set_modes(R"([{"i":1,"n":"Home"}])");
//   ... PUT /v1/modes {"n":"Away"} ...        // 201; the hub gives it the lowest free id, 2
//   hub.lists().modes();                      // [{"i":1,"n":"Home"},{"i":2,"n":"Away"}]
//
// A body that does not read is answered 400, an id the list lacks 404, a full list 409, each
// with a problem record. A changed schedule is stored as it was sent.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace halvane::testing {

class FakeHub;
struct LoggedRequest;
struct Reply;

class FakeHubLists {
 public:
  // Each a JSON array, replacing the list.
  void set_modes(std::string_view json_array);
  void set_schedules(std::string_view json_array);
  void set_timezones(std::string_view json_array);
  // All three from {"modes": [...], "schedules": [...], "timezones": [...]} (a missing key: empty).
  void load(const commons::json::Value& all);

  commons::json::Value modes() const;
  commons::json::Value schedules() const;
  commons::json::Value timezones() const;
  // {"modes": [...], "schedules": [...], "timezones": [...]}
  commons::json::Value all() const;

  // Called after every change, on the hub's thread.
  void on_change(std::function<void(const commons::json::Value& all)> observer);

  // Serves the routes on `hub` (its constructor does).
  void install(FakeHub& hub);

 private:
  Reply add(commons::json::Value& list, const LoggedRequest& r, bool schedule);
  Reply change(commons::json::Value& list, const LoggedRequest& r, bool schedule);
  Reply remove(commons::json::Value& list, const LoggedRequest& r);
  Reply get(const commons::json::Value& list) const;
  void changed();

  mutable std::mutex mutex_;
  commons::json::Value modes_ = commons::json::Value::array();
  commons::json::Value schedules_ = commons::json::Value::array();
  commons::json::Value timezones_ = commons::json::Value::array();
  std::function<void(const commons::json::Value&)> observer_;
};

}  // namespace halvane::testing
