// The real discovery listener against a responder, on a veth pair inside a private network
// namespace that the test makes itself (`unshare -rn`): no packet can leave the machine. The test
// runs itself again inside the namespace; where namespaces or veth pairs are not available it is
// skipped with the reason.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/logger/testing.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/mdns_responder.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace dns = halvane::testing::dns;
namespace listener = hlvn::mdns::listener;
using halvane::testing::Answer;
using halvane::testing::Harness;

constexpr const char* kInside = "HLVN_MDNS_IN_NAMESPACE";

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string self_path() {
  std::vector<char> buf(4096);
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

bool write_sysctl(const std::string& path, const char* value) {
  std::ofstream f(path);
  f << value;
  return static_cast<bool>(f.flush());
}

// Polls until `done` holds; a guard against a hang, not a measure of speed.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Inside the namespace: the studio's end hv0 (10.231.0.1/24) and the responder's end hv1
// (10.231.0.2/24) of one veth pair. Both ends are local addresses of this one namespace, so each
// must accept packets whose source is local.
void make_network() {
  ASSERT_TRUE(
      shell("ip link set lo up && ip link add hv0 type veth peer name hv1 && "
            "ip addr add 10.231.0.1/24 dev hv0 && ip addr add 10.231.0.2/24 dev hv1 && "
            "ip link set hv0 up && ip link set hv1 up"));
  for (const char* dev : {"all", "hv0", "hv1"}) {
    const std::string conf = std::string("/proc/sys/net/ipv4/conf/") + dev;
    ASSERT_TRUE(write_sysctl(conf + "/rp_filter", "0")) << conf;
    ASSERT_TRUE(write_sysctl(conf + "/accept_local", "1")) << conf;
  }
  ASSERT_TRUE(eventually(
      [] { return shell("ip link show hv0 | grep -q 'state UP' && ip link show hv1 | grep -q 'state UP'"); }));
}

const char* const kHub1 = R"({"host":"hub-1.local","port":443,"address":"10.231.0.20","txt":["did=0A1B","v=1"]})";
const char* const kHub2 = R"({"host":"hub-2.local","port":8443,"address":"10.231.0.21","txt":["v=2","did=0B2C"]})";
const char* const kHub3 = R"({"host":"hub-3.local","port":443,"address":"10.231.0.22","txt":["did=0C3D"]})";

void discover_inside() {
  make_network();
  if (::testing::Test::HasFatalFailure()) return;
  auto responder = dns::Responder::start("10.231.0.2");
  ASSERT_TRUE(responder.ok()) << responder.error();

  commons::logger::testing::Capture log;
  auto app = std::make_shared<halvane::testing::FakeAppHandle>();
  Harness h(hlvn::dispatch::commands::table(), app);
  auto repo = std::make_shared<hlvn::mdns::MdnsRepository>(app);
  h.registry().manage(repo);
  // The machine's own enumeration, narrowed to the studio's end of the pair.
  listener::ListenerOptions options{listener::named_interfaces({"hv0"}), std::chrono::seconds(5)};
  repo->start_listener(h.executor(), options);

  // The responder's log: one query, from the group port of the studio's address, byte for byte.
  auto query = (*responder)->receive(std::chrono::seconds(10));
  ASSERT_TRUE(query.has_value()) << "no query reached the responder";
  EXPECT_EQ(query->from, "10.231.0.1:5353");
  const dns::Bytes expected = {0,   0,   0,   0,   0,   1,   0,   0,   0,  0,   0,   0,   8,
                               '_', 'h', 'a', 'l', 'v', 'a', 'n', 'e', 4,  '_', 't', 'c', 'p',
                               5,   'l', 'o', 'c', 'a', 'l', 0,   0,   12, 0,   1};
  EXPECT_EQ(query->bytes, expected);

  // Two hubs answer; the first twice, under two addresses, with one device id.
  ASSERT_TRUE((*responder)->send(dns::hub_answer({"hub-1", "hub-1.local", 443, "10.231.0.20", {"did=0A1B", "v=1"}})));
  ASSERT_TRUE((*responder)->send(dns::hub_answer({"hub-1", "hub-1.local", 443, "10.231.0.30", {"did=0A1B", "v=1"}})));
  ASSERT_TRUE((*responder)->send(dns::hub_answer({"hub-2", "hub-2.local", 8443, "10.231.0.21", {"v=2", "did=0B2C"}})));
  ASSERT_TRUE(eventually([&] { return app->events().size() >= 2; }));
  EXPECT_EQ(h.invoke("get_servers"), Answer::ok("[" + std::string(kHub1) + "," + kHub2 + "]"));

  // A third hub announces itself later, unasked.
  ASSERT_TRUE((*responder)->send(dns::hub_answer({"hub-3", "hub-3.local", 443, "10.231.0.22", {"did=0C3D"}})));
  ASSERT_TRUE(eventually([&] { return app->events().size() >= 3; }));
  EXPECT_EQ(h.invoke("get_servers"), Answer::ok("[" + std::string(kHub1) + "," + kHub2 + "," + kHub3 + "]"));
  const std::vector<std::pair<std::string, std::string>> events = {{"mdns", kHub1}, {"mdns", kHub2}, {"mdns", kHub3}};
  EXPECT_EQ(app->events(), events);

  // The query was sent once only, and the receiver ends when asked.
  EXPECT_FALSE((*responder)->receive(std::chrono::milliseconds(300)).has_value());
  repo->stop_listener();
  EXPECT_TRUE(log.contains("Listening on Ok(224.0.0.251:5353)"));
  EXPECT_TRUE(log.contains("mDNS timed out"));
  for (const auto& r : log.records()) EXPECT_NE(r.level, commons::logger::Level::Error) << r.message;
}

TEST(DiscoveryInNamespace, ListsEachHubOnceAndAddsOneAnnouncedLater) {
  if (std::getenv(kInside) != nullptr) {
    discover_inside();
    return;
  }
  if (!shell("unshare -rn true >/dev/null 2>&1")) {
    GTEST_SKIP() << "no private network namespace: `unshare -rn` is not permitted here";
  }
  if (!shell("unshare -rn ip link add t0 type veth peer name t1 >/dev/null 2>&1")) {
    GTEST_SKIP() << "no veth pair can be made in a private network namespace";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  halvane::testing::TempDir tmp;
  const auto out = tmp / "inside.log";
  const std::string command = std::string(kInside) + "=1 unshare -rn '" + self_path() +
                              "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " > '" +
                              out.string() + "' 2>&1";
  const bool passed = shell(command);
  const std::string inside = halvane::testing::read_file(out);
  EXPECT_TRUE(passed) << inside;
  EXPECT_NE(inside.find("[  PASSED  ] 1 test"), std::string::npos) << inside;
}

}  // namespace
