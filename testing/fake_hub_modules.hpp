#pragma once
// The fake hub's modules: each kept as the "v" of its full module message and served by the
// module routes, so that a change one call makes is what the hub announces next:
//   PATCH /v1/modules/<id>            {"n": label} or {"a": {"i", "n"}} (a register alias)
//   PATCH /v1/modules/<id>/registers  {"i", "v"}        PATCH /v1/modules/<id>/configs {"k", "v"}
//   POST  /v1/modules/<id>/reboot     POST /v1/locate/<id>     GET /v1/telemetry/tcp
// Each change answers 204 and pushes the module's full message to every WebSocket session that
// plays WsStep::modules(); an unknown module is 404, a body that does not read 400, each with a
// problem record. Every FakeHub has them (none at first); `fake-hub` keeps them in modules.json.
//
//   hub.modules().set(R"([{"i":"io-1","t":3,"up":1,"ls":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}])");
//   hub.ws_script({WsSession{0, {WsStep::modules()}}});   // announces io-1, then every change

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/value.hpp"

namespace halvane::testing {

class FakeHub;
struct LoggedRequest;
struct Reply;

class FakeHubModules {
 public:
  // A JSON array of module objects, replacing every module.
  void set(std::string_view json_array);
  void load(const commons::json::Value& array);
  // The module objects, in the order given.
  commons::json::Value all() const;
  // The full module message {"t":"h","v":module} of every module, in order.
  std::vector<std::string> messages() const;
  // The answer of GET /v1/telemetry/tcp (a JSON object; a small valid record at first).
  void set_telemetry(std::string_view json_object);

  // A change the hub makes by itself (a value measured, a module seen again): `change` edits the
  // module objects, then every module's full message is pushed and the observer called once.
  void update(const std::function<void(commons::json::Value& modules)>& change);

  // Called with all() after every change, on the hub's thread (or update()'s caller's).
  void on_change(std::function<void(const commons::json::Value& all)> observer);
  // Receives the full message of each changed module until unsubscribed.
  std::size_t subscribe(std::function<void(std::string message)> push);
  void unsubscribe(std::size_t id);

  // Serves the routes on `hub` (its constructor does).
  void install(FakeHub& hub);

 private:
  Reply patch(const LoggedRequest& r, std::string_view part);
  Reply act(const LoggedRequest& r) const;
  void changed(const commons::json::Value& module);

  mutable std::mutex mutex_;
  commons::json::Value modules_ = commons::json::Value::array();
  std::string telemetry_;
  std::function<void(const commons::json::Value&)> observer_;
  std::map<std::size_t, std::function<void(std::string)>> pushes_;
  std::size_t next_push_ = 0;
};

}  // namespace halvane::testing
