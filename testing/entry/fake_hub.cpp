// fake-hub: the hub double as a process of its own, for end-to-end runs of the real studio.
//
//   build/bin/fake-hub --port 0 --state DIR [--leaf hub] [--hub-id hub-1]
//                      [--user NAME:PASSWORD]... [--issue USER] [--firmware] [--firmware-port N]
//                      [--sample] [--long-tags]
//
// It listens on 127.0.0.1 (port 0: a free one) with mutual TLS from testing/pki/ and runs until
// SIGINT or SIGTERM. The state folder DIR carries what a test script sets and reads:
//   port            written at start: the port listened on
//   tokens.json     written for --issue USER: {"access_token": ..., "refresh_token": ...,
//                   "cloud_token": ...} (a token to paste for a cloud connect)
//   requests.jsonl  one line per request received: method, target, headers, body, client_subject
//   routes.json     read at start when present: [{"method", "path", "status", "body" (text) or
//                   "json" (any value), "headers" {name: value}, "delay_ms", "open"}]
//   ws.json         read at start when present: [{"refuse": status, "steps": [{"text": ..} |
//                   {"json": value} | {"binary": ..} | {"ping": true} | {"pause_ms": n} |
//                   {"close": true} | {"drop": true} | {"silence": true} | {"modules": true} |
//                   {"event": value} (the hub's event message carrying that event) |
//                   {"wait_file": name} (only pings until that file exists in the state folder)]}]
//   lists.json      the hub's operation modes, schedules and time zones: {"modes": [..],
//                   "schedules": [..], "timezones": [..]}; read at start when present and
//                   written after every change the studio makes
//   modules.json    the hub's modules, a JSON array of module objects ("v" of the full module
//                   message); read at start when present and written after every change
//   iam.json        the hub's users, groups, roles and labels: {"users": [..], "groups": [..],
//                   "roles": [..], "labels": [..]}; read at start when present and written
//                   after every change, then with "generated": [{"u": user, "t": token}] too
//   events.json     the hub's stored events, served by GET /v1/events: a JSON array; read at
//                   start when present
//   logic.json      the hub's active logic configuration and programs: {"config": {..},
//                   "programs": {id: program}}; read at start when present and written after
//                   every deployment that ends
// With --long-tags the WebSocket's module and event messages are tagged with the long names
// ("MbedModule", "Event") instead of the letters ("h", "e").
// With --firmware it also runs the firmware server double (testing/fake_firmware_server.hpp) on
// another free port (--firmware-port N: that one, and implies --firmware), with these files in the
// same folder:
//   firmware.json           read at start when present: {"catalogue": {group: reply body (any
//                           value)}, "files": {group: {name: the file in standard Base64}}}
//   firmware_port           written at start: the firmware server's port
//   firmware_requests.jsonl one line per request the firmware server received, as above
// With --sample it stands for a small installation (testing/sample/hub/): each of modules.json,
// iam.json, lists.json, events.json, firmware.json and ws.json that the state folder lacks is
// copied there from the sample before the files are read, the firmware server runs, and every
// three seconds each module is seen again and the temperature of the first sensor of "ow-1"
// (register 12) moves by a quarter of a degree between 20 and 23; each module's message goes
// to the WebSocket sessions that announce modules, and modules.json keeps what changed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/files.hpp"
#include "base/tests/dirs.hpp"
#include "commons/base64.hpp"
#include "commons/json/value.hpp"
#include "testing/fake_firmware_server.hpp"
#include "testing/fake_hub.hpp"
#include "testing/fake_hub_events.hpp"

namespace {

namespace json = commons::json;
using halvane::testing::FakeFirmwareServer;
using halvane::testing::FakeHub;
using halvane::testing::FakeHubOptions;
using halvane::testing::LoggedRequest;
using halvane::testing::Reply;
using halvane::testing::WsSession;
using halvane::testing::WsStep;

int usage(const char* why) {
  std::cerr << "fake-hub: " << why << "\n"
            << "usage: fake-hub --port N --state DIR [--leaf NAME] [--hub-id ID] [--user NAME:PASSWORD]... "
               "[--issue USER] [--firmware] [--firmware-port N] [--sample] [--long-tags]\n";
  return 2;
}

std::optional<json::Value> read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto v = json::parse_value(text.str());
  if (!v) {
    std::cerr << "fake-hub: " << path << ": " << v.error() << "\n";
    std::exit(2);
  }
  return std::move(v).value();
}

std::string text_or_json(const json::Value& entry, const char* text_key, const char* json_key) {
  if (entry.contains(text_key)) return entry[text_key].get<std::string>();
  if (entry.contains(json_key)) return json::write_value(entry[json_key]);
  return {};
}

void load_routes(FakeHub& hub, const json::Value& routes) {
  for (const auto& r : routes) {
    Reply reply;
    reply.status = r.value("status", 200u);
    reply.body = text_or_json(r, "body", "json");
    reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
    if (r.contains("headers")) {
      for (const auto& [name, value] : r["headers"].items()) reply.headers.emplace_back(name, value.get<std::string>());
    }
    hub.route(r.at("method").get<std::string>(), r.at("path").get<std::string>(), reply, r.value("open", false));
  }
}

void load_ws(FakeHub& hub, const json::Value& sessions, const std::filesystem::path& state, bool long_tags) {
  std::vector<WsSession> script;
  for (const auto& s : sessions) {
    WsSession session;
    session.refuse = s.value("refuse", 0u);
    for (const auto& step : s.value("steps", json::Value::array())) {
      if (step.contains("text") || step.contains("json"))
        session.steps.push_back(WsStep::text(text_or_json(step, "text", "json")));
      else if (step.contains("binary"))
        session.steps.push_back(WsStep::binary(step["binary"].get<std::string>()));
      else if (step.contains("ping"))
        session.steps.push_back(WsStep::ping());
      else if (step.contains("pause_ms"))
        session.steps.push_back(WsStep::pause(std::chrono::milliseconds(step["pause_ms"].get<int>())));
      else if (step.contains("close"))
        session.steps.push_back(WsStep::close());
      else if (step.contains("drop"))
        session.steps.push_back(WsStep::drop());
      else if (step.contains("silence"))
        session.steps.push_back(WsStep::silence());
      else if (step.contains("modules"))
        session.steps.push_back(WsStep::modules());
      else if (step.contains("event"))
        session.steps.push_back(
            WsStep::text(halvane::testing::event_frame(json::write_value(step["event"]), long_tags)));
      else if (step.contains("wait_file"))
        session.steps.push_back(WsStep::wait_file((state / step["wait_file"].get<std::string>()).string()));
    }
    script.push_back(std::move(session));
  }
  hub.ws_script(std::move(script));
}

json::Value request_line(const LoggedRequest& r) {
  json::Value v = json::Value::object();
  v["method"] = r.method;
  v["target"] = r.target;
  json::Value headers = json::Value::object();
  for (const auto& [n, value] : r.headers) headers[n] = value;
  v["headers"] = headers;
  v["body"] = r.body;
  v["client_subject"] = r.client_subject ? json::Value(*r.client_subject) : json::Value(nullptr);
  return v;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  if (auto w = base::files::write_atomic(path, text); !w)
    std::fprintf(stderr, "fake-hub: cannot write %s: %s\n", path.c_str(), w.error().message().c_str());
}

// Every request as one line of the file, in the order received.
std::function<void(const LoggedRequest&)> request_log(const std::filesystem::path& path) {
  std::ofstream(path, std::ios::trunc).close();
  auto mutex = std::make_shared<std::mutex>();
  return [path, mutex](const LoggedRequest& r) {
    std::lock_guard lock(*mutex);
    std::ofstream out(path, std::ios::app);
    out << json::write_value(request_line(r)) << "\n";
  };
}

void load_firmware(FakeFirmwareServer& server, const json::Value& firmware) {
  if (firmware.contains("catalogue")) {
    for (const auto& [group, body] : firmware["catalogue"].items()) {
      server.catalogue(group, {Reply{200, json::write_value(body)}});
    }
  }
  if (firmware.contains("files")) {
    for (const auto& [group, files] : firmware["files"].items()) {
      for (const auto& [name, data] : files.items()) {
        auto bytes = commons::base64::decode_nopad(data.get<std::string>());
        if (!bytes) {
          std::cerr << "fake-hub: firmware.json: " << name << ": write the file without padding\n";
          std::exit(2);
        }
        server.add_file(group, name, std::move(bytes).value());
      }
    }
  }
}

// The files of the sample installation that the state folder lacks, copied there.
void seed_sample(const std::filesystem::path& state) {
  const std::filesystem::path sample = base::tests::source_dir() / "testing/sample/hub";
  for (const char* name : {"modules.json", "iam.json", "lists.json", "events.json", "firmware.json", "ws.json"}) {
    std::error_code ec;
    if (std::filesystem::exists(state / name, ec)) continue;
    std::filesystem::copy_file(sample / name, state / name, ec);
    if (ec) {
      std::cerr << "fake-hub: cannot copy " << (sample / name) << ": " << ec.message() << "\n";
      std::exit(2);
    }
  }
}

// The sample installation's own life: every module seen again, the uptime counting, and one
// temperature moving up and down.
class SampleTicker {
 public:
  static constexpr auto kPeriod = std::chrono::seconds(3);
  static constexpr const char* kModule = "ow-1";
  static constexpr std::uint32_t kRegister = 12;
  static constexpr std::int64_t kLow = 20000, kHigh = 23000, kStep = 250;  // thousandths of a degree

  explicit SampleTicker(halvane::testing::FakeHubModules& modules) : modules_(modules) {
    tick(false);
    thread_ = std::thread([this] { run(); });
  }
  ~SampleTicker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SampleTicker(const SampleTicker&) = delete;
  SampleTicker& operator=(const SampleTicker&) = delete;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kPeriod, [this] { return stop_; })) {
      lock.unlock();
      tick(true);
      lock.lock();
    }
  }

  void tick(bool step) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kPeriod).count();
    modules_.update([&](json::Value& all) {
      for (auto& m : all) {
        if (!m.is_object()) continue;
        m["ls"] = static_cast<std::uint64_t>(seconds);
        if (step && m.contains("up") && m["up"].is_number_unsigned()) m["up"] = m["up"].get<std::uint64_t>() + micros;
        if (!step || m.value("i", std::string()) != kModule || !m.contains("r") || !m["r"].is_array()) continue;
        for (auto& r : m["r"]) {
          if (!r.is_object() || r.value("i", 0u) != kRegister || !r.contains("v") || !r["v"].is_number_integer())
            continue;
          std::int64_t next = r["v"].get<std::int64_t>() + rising_ * kStep;
          if (next > kHigh || next < kLow) {
            rising_ = -rising_;
            next = r["v"].get<std::int64_t>() + rising_ * kStep;
          }
          r["v"] = next;
        }
      }
    });
  }

  halvane::testing::FakeHubModules& modules_;
  std::int64_t rising_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> port;
  std::filesystem::path state;
  FakeHubOptions options;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::string> issue;
  bool firmware = false;
  int firmware_port = 0;
  bool sample = false;
  bool long_tags = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--firmware" || a == "--sample") {
      firmware = true;
      sample = sample || a == "--sample";
      continue;
    }
    if (a == "--long-tags") {
      long_tags = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage(("missing value for " + a).c_str());
    const std::string& v = args[++i];
    if (a == "--port")
      port = std::stoi(v);
    else if (a == "--state")
      state = v;
    else if (a == "--leaf")
      options.leaf = v;
    else if (a == "--hub-id")
      options.hub_id = v;
    else if (a == "--issue")
      issue.push_back(v);
    else if (a == "--firmware-port") {
      firmware = true;
      firmware_port = std::stoi(v);
      if (firmware_port < 0 || firmware_port > 65535) return usage("--firmware-port wants a port number");
    } else if (a == "--user") {
      const auto colon = v.find(':');
      if (colon == std::string::npos) return usage("--user wants NAME:PASSWORD");
      users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (!port || *port < 0 || *port > 65535 || state.empty()) return usage("--port and --state are required");
  std::filesystem::create_directories(state);
  if (sample) seed_sample(state);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the hub's thread inherits the mask

  options.port = static_cast<std::uint16_t>(*port);
  options.on_request = request_log(state / "requests.jsonl");
  FakeHub hub(std::move(options));
  std::unique_ptr<FakeFirmwareServer> firmware_server;
  if (firmware) {
    firmware_server = std::make_unique<FakeFirmwareServer>(true, request_log(state / "firmware_requests.jsonl"),
                                                           static_cast<std::uint16_t>(firmware_port));
    if (auto files = read_json(state / "firmware.json")) load_firmware(*firmware_server, *files);
    write_file(state / "firmware_port", std::to_string(firmware_server->port()) + "\n");
  }
  for (const auto& [name, password] : users) hub.add_user(name, password);
  if (auto lists = read_json(state / "lists.json")) hub.lists().load(*lists);
  hub.lists().on_change(
      [path = state / "lists.json"](const json::Value& all) { write_file(path, json::write_value(all)); });
  if (auto modules = read_json(state / "modules.json")) hub.modules().load(*modules);
  hub.modules().on_change(
      [path = state / "modules.json"](const json::Value& all) { write_file(path, json::write_value(all)); });
  if (auto iam = read_json(state / "iam.json")) hub.iam().load(*iam);
  hub.iam().on_change(
      [path = state / "iam.json"](const json::Value& all) { write_file(path, json::write_value(all)); });
  if (auto logic = read_json(state / "logic.json")) hub.logic().load(*logic);
  halvane::testing::FakeHubEvents events(hub);
  if (auto stored = read_json(state / "events.json")) events.load(*stored);
  hub.logic().on_change(
      [path = state / "logic.json"](const json::Value& all) { write_file(path, json::write_value(all)); });
  if (auto routes = read_json(state / "routes.json")) load_routes(hub, *routes);
  hub.modules().long_tags(long_tags);
  if (auto ws = read_json(state / "ws.json")) load_ws(hub, *ws, state, long_tags);
  for (const auto& user : issue) {
    auto pair = hub.tokens().issue(user);
    json::Value v = json::Value::object();
    v["access_token"] = pair.access_token;
    v["refresh_token"] = pair.refresh_token;
    v["cloud_token"] = hub.tokens().issue_cloud(user);
    write_file(state / "tokens.json", json::write_value(v));
  }
  std::unique_ptr<SampleTicker> ticker;
  if (sample) ticker = std::make_unique<SampleTicker>(hub.modules());
  write_file(state / "port", std::to_string(hub.port()) + "\n");
  std::cout << "fake-hub listening on 127.0.0.1:" << hub.port() << std::endl;
  if (firmware_server) std::cout << "firmware server on 127.0.0.1:" << firmware_server->port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
