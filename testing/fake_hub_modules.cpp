/*
 * Keeps an array of JSON module objects, edits them on request and sends the results to
 * subscribers. patch() finds the module by the id in the path, checks the body, changes the module
 * under the mutex and passes a copy to changed(), which pushes its message and then calls the
 * observer. update() lets the owner edit the whole array and announces every module in it.
 * Callbacks are copied under the lock and run after it is released, so they may call back into
 * this object.
 */
#include "testing/fake_hub_modules.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "testing/fake_hub.hpp"

namespace halvane::testing {

namespace json = commons::json;

namespace {

// Answers the telemetry route for as long as the text stored by set_telemetry() is empty.
constexpr std::string_view kTelemetry =
    R"({"cloud":{"s":0,"c":false,"cc":0,"wsd":0,"ns":0,"ct":0,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
    R"("w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"tp":{"i":0,"o":0},"ts":{},"nd":{},"er":[]},)"
    R"("local":{"cc":1,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
    R"("tp":{"i":0,"o":0},"ts":{}}})";

Reply problem(unsigned status, std::string_view detail) {
  return Reply{status, FakeHub::problem_body(status, 9, detail)};
}

// The path's segments after the leading slash, as received.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  // "/v1/modules/io-1/registers" gives "v1", "modules", "io-1" and "registers", so the id is at
  // index 2. Using <= lets a trailing slash yield a last, empty segment; without a further slash,
  // start moves past the size and the loop ends.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_u(const json::Value& v, std::uint64_t max) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= max; }
bool is_i64(const json::Value& v) { return v.is_number_integer(); }

// Sets `value` under `member` of the entry of `list` whose `key` equals `id`, or appends one.
void put(json::Value& list, const char* key, const json::Value& id, const char* member, json::Value value) {
  // With {"i":1,"v":5} in the list, writing 7 for id 1 changes that entry and keeps its other
  // members, while id 2 appends a new entry.
  for (auto& entry : list) {
    if (entry.is_object() && entry.contains(key) && entry[key] == id) {
      entry[member] = std::move(value);
      return;
    }
  }
  json::Value entry = json::Value::object();
  entry[key] = id;
  entry[member] = std::move(value);
  list.push_back(std::move(entry));
}

std::string message(const json::Value& module) {
  json::Value m = json::Value::object();
  m["t"] = "h";
  m["v"] = module;
  return json::write_value(m);
}

}  // namespace

void FakeHubModules::set(std::string_view json_array) {
  auto v = json::parse_value(json_array);
  // Bad text throws here, before the modules are touched; load() instead turns anything but an
  // array into an empty list.
  if (!v || !v->is_array()) throw std::invalid_argument("fake hub modules: not a JSON array");
  load(*v);
}

void FakeHubModules::load(const json::Value& array) {
  std::lock_guard lock(mutex_);
  modules_ = array.is_array() ? array : json::Value::array();
}

json::Value FakeHubModules::all() const {
  std::lock_guard lock(mutex_);
  return modules_;
}

std::vector<std::string> FakeHubModules::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : modules_) out.push_back(message(m));
  return out;
}

void FakeHubModules::set_telemetry(std::string_view json_object) {
  std::lock_guard lock(mutex_);
  telemetry_ = std::string(json_object);
}

void FakeHubModules::on_change(std::function<void(const json::Value&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::size_t FakeHubModules::subscribe(std::function<void(std::string)> push) {
  std::lock_guard lock(mutex_);
  // Ids count up and are not reused after unsubscribe(); as the map's keys they also make pushes
  // run in order of subscription.
  pushes_.emplace(next_push_, std::move(push));
  return next_push_++;
}

void FakeHubModules::unsubscribe(std::size_t id) {
  std::lock_guard lock(mutex_);
  // changed() and update() work on copies, so a push they have already copied may still run after
  // this returns. Whatever it captures has to outlive that call.
  pushes_.erase(id);
}

void FakeHubModules::changed(const json::Value& module) {
  std::function<void(const json::Value&)> observer;
  std::vector<std::function<void(std::string)>> pushes;
  json::Value all;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    for (const auto& [id, push] : pushes_) pushes.push_back(push);
    all = modules_;
  }
  // The message is built once for all subscribers, from the copy the caller made, so it shows the
  // module as that request left it even if another change has followed.
  const std::string text = message(module);
  for (const auto& push : pushes) push(text);
  if (observer) observer(all);
}

void FakeHubModules::update(const std::function<void(json::Value&)>& change) {
  std::function<void(const json::Value&)> observer;
  std::vector<std::function<void(std::string)>> pushes;
  json::Value all;
  {
    std::lock_guard lock(mutex_);
    // Runs with the mutex held, so `change` must edit only the array it is given and not call this
    // object's methods, which would lock again.
    change(modules_);
    observer = observer_;
    for (const auto& [id, push] : pushes_) pushes.push_back(push);
    all = modules_;
  }
  // Modules are pushed whether or not `change` touched them: two modules and three subscribers
  // make six pushes, then one observer call.
  for (const auto& m : all)
    for (const auto& push : pushes) push(message(m));
  if (observer) observer(all);
}

// `part`: "" (label or alias), "registers" or "configs".
Reply FakeHubModules::patch(const LoggedRequest& r, std::string_view part) {
  const auto path = segments(r.path());
  if (path.size() < 3) return problem(404, "no such module");
  const std::string& id = path[2];
  auto body = json::parse_value(r.body);
  if (!body || !body->is_object()) return problem(400, "bad body");
  // The const view keeps lookups from inserting members, but indexing a missing key is then
  // undefined, so each contains() below must stand before its index.
  const json::Value& b = *body;
  json::Value module;
  {
    std::lock_guard lock(mutex_);
    json::Value* found = nullptr;
    for (auto& m : modules_)
      if (m.is_object() && m.value("i", std::string()) == id) found = &m;
    if (found == nullptr) return problem(404, "no such module");
    json::Value& m = *found;
    if (part == "registers") {
      // Requiring exactly two members refuses a body with extras. The checks precede the first
      // write, so a refused request leaves the module unchanged.
      if (b.size() != 2 || !b.contains("i") || !is_u(b["i"], 255) || !b.contains("v") || !is_i64(b["v"]))
        return problem(400, "bad register write");
      if (!m.contains("r")) m["r"] = json::Value::array();
      put(m["r"], "i", b["i"], "v", b["v"]);
    } else if (part == "configs") {
      // Unlike a register value, a config value may be null, and it is stored as null.
      if (b.size() != 2 || !b.contains("k") || !is_u(b["k"], 255) || !b.contains("v") ||
          !(is_i64(b["v"]) || b["v"].is_null()))
        return problem(400, "bad config write");
      if (!m.contains("c")) m["c"] = json::Value::array();
      put(m["c"], "k", b["k"], "v", b["v"]);
    } else if (b.size() == 1 && b.contains("n") && b["n"].is_string()) {
      // The size of 1 keeps a label and an alias from coming in one body. An alias goes to "ra",
      // separate from the register values in "r", and its id may use the full 32-bit range.
      m["n"] = b["n"];
    } else if (b.size() == 1 && b.contains("a") && b["a"].is_object() && b["a"].size() == 2 && b["a"].contains("i") &&
               is_u(b["a"]["i"], 4294967295u) && b["a"].contains("n") && b["a"]["n"].is_string()) {
      if (!m.contains("ra") || !m["ra"].is_array()) m["ra"] = json::Value::array();
      put(m["ra"], "i", b["a"]["i"], "n", b["a"]["n"]);
    } else {
      return problem(400, "bad module change");
    }
    // Copied under the lock, because changed() runs without it and `found` could no longer be
    // relied on there.
    module = m;
  }
  changed(module);
  return Reply{204};
}

// Reboot and locate: 204 for a known module.
Reply FakeHubModules::act(const LoggedRequest& r) const {
  // Both routes carry the id as the third segment, as in "/v1/locate/io-1". Nothing is changed, so
  // nothing is pushed.
  const auto path = segments(r.path());
  if (path.size() < 3) return problem(404, "no such module");
  std::lock_guard lock(mutex_);
  for (const auto& m : modules_)
    if (m.is_object() && m.value("i", std::string()) == path[2]) return Reply{204};
  return problem(404, "no such module");
}

void FakeHubModules::install(FakeHub& hub) {
  // The empty part selects the label or alias branch, which patch() reaches when neither other
  // name matches.
  hub.route("PATCH", "/v1/modules/*", [this](const LoggedRequest& r) { return patch(r, ""); });
  hub.route("PATCH", "/v1/modules/*/registers", [this](const LoggedRequest& r) { return patch(r, "registers"); });
  hub.route("PATCH", "/v1/modules/*/configs", [this](const LoggedRequest& r) { return patch(r, "configs"); });
  hub.route("POST", "/v1/modules/*/reboot", [this](const LoggedRequest& r) { return act(r); });
  hub.route("POST", "/v1/locate/*", [this](const LoggedRequest& r) { return act(r); });
  hub.route("GET", "/v1/telemetry/tcp", [this](const LoggedRequest&) {
    std::lock_guard lock(mutex_);
    return Reply{200, telemetry_.empty() ? std::string(kTelemetry) : telemetry_};
  });
}

}  // namespace halvane::testing
