// The hub client against the fake hub over mutual TLS: the authenticated send, the token refresh,
// problem replies, path encoding and the REST update helpers. What the hub received is asserted
// from the fake hub's request log.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/tests/dirs.hpp"
#include "commons/hhub/rest_modules.hpp"
#include "commons/hhub/rest_users.hpp"
#include "commons/hhub/url.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/tls/hub_request.hpp"
#include "testing/fake_hub.hpp"
#include "testing/run_on.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace rest = commons::hhub::rest;
namespace body = commons::hhub::body;
using commons::tls::HttpResponse;
using commons::tls::HubRequest;
using commons::tls::Method;
using commons::tls::TokenData;
using commons::tls::TokenUpdate;
using halvane::testing::FakeHub;
using halvane::testing::FakeHubOptions;
using halvane::testing::LoggedRequest;
using halvane::testing::read_file;
using halvane::testing::Reply;
using halvane::testing::write_file;

constexpr const char* kClientSubject = "/O=Halvane Development/CN=Halvane Studio development client";

class HubClient : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = commons::runtime::Runtime::start(commons::runtime::Options{2, 2}).value();
    auto [tx, rx] = commons::runtime::channel<TokenUpdate>(2);
    sender_ = std::move(tx);
    updates_ = std::move(rx);
  }
  void TearDown() override { runtime_->shutdown(); }

  // Token data as the session hands it out, for a pair the hub issued to alice.
  TokenData token_data(const halvane::testing::TokenIssuer::Pair& pair, bool with_access = true) {
    return TokenData{pair.refresh_token,
                     with_access ? std::optional(pair.access_token) : std::nullopt,
                     sender_,
                     commons::modules::ModuleId{"hub-1"},
                     std::string("alice"),
                     gate_};
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return halvane::testing::run_on(*runtime_, std::move(aw));
  }

  commons::Result<HttpResponse> send(HubRequest request) {
    return run(commons::tls::send_with_token(std::move(request)));
  }

  HubRequest get(const std::string& path, const TokenData& data) {
    return HubRequest::create(client_, Method::get, hub_.base_url() + path).with_token(data).value();
  }

  std::vector<TokenUpdate> drained_updates() {
    std::vector<TokenUpdate> out;
    while (auto u = updates_.try_recv()) out.push_back(std::move(*u));
    return out;
  }

  FakeHub hub_;
  std::shared_ptr<const commons::tls::HttpsClient> client_ = halvane::testing::dev_hub_client();
  std::shared_ptr<commons::tls::RefreshGate> gate_ = std::make_shared<commons::tls::RefreshGate>();
  std::shared_ptr<commons::runtime::Runtime> runtime_;
  commons::runtime::Sender<TokenUpdate> sender_;
  commons::runtime::Receiver<TokenUpdate> updates_;
};

TEST_F(HubClient, SendsTheBearerTokenHeadersAndBodyOverMutualTls) {
  hub_.route("PUT", "/v1/config/deploy/program", Reply{204});
  auto pair = hub_.tokens().issue("alice");
  auto request = HubRequest::create(client_, Method::put, hub_.base_url() + "/v1/config/deploy/program")
                     .with_token(token_data(pair))
                     .value();
  request.header("Hlvn-Tx-Id", "7").raw_body("first").json(body::NameRef{"x"});
  auto reply = send(std::move(request));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 204u);

  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].target, "/v1/config/deploy/program");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + pair.access_token);
  EXPECT_EQ(log[0].header("Hlvn-Tx-Id"), "7");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("user-agent"), "HalvaneStudio/0.5.5");
  EXPECT_EQ(log[0].body, R"({"i":"x"})");
  EXPECT_EQ(log[0].client_subject, kClientSubject);
  EXPECT_TRUE(drained_updates().empty());
}

TEST_F(HubClient, RawBodyAfterJsonIsSentWithoutContentType) {
  hub_.route("PUT", "/v1/config/deploy/blocks", Reply{204});
  auto request = get("/v1/config/deploy/blocks", token_data(hub_.tokens().issue("alice")));
  request.method = Method::put;
  request.json(body::NameRef{"x"}).raw_body("block text");
  ASSERT_TRUE(send(std::move(request)).ok());
  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("content-type"), std::nullopt);
  EXPECT_EQ(log[0].body, "block text");
}

TEST_F(HubClient, A401RenewsTheTokensOnceAndSendsAgainWithTheNewToken) {
  hub_.route("GET", "/v1/modes", Reply{200, "[]"});
  auto pair = hub_.tokens().issue("alice");
  hub_.tokens().expire_access_tokens();
  auto request = get("/v1/modes", token_data(pair));
  request.header("Hlvn-Tx-Id", "3");
  auto reply = send(std::move(request));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200u);

  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/v1/modes");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + pair.access_token);
  // The refresh: same scheme, host and port; the refresh token; none of the request's headers.
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/v1/auth/refresh");
  EXPECT_EQ(log[1].header("authorization"), "Bearer " + pair.refresh_token);
  EXPECT_EQ(log[1].header("Hlvn-Tx-Id"), std::nullopt);
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[2].target, "/v1/modes");
  EXPECT_EQ(log[2].header("Hlvn-Tx-Id"), "3");

  // The new pair went to the session, tied to the hub and user it belongs to.
  auto updates = drained_updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(log[2].header("authorization"), "Bearer " + updates[0].access_token);
  EXPECT_NE(updates[0].access_token, pair.access_token);
  EXPECT_NE(updates[0].refresh_token, pair.refresh_token);
  EXPECT_EQ(updates[0].hhub_id, commons::modules::ModuleId{"hub-1"});
  EXPECT_EQ(updates[0].user, "alice");
}

TEST_F(HubClient, TokenDataWithoutAnAccessTokenRefreshesBeforeTheOnlySend) {
  hub_.route("GET", "/v1/modes", Reply{200, "[]"});
  commons::logger::testing::Capture capture;
  auto reply = send(get("/v1/modes", token_data(hub_.tokens().issue("alice"), false)));
  ASSERT_TRUE(reply.ok()) << reply.error();
  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/v1/auth/refresh");
  EXPECT_EQ(log[1].target, "/v1/modes");
  EXPECT_FALSE(capture.contains("HTTP RESPONSE: "));
}

TEST_F(HubClient, WithoutTokenDataNoAuthorizationIsSentAndA401IsHandedBack) {
  hub_.route("POST", "/v1/auth", Reply{401, FakeHub::problem_body(401, 1)}, true);
  auto request = HubRequest::create(client_, Method::post, hub_.base_url() + "/v1/auth");
  auto reply = send(std::move(request));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 401u);
  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), std::nullopt);
}

TEST_F(HubClient, RefreshFailuresEndTheCallAndHandNothingToTheSession) {
  struct Case {
    const char* name;
    Reply refresh;
    const char* error;
  };
  const Case cases[] = {
      {"refused", Reply{401, FakeHub::problem_body(401, 2)}, "401 Unauthorized"},
      {"no standard phrase", Reply{470}, "470 <unknown status code>"},
      {"2xx without body", Reply{204}, "error decoding response body"},
      {"not JSON", Reply{200, "<html>"}, "error decoding response body"},
      {"no token_type", Reply{200, R"({"access_token":"a","refresh_token":"r"})"}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    hub_.clear_log();
    hub_.route("GET", "/v1/auth/refresh", c.refresh, true);
    hub_.route("GET", "/v1/modes", Reply{200, "[]"});
    auto pair = hub_.tokens().issue("alice");
    hub_.tokens().expire_access_tokens();
    auto reply = send(get("/v1/modes", token_data(pair)));
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
    EXPECT_EQ(hub_.requests().size(), 2u) << c.name;  // the call and the refresh, no retry
    EXPECT_TRUE(drained_updates().empty()) << c.name;
  }
}

TEST_F(HubClient, A401OnTheRetryIsHandedToTheCallerAfterOneRefresh) {
  hub_.route("GET", "/v1/modes", Reply{401, FakeHub::problem_body(401, 2)}, true);
  auto reply = send(get("/v1/modes", token_data(hub_.tokens().issue("alice"))));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 401u);
  EXPECT_EQ(hub_.requests("GET", "/v1/modes").size(), 2u);
  EXPECT_EQ(hub_.requests("GET", "/v1/auth/refresh").size(), 1u);
  auto problem = rest::expect_status(std::move(reply), 200);
  ASSERT_FALSE(problem.ok());
  ASSERT_TRUE(problem.error().is_problem());
  EXPECT_EQ(problem.error().problem_details()->status, 401);
}

TEST_F(HubClient, ConcurrentCallsMeeting401ShareOneRefresh) {
  using namespace asio::experimental::awaitable_operators;
  hub_.route("GET", "/v1/modes", Reply{200, "[]"});
  hub_.route("GET", "/v1/timezones", Reply{200, "[]"});
  hub_.delay("GET", "/v1/auth/refresh", std::chrono::milliseconds(300));
  auto pair = hub_.tokens().issue("alice");
  hub_.tokens().expire_access_tokens();
  auto both = run([](HubRequest a, HubRequest b) -> asio::awaitable<std::pair<bool, bool>> {
    auto [ra, rb] =
        co_await (commons::tls::send_with_token(std::move(a)) && commons::tls::send_with_token(std::move(b)));
    co_return std::pair(ra.ok() && ra->status == 200, rb.ok() && rb->status == 200);
  }(get("/v1/modes", token_data(pair)), get("/v1/timezones", token_data(pair))));
  EXPECT_TRUE(both.first);
  EXPECT_TRUE(both.second);
  EXPECT_EQ(hub_.requests("GET", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(drained_updates().size(), 1u);

  // A later call that still holds the spent refresh token takes the renewed pair.
  hub_.clear_log();
  auto later = send(get("/v1/modes", token_data(pair)));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->status, 200u);
  EXPECT_TRUE(hub_.requests("GET", "/v1/auth/refresh").empty());
}

TEST_F(HubClient, CertificatesThatFailTheHubCheckGetNoRequestAndNoToken) {
  for (const char* leaf : {"other-ca-hub", "wrong-name", "cn-only"}) {
    FakeHub other(FakeHubOptions{.leaf = leaf});
    auto pair = other.tokens().issue("alice");
    auto request =
        HubRequest::create(client_, Method::get, other.base_url() + "/v1/modes").with_token(token_data(pair));
    auto reply = send(std::move(request).value());
    ASSERT_FALSE(reply.ok()) << leaf;
    EXPECT_NE(reply.error().find("server certificate rejected"), std::string::npos) << reply.error();
    EXPECT_TRUE(other.requests().empty()) << leaf;
  }
}

TEST(HubUrl, EachIdentifierIsOnePathSegment) {
  struct Case {
    const char* id;
    const char* url;  // empty: refused
  };
  const Case cases[] = {
      {"abc-1_2.3~", "https://10.0.0.5:8443/v1/modules/abc-1_2.3~"},
      {"a/b", "https://10.0.0.5:8443/v1/modules/a%2Fb"},
      {"%", "https://10.0.0.5:8443/v1/modules/%25"},
      {"a b?#", "https://10.0.0.5:8443/v1/modules/a%20b%3F%23"},
      {"\xC3\xA9", "https://10.0.0.5:8443/v1/modules/%C3%A9"},
      {"...", "https://10.0.0.5:8443/v1/modules/..."},
      {".", ""},
      {"..", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto url = commons::hhub::endpoint("https://10.0.0.5:8443/old/path?q=1", {"v1", "modules", c.id});
    if (*c.url) {
      ASSERT_TRUE(url.ok()) << c.id << ": " << url.error();
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url.ok()) << c.id;
      EXPECT_EQ(url.error(), std::string("invalid path segment \"") + c.id + "\"");
    }
  }
  EXPECT_EQ(commons::hhub::ws_url("192.168.1.20", 8443), "wss://192.168.1.20:8443/v1/ws");
}

TEST(HubRequestBuilder, RefreshUrlKeepsSchemeHostAndPortAndAMissingUrlFails) {
  auto request = HubRequest::create(nullptr, Method::get, "https://10.0.0.5:8443/v1/modes").with_token(TokenData{});
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->refresh_url, "https://10.0.0.5:8443/v1/auth/refresh");

  HubRequest no_url;
  auto refused = std::move(no_url).with_token(TokenData{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "No url given");
}

TEST_F(HubClient, ProblemRepliesAreReadFromTheBodyWhateverTheStatus) {
  const std::string problem401 = FakeHub::problem_body(401, 8, "who?");
  struct Case {
    const char* name;
    Reply reply;
    const char* other;  // null: a problem with status 401
  };
  const Case cases[] = {
      {"403 with a 401 problem", Reply{403, problem401}, nullptr},
      {"200 for a 204 call, empty", Reply{200}, "error decoding response body"},
      {"HTML", Reply{500, "<html><body>oops</body></html>"}, "error decoding response body"},
      {"truncated", Reply{500, problem401.substr(0, problem401.size() / 2)}, "error decoding response body"},
      {"no status", Reply{500, R"({"type":"t","title":null,"detail":null,"instance":9})"},
       "error decoding response body"},
      {"instance 0", Reply{500, R"({"type":"t","title":null,"status":500,"detail":null,"instance":0})"},
       "error decoding response body"},
      {"instance 11", Reply{500, R"({"type":"t","title":null,"status":500,"detail":null,"instance":11})"},
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    hub_.route("PATCH", "/v1/modules/*", c.reply);
    auto result = run(rest::update_module(hub_.base_url(), token_data(hub_.tokens().issue("alice")), client_, "m1",
                                          body::ModulePatch{}));
    ASSERT_FALSE(result.ok()) << c.name;
    if (c.other) {
      ASSERT_TRUE(result.error().is_other()) << c.name;
      EXPECT_EQ(*result.error().text(), c.other) << c.name;
    } else {
      ASSERT_TRUE(result.error().is_problem()) << c.name;
      EXPECT_EQ(result.error().problem_details()->status, 401) << c.name;
      EXPECT_EQ(result.error().problem_details()->detail, "who?") << c.name;
    }
  }
  EXPECT_TRUE(drained_updates().empty());
}

TEST_F(HubClient, AReplyOverTheBodyLimitFailsTheCall) {
  auto small = halvane::testing::dev_hub_client(commons::tls::HttpsOptions{.body_limit = 1024});
  hub_.route("PATCH", "/v1/modules/*", Reply{500, FakeHub::problem_body(500, 9, std::string(4096, 'x'))});
  auto result = run(
      rest::update_module(hub_.base_url(), token_data(hub_.tokens().issue("alice")), small, "m1", body::ModulePatch{}));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().is_other());
  EXPECT_NE(result.error().text()->find("the reply is larger than 1024 bytes"), std::string::npos)
      << *result.error().text();
}

TEST_F(HubClient, UpdateHelpersSendOnlyTheFieldsToChange) {
  hub_.route("PATCH", "/v1/iam/users/*", Reply{204});
  hub_.route("PATCH", "/v1/iam/groups", Reply{204});
  hub_.route("PATCH", "/v1/modules/*", Reply{204});
  const auto data = token_data(hub_.tokens().issue("alice"));
  const std::string base = hub_.base_url() + "/some/old/path";
  body::UserPatch name_only;
  name_only.n = "Bob";
  ASSERT_TRUE(run(rest::update_user(base, data, client_, "bob smith", name_only)).ok());
  ASSERT_TRUE(run(rest::update_user(base, data, client_, "bob", body::UserPatch{})).ok());
  body::GroupPatch group;
  group.i = 4;
  ASSERT_TRUE(run(rest::update_group(base, data, client_, group)).ok());
  body::ModulePatch alias;
  alias.a = commons::modules::model::MbedRegistryAlias{7, "Lamp"};
  ASSERT_TRUE(run(rest::update_module(base, data, client_, "mod 1", alias)).ok());

  struct Want {
    const char* target;
    const char* body;
  };
  const Want want[] = {
      {"/v1/iam/users/bob%20smith", R"({"n":"Bob"})"},
      {"/v1/iam/users/bob", "{}"},
      {"/v1/iam/groups", R"({"i":4})"},
      {"/v1/modules/mod%201", R"({"a":{"i":7,"n":"Lamp"}})"},
  };
  const auto log = hub_.requests();
  ASSERT_EQ(log.size(), std::size(want));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, "PATCH");
    EXPECT_EQ(log[i].target, want[i].target);
    EXPECT_EQ(log[i].body, want[i].body);
    EXPECT_EQ(log[i].header("content-type"), "application/json");
    EXPECT_EQ(log[i].header("authorization"), "Bearer " + *data.access_token);
  }

  // A refused identifier never reaches the hub.
  auto refused = run(rest::update_module(base, data, client_, "..", body::ModulePatch{}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*refused.error().text(), "invalid path segment \"..\"");
  EXPECT_EQ(hub_.requests().size(), std::size(want));
}

TEST_F(HubClient, NoTokenTextIsLoggedDuringARefreshCycle) {
  commons::logger::testing::Capture capture;
  hub_.route("GET", "/v1/modes", Reply{200, "[]"});
  auto pair = hub_.tokens().issue("alice");
  hub_.tokens().expire_access_tokens();
  ASSERT_TRUE(send(get("/v1/modes", token_data(pair))).ok());
  auto updates = drained_updates();
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_TRUE(capture.contains("HTTP RESPONSE: "));
  for (const auto& secret :
       {pair.access_token, pair.refresh_token, updates[0].access_token, updates[0].refresh_token}) {
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

TEST_F(HubClient, ARefreshWhoseUpdateCannotBeDeliveredStillSucceeds) {
  updates_.reset();
  commons::logger::testing::Capture capture;
  auto renewed = run(commons::tls::refresh_token(token_data(hub_.tokens().issue("alice")),
                                                 hub_.base_url() + "/v1/auth/refresh", client_));
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_TRUE(hub_.tokens().access_valid(*renewed->access_token));
  std::size_t lines = 0;
  for (const auto& r : capture.records()) lines += r.message == "Failed to send token update: channel closed";
  EXPECT_EQ(lines, 1u);
}

TEST(FakeHubProcess, TheStudiosClientReachesItAndItsLogShowsTheRequest) {
  halvane::testing::TempDir state;
  write_file(state.path() / "routes.json",
             R"([{"method":"GET","path":"/v1/modes","status":200,"json":[{"i":1,"n":"Home"}]}])");
  const std::string exe = base::tests::binary_dir().string() + "/bin/fake-hub";
  const std::string dir = state.path().string();
  std::vector<std::string> args{exe, "--port", "0", "--state", dir, "--issue", "alice"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  for (int i = 0; i < 200 && !std::filesystem::exists(state.path() / "port"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string port = read_file(state.path() / "port");
  auto tokens = commons::json::parse_value(read_file(state.path() / "tokens.json"));
  ASSERT_TRUE(tokens.ok());

  commons::tls::HttpRequest request(Method::get, "https://127.0.0.1:" + port.substr(0, port.find('\n')) + "/v1/modes");
  request.header("authorization", "Bearer " + (*tokens)["access_token"].get<std::string>());
  auto reply = halvane::testing::dev_hub_client()->send_blocking(request);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, R"([{"i":1,"n":"Home"}])");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = read_file(state.path() / "requests.jsonl");
  EXPECT_NE(log.find(R"("method":"GET","target":"/v1/modes")"), std::string::npos) << log;
  EXPECT_NE(log.find(kClientSubject), std::string::npos) << log;
}

}  // namespace
