#pragma once
// The fake hub's logic configuration and its deployment transactions, served on "/v1/config"
// (GET: the active configuration) and "/v1/config/deploy/{start,blocks,program,end}". Every
// FakeHub has them (an empty configuration at first); `fake-hub` keeps them in logic.json of its
// state folder.
//
//   POST /v1/config/deploy/start           // 204, "Hlvn-Tx-Id: 1": a transaction, nothing staged
//   POST /v1/config/deploy/blocks  (tx 1)  // 204: the configuration staged in transaction 1
//   PUT  /v1/config/deploy/program (tx 1)  // 204: one program staged, by its "mdata" "id"
//   POST /v1/config/deploy/end     (tx 1)  // 204: the staged configuration and programs become
//                                          // the active ones; the transaction is gone
//   hub.logic().active_config();           // what GET /v1/config answers
//
// Only a successful end changes what is active. A request without a transaction header, or with
// one that is no plain decimal number up to 255, is answered 400; a transaction that is not open
// 404; a body that is no configuration or no program 400; an end with nothing staged 409; each
// with a problem record. `fail` makes one later request of a step fail with a given reply (the
// request stages nothing).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace halvane::testing {

class FakeHub;
struct LoggedRequest;
struct Reply;

class FakeHubLogic {
 public:
  FakeHubLogic();
  ~FakeHubLogic();

  // The active configuration (a JSON object with "groups", "blocks", "links") and programs.
  void set_active_config(std::string_view json_object);
  commons::json::Value active_config() const;
  // The active programs by their "mdata" "id".
  std::map<std::string, commons::json::Value> active_programs() const;
  // The transactions started and not yet ended.
  std::size_t open_transactions() const;
  // The id the next start gives (then counting up, 255 followed by 0).
  void set_next_tx_id(std::uint8_t id);
  // The `nth` request (0: the next one) of `step` ("start", "blocks", "program", "end") from now
  // is answered with `reply` instead.
  void fail(std::string step, Reply reply, std::size_t nth = 0);

  // {"config": ..., "programs": {...}}, as logic.json holds it.
  void load(const commons::json::Value& all);
  commons::json::Value all() const;
  // Called after every change of the active configuration, on the hub's thread.
  void on_change(std::function<void(const commons::json::Value& all)> observer);

  // Serves the routes on `hub` (its constructor does).
  void install(FakeHub& hub);

 private:
  struct Staged {
    std::optional<commons::json::Value> config;
    std::map<std::string, commons::json::Value> programs;
  };
  struct Failure {
    std::size_t countdown = 0;
    std::shared_ptr<Reply> reply;
  };
  std::optional<Reply> injected(std::string_view step);
  Reply start();
  Reply stage_config(const LoggedRequest& r);
  Reply stage_program(const LoggedRequest& r);
  Reply end(const LoggedRequest& r);
  // The open transaction the request names, or the reply refusing it.
  Staged* transaction(const LoggedRequest& r, Reply& refused);

  mutable std::mutex mutex_;
  commons::json::Value config_;
  std::map<std::string, commons::json::Value> programs_;
  std::map<std::uint8_t, Staged> open_;
  std::uint8_t next_tx_ = 1;
  std::multimap<std::string, Failure, std::less<>> failures_;
  std::function<void(const commons::json::Value&)> observer_;
};

}  // namespace halvane::testing
