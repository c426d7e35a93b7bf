/*
 * Stages a configuration and its programs per numbered transaction and swaps them in as the active
 * ones when the transaction ends. start() opens an entry in open_, the two stage methods fill it,
 * and end() moves its contents to config_ and programs_ and erases it. Each deployment route first
 * asks injected() whether a planned failure is due, and if so its handler does not run. One mutex
 * guards all the state, and the observer is called after it is released.
 */
#include "testing/fake_hub_logic.hpp"

#include "testing/fake_hub.hpp"

namespace halvane::testing {

namespace json = commons::json;

namespace {

constexpr std::string_view kTxHeader = "Hlvn-Tx-Id";

// Holds the same three lists that stage_config() demands, so the starting configuration has the
// shape of a staged one.
json::Value empty_config() {
  json::Value v = json::Value::object();
  v["groups"] = json::Value::array();
  v["blocks"] = json::Value::array();
  v["links"] = json::Value::array();
  return v;
}

Reply problem(unsigned status, std::string_view detail) {
  return Reply{status, FakeHub::problem_body(status, 7, detail)};
}

// The transaction header as the hub wants it: decimal digits, no sign, no leading zero, <= 255.
std::optional<std::uint8_t> tx_of(const LoggedRequest& r) {
  auto h = r.header(kTxHeader);
  // At most three digits get through, so v cannot exceed 999 and the sum cannot overflow. "0" and
  // "42" pass, "042" fails on its leading zero, and "300" fails the range test below.
  if (!h || h->empty() || h->size() > 3 || (h->size() > 1 && h->front() == '0')) return std::nullopt;
  unsigned v = 0;
  for (char c : *h) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

FakeHubLogic::FakeHubLogic() : config_(empty_config()) {}
FakeHubLogic::~FakeHubLogic() = default;

void FakeHubLogic::set_active_config(std::string_view json_object) {
  auto v = json::parse_value(json_object);
  std::lock_guard lock(mutex_);
  // Text that does not parse gives the empty configuration instead of an exception. The active
  // programs stay as they were, and the observer is not called.
  config_ = v ? std::move(v).value() : empty_config();
}

json::Value FakeHubLogic::active_config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::map<std::string, json::Value> FakeHubLogic::active_programs() const {
  std::lock_guard lock(mutex_);
  return programs_;
}

std::size_t FakeHubLogic::open_transactions() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void FakeHubLogic::set_next_tx_id(std::uint8_t id) {
  std::lock_guard lock(mutex_);
  next_tx_ = id;
}

void FakeHubLogic::fail(std::string step, Reply reply, std::size_t nth) {
  std::lock_guard lock(mutex_);
  // Several failures may wait for one step, hence the multimap. The reply sits behind a shared_ptr
  // because the header only declares Reply, and shared_ptr can hold an incomplete type.
  failures_.emplace(std::move(step), Failure{nth, std::make_shared<Reply>(std::move(reply))});
}

void FakeHubLogic::load(const json::Value& all) {
  std::lock_guard lock(mutex_);
  config_ = all.contains("config") ? all["config"] : empty_config();
  programs_.clear();
  if (all.contains("programs")) {
    for (const auto& [id, program] : all["programs"].items()) programs_.emplace(id, program);
  }
}

json::Value FakeHubLogic::all() const {
  std::lock_guard lock(mutex_);
  json::Value v = json::Value::object();
  v["config"] = config_;
  // Set before the loop so that having no programs still yields an empty object under the key.
  v["programs"] = json::Value::object();
  for (const auto& [id, program] : programs_) v["programs"][id] = program;
  return v;
}

void FakeHubLogic::on_change(std::function<void(const json::Value&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::optional<Reply> FakeHubLogic::injected(std::string_view step) {
  std::lock_guard lock(mutex_);
  auto [first, last] = failures_.equal_range(step);
  std::optional<Reply> out;
  // Each call counts as one request of the step: entries at 0 are due and erased, the others count
  // down. With A planned at 0 and B at 1, the first request gets A while B drops to 0, and the
  // second gets B. If two are due together, the one added first is returned and both are used up.
  for (auto it = first; it != last;) {
    if (it->second.countdown == 0) {
      if (!out) out = *it->second.reply;
      it = failures_.erase(it);
    } else {
      --it->second.countdown;
      ++it;
    }
  }
  return out;
}

// The caller must hold the mutex, and the pointer into open_ is good only until that entry is
// erased or the lock released. `refused` is written only when the result is null.
FakeHubLogic::Staged* FakeHubLogic::transaction(const LoggedRequest& r, Reply& refused) {
  auto tx = tx_of(r);
  if (!tx) {
    refused = problem(400, "missing or malformed transaction header");
    return nullptr;
  }
  auto it = open_.find(*tx);
  if (it == open_.end()) {
    refused = problem(404, "no such transaction");
    return nullptr;
  }
  return &it->second;
}

Reply FakeHubLogic::start() {
  std::lock_guard lock(mutex_);
  const std::uint8_t tx = next_tx_++;
  // Assignment, not insertion: once the 8-bit counter has wrapped round to an id that is still
  // open, that transaction is replaced by a blank one.
  open_[tx] = Staged{};
  return Reply{204, {}, {{std::string(kTxHeader), std::to_string(tx)}}};
}

Reply FakeHubLogic::stage_config(const LoggedRequest& r) {
  std::lock_guard lock(mutex_);
  Reply refused;
  Staged* staged = transaction(r, refused);
  if (!staged) return refused;
  auto v = json::parse_value(r.body);
  if (!v || !v->is_object()) return problem(400, "configuration is no JSON object");
  for (const char* key : {"groups", "blocks", "links"}) {
    if (!v->contains(key) || !(*v)[key].is_array()) return problem(400, "configuration lacks a list");
  }
  staged->config = std::move(v).value();
  return Reply{204};
}

Reply FakeHubLogic::stage_program(const LoggedRequest& r) {
  std::lock_guard lock(mutex_);
  Reply refused;
  Staged* staged = transaction(r, refused);
  if (!staged) return refused;
  auto v = json::parse_value(r.body);
  if (!v || !v->is_object() || !v->contains("mdata") || !(*v)["mdata"].is_object() || !(*v)["mdata"].contains("id") ||
      !(*v)["mdata"]["id"].is_string() || !v->contains("source")) {
    return problem(400, "no program");
  }
  // The id is copied out first, because the next line moves the document it lives in. Staging the
  // same id again replaces the earlier program.
  const std::string id = (*v)["mdata"]["id"].get<std::string>();
  staged->programs.insert_or_assign(id, std::move(v).value());
  return Reply{204};
}

Reply FakeHubLogic::end(const LoggedRequest& r) {
  std::function<void(const json::Value&)> observer;
  {
    std::lock_guard lock(mutex_);
    Reply refused;
    Staged* staged = transaction(r, refused);
    if (!staged) return refused;
    // Programs alone are not enough to end a transaction. This refusal leaves it open, so a
    // configuration can still be staged and the end repeated.
    if (!staged->config) return problem(409, "nothing staged");
    config_ = std::move(*staged->config);
    // The whole map is replaced, so an active program that was not staged again in this
    // transaction disappears.
    programs_ = std::move(staged->programs);
    // `staged` points into this entry, so it goes only after both moves. The header can be read
    // again without a check because transaction() has already accepted it.
    open_.erase(*tx_of(r));
    observer = observer_;
  }
  if (observer) observer(all());
  return Reply{204};
}

void FakeHubLogic::install(FakeHub& hub) {
  auto step = [this](std::string_view name, Reply (FakeHubLogic::*serve)(const LoggedRequest&)) {
    // `name` is a view, which stays valid here because every caller passes a string literal.
    // injected() has released the mutex by the time the handler locks it.
    return [this, name, serve](const LoggedRequest& r) {
      if (auto failed = injected(name)) return *failed;
      return (this->*serve)(r);
    };
  };
  hub.route("GET", "/v1/config", [this](const LoggedRequest&) {
    return Reply{200, json::write_value(active_config())};
  });
  hub.route("POST", "/v1/config/deploy/start", [this](const LoggedRequest&) {
    if (auto failed = injected("start")) return *failed;
    return start();
  });
  hub.route("POST", "/v1/config/deploy/blocks", step("blocks", &FakeHubLogic::stage_config));
  hub.route("PUT", "/v1/config/deploy/program", step("program", &FakeHubLogic::stage_program));
  hub.route("POST", "/v1/config/deploy/end", step("end", &FakeHubLogic::end));
}

}  // namespace halvane::testing
