// http::call of block scripts against the loopback web server (plain and TLS): what the server
// received, what reaches the script's "http::on_response", the limits on time, size, headers and
// requests in flight, the charsets of reply bodies, and the calls refused before anything is sent.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "commons/hlvm/ext.hpp"
#include "commons/hlvm/ext/charset.hpp"
#include "commons/hlvm/ext/http.hpp"
#include "commons/hlvm/ext/http_client.hpp"
#include "commons/logger/testing.hpp"
#include "commons/tests/hlvm_support.hpp"
#include "halang/vm.hpp"
#include "testing/temp_dir.hpp"
#include "testing/web_server.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;
using halvane::testing::HttpResponse;
using halvane::testing::WebServer;
using halvane::testing::WebStep;
using halvane::testing::wire;
using hlvm::ext::http_client::Client;
using hlvm::ext::http_client::Reply;
using hlvm::ext::http_client::Request;
using hlvm::ext::http_client::Settings;
using logger::Level;
using logger::testing::Capture;
using logic::events::BlockIoDirection;
using logic::events::BlockStateEvent;

// The runtime's part: an executor with a thread of its own.
class Executor {
 public:
  Executor() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Executor() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor get() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

HttpResponse response(unsigned status, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpResponse r{static_cast<bhttp::status>(status), 11};
  for (const auto& [n, v] : headers) r.insert(n, v);
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

Settings dev_settings() {
  Settings s;
  s.trust_file = halvane::testing::pki_file("ca.pem");
  return s;
}

Result<Reply> send(Executor& ex, const Client& client, std::string method, const std::string& url,
                   hlvm::ext::http_client::Headers headers = {}, std::string body = {}) {
  Request request{std::move(method), boost::urls::parse_uri(url).value(), std::move(headers), std::move(body)};
  std::promise<Result<Reply>> done;
  auto reply = done.get_future();
  asio::co_spawn(
      ex.get(), [&]() -> asio::awaitable<void> { done.set_value(co_await client.send(std::move(request))); },
      asio::detached);
  return reply.get();
}

TEST(ScriptHttpClient, RepliesAndFailuresOverHttpAndHttps) {
  Executor ex;
  struct Case {
    std::string name;
    std::vector<WebStep> steps;
    std::string error;  // a reply is expected when empty
    unsigned status = 0;
    std::optional<std::string> body = std::nullopt;
    Settings settings = dev_settings();
  };
  const std::string big(17u * 1024 * 1024, 'x');
  Settings quick = dev_settings();
  quick.total_timeout = 400ms;
  const std::string head_of_100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  const Case cases[] = {
      {"a reply", {WebStep::send(wire(response(200, "hello", {{"X-Token", "t1"}})))}, "", 200, "hello"},
      {"an error status with a body", {WebStep::send(wire(response(404, "gone")))}, "", 404, "gone"},
      {"a redirect is handed back, not followed",
       {WebStep::send(wire(response(302, "", {{"Location", "/elsewhere"}})))},
       "",
       302,
       ""},
      {"17 MiB are refused", {WebStep::send(wire(response(200, big)))}, "the reply is larger than 16777216 bytes"},
      {"a body cut off comes without a body", {WebStep::send(head_of_100), WebStep::close()}, "", 200, std::nullopt},
      {"a server that never answers", {WebStep::hang()}, "no complete reply within 0.4 s", 0, {}, quick},
      {"an answer slower than the deadline",
       {WebStep::send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), WebStep::pause(2s), WebStep::send("cd")},
       "no complete reply within 0.4 s",
       0,
       {},
       quick},
      // "end of stream", or over TLS "stream truncated".
      {"a closed connection before any reply", {WebStep::close()}, "*"},
  };
  for (const auto scheme : {WebServer::Scheme::Http, WebServer::Scheme::Https}) {
    WebServer server(scheme);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (scheme == WebServer::Scheme::Https ? " (https)" : " (http)"));
      const std::string path = "/case" + std::to_string(&c - cases);
      server.route("GET", path, c.steps);
      const Client client(c.settings);
      auto reply = send(ex, client, "GET", server.url(path));
      if (!c.error.empty()) {
        ASSERT_FALSE(reply.ok());
        if (c.error != "*") {
          EXPECT_EQ(reply.error(), c.error);
        }
        continue;
      }
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body, c.body);
    }
    // The redirect was not followed: one request each, nothing to /elsewhere.
    for (const auto& r : server.requests()) EXPECT_NE(r.target(), "/elsewhere");
  }
}

TEST(ScriptHttpClient, TheServerGetsTheRequestAsMadeAndRepliesKeepTheirHeaders) {
  Executor ex;
  WebServer server(WebServer::Scheme::Https);
  server.route("PROPFIND", "/dav?depth=1",
               response(207, "ok", {{"X-One", "1"}, {"X-One", "2"}, {"Set-Cookie", "a=b"}}));
  server.route("GET", "/plain", response(200, "p"));
  const Client client(dev_settings());
  auto reply =
      send(ex, client, "PROPFIND", server.url("/dav?depth=1"), {{"X-Api-Key", "k"}, {"Accept", "*/*"}}, "<q/>");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 207u);
  const hlvm::ext::http_client::Headers expected_head = {{"x-one", "1"}, {"x-one", "2"}, {"set-cookie", "a=b"}};
  EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), reply->headers.begin()));
  ASSERT_TRUE(send(ex, client, "GET", server.url("/plain")).ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method_string(), "PROPFIND");
  EXPECT_EQ(requests[0]["X-Api-Key"], "k");
  EXPECT_EQ(requests[0]["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].body(), "<q/>");
  // An empty body sends no body at all.
  EXPECT_EQ(requests[1].count(bhttp::field::content_length), 0u);
  EXPECT_EQ(requests[1].count(bhttp::field::transfer_encoding), 0u);
}

TEST(ScriptHttpClient, RequestsOutsideTheLimitsFailBeforeOrAtConnecting) {
  Executor ex;
  WebServer server(WebServer::Scheme::Https);
  server.route("GET", "/", response(200, "x"));
  const std::string closed_port = [] {
    WebServer gone(WebServer::Scheme::Http);
    return std::to_string(gone.port());
  }();
  struct Case {
    std::string name, url;
    hlvm::ext::http_client::Headers headers;
    std::string error;
    Settings settings = dev_settings();
  };
  const Case cases[] = {
      {"another scheme", "ftp://127.0.0.1/x", {}, "unsupported URL scheme \"ftp\": only http and https are supported"},
      {"user info", "http://me:secret@127.0.0.1/", {}, "a URL with user info is refused"},
      {"a header name with a space", server.url("/"), {{"X A", "1"}}, "invalid header name \"X A\""},
      {"a header value with CR LF", server.url("/"), {{"X-A", "1\r\nX-B: 2"}}, "invalid value of header \"X-A\""},
      {"nothing listening",
       "http://127.0.0.1:" + closed_port + "/",
       {},
       "cannot connect to 127.0.0.1:" + closed_port + ": Connection refused"},
      // The system's trust store does not hold the development CA.
      {"a certificate the trust store does not know", server.url("/"), {}, "", Settings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Client client(c.settings);
    auto reply = send(ex, client, "GET", c.url, c.headers);
    ASSERT_FALSE(reply.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(reply.error().find("secret"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The trust file is read for the first https request, not when the client is made (the studio
// makes its client while the window opens); copies and requests in flight together share one reading.
TEST(ScriptHttpClient, TheTrustFileIsReadAtTheFirstHttpsRequest) {
  Executor ex;
  WebServer plain(WebServer::Scheme::Http);
  WebServer secure(WebServer::Scheme::Https);
  plain.route("GET", "/", response(200, "plain"));
  secure.route("GET", "/", response(200, "secure"));
  const TempDir dir;
  Settings settings;
  settings.trust_file = dir / "ca.pem";

  // Made while the file is missing; it is there by the first https request.
  const Client client(settings);
  const Client copy = client;
  auto first = send(ex, client, "GET", plain.url("/"));
  ASSERT_TRUE(first.ok()) << first.error();
  std::filesystem::copy_file(halvane::testing::pki_file("ca.pem"), dir / "ca.pem");
  std::vector<std::future<Result<Reply>>> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(
        std::async(std::launch::async, [&, i] { return send(ex, i % 2 ? copy : client, "GET", secure.url("/")); }));
  for (auto& r : replies) {
    auto reply = r.get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "secure");
  }

  // Read once: a file that goes away afterwards changes nothing for the same client.
  std::filesystem::remove(dir / "ca.pem");
  auto again = send(ex, copy, "GET", secure.url("/"));
  EXPECT_TRUE(again.ok()) << again.error();
  // A client that never found its file fails every https request with that error, and http still goes.
  const Client missing(settings);
  auto refused = send(ex, missing, "GET", secure.url("/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("ca.pem"), std::string::npos) << refused.error();
  EXPECT_EQ(send(ex, missing, "GET", secure.url("/")).error(), refused.error());
  EXPECT_TRUE(send(ex, missing, "GET", plain.url("/")).ok());
  EXPECT_EQ(secure.requests().size(), 5u);
}

TEST(ScriptHttpCharset, BodiesAreDecodedByTheirDeclaredCharset) {
  using hlvm::ext::charset::decode;
  struct Case {
    std::string name, body;
    std::optional<std::string> content_type;
    std::string text;
  };
  const Case cases[] = {
      {"ISO-8859-1 (read as windows-1252)", "caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},
      {"a quoted label, in any case", "\xE9", "text/plain; format=flowed; charset=\" Latin1 \"", "é"},
      {"UTF-16LE by its byte-order mark, over the label", std::string("\xFF\xFEh\0i\0", 6),
       "text/plain; charset=latin1", "hi"},
      {"UTF-16BE by its byte-order mark", std::string("\xFE\xFF\0h\0\xE9", 6), std::nullopt, "hé"},
      {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBFok", std::nullopt, "ok"},
      {"no Content-Type: UTF-8", "zażółć", std::nullopt, "zażółć"},
      {"an unknown charset: UTF-8", "\xC3\xA9", "text/plain; charset=klingon", "é"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b\xC3",
       "text/plain; charset=utf-8", "a\uFFFDb\uFFFD"},
      {"Shift_JIS", "\x93\xfa\x96\x7b", "text/html; charset=shift_jis", "日本"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "text/plain;charset=koi8-r", "Привет"},
      {"a malformed sequence in EUC-JP", "\xa4\xa2\xff\xa4\xa4", "text/plain; charset=euc-jp", "あ\uFFFDい"},
      {"a sequence cut off at the end", "\xa4\xa2\xa4", "text/plain; charset=euc-jp", "あ\uFFFD"},
      {"the replacement encoding", "anything", "text/plain; charset=iso-2022-kr", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.body, c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt), c.text);
  }
}

// Callbacks scheduled by the requests, kept for the test to run.
class RecordingScheduler : public logic::callback::CallbackScheduler {
 public:
  std::uint64_t schedule(logic::callback::LogicCallback callback) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = callback.id;
    callbacks_.push_back(std::move(callback));
    changed_.notify_all();
    return id;
  }
  void cancel(std::uint64_t) override {}
  std::vector<logic::callback::LogicCallback> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return callbacks_.size() >= count; });
    return std::move(callbacks_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<logic::callback::LogicCallback> callbacks_;
};

LogicBlockDescriptor caller() {
  LogicBlockDescriptor d;
  d.id = {"acme", "caller", 1};
  d.group = LogicBlockType::Process;
  d.inputs = {io("in", VarType::Number, "0")};
  d.outputs = {io("status", VarType::Number, "-1"), io("body", VarType::String, ""), io("type", VarType::String, ""),
               io("count", VarType::Number, "-1")};
  d.config = {var("url", VarType::String, "")};
  return d;
}

const std::string kOnResponse =
    "extern fn http::on_response(status, body, headers) {\n"
    "output::set(\"status\", status)\n"
    "output::set(\"body\", body)\n"
    "if (map::contains(headers, \"content-type\")) {\noutput::set(\"type\", map::get(headers, \"content-type\"))\n}\n"
    "output::set(\"count\", map::len(headers))\n"
    "}\n";

struct Calling {
  explicit Calling(Executor& ex, hlvm::ext::http::Bounds bounds = {})
      : bench(caller()), scheduler(std::make_shared<RecordingScheduler>()) {
    bench.services.callbacks = scheduler;
    bench.services.http = hlvm::ext::http::ScriptHttp::create(ex.get(), dev_settings(), bounds);
  }
  // A run of main with the url in the configuration.
  Result<std::vector<BlockStateEvent>> call(const std::string& script, const std::string& url) {
    bench.config_map = {{"url", url}};
    image = compile_script(script + kOnResponse);
    BlockStateEvent trigger{{bench.block_id, 1}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(1)};
    return hlvm::execute_process(bench.run(image), trigger);
  }
  // The callback run of a scheduled reply: the outputs it set, by name.
  std::map<std::string, VarVal> respond(logic::callback::LogicCallback callback) {
    hlvm::BlockRun run = bench.run(image);
    run.callback = true;
    run.call = hlvm::CallbackCall{callback.fn_hash, std::move(callback.args), callback.id};
    BlockStateEvent trigger{{bench.block_id, 0}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(0)};
    auto events = hlvm::execute_process(std::move(run), trigger);
    EXPECT_TRUE(events.ok()) << events.error();
    std::map<std::string, VarVal> out;
    if (events.ok()) {
      for (const auto& e : *events)
        out[bench.descriptor.outputs[e.pointer.channel_id - 1].variable.id] = hlvm::ext::to_var_val(e.value);
    }
    return out;
  }
  RunBench bench;
  std::shared_ptr<RecordingScheduler> scheduler;
  std::vector<std::uint8_t> image;
};

const std::string kCall =
    "c = http::client()\n"
    "http::set_method(c, \"POST\")\n"
    "http::set_header(c, \"X-Block\", \"b1\")\n"
    "http::set_body(c, \"{}\")\n"
    "r = http::call(c, config::get(\"url\"))\n"
    "output::set(\"count\", r)\n";

TEST(ScriptHttpCall, TheReplyReachesOnResponseAsAnImmediateCallbackOfTheBlock) {
  Executor ex;
  WebServer server(WebServer::Scheme::Http);
  server.route(
      "POST", "/api",
      response(
          201, std::string("caf\xE9\0!", 6),
          {{"Content-Type", "text/plain; charset=latin1"}, {"X-Odd", "caf\xE9"}, {"X-Same", "1"}, {"X-Same", "2"}}));
  Calling calling(ex);
  const auto before = std::chrono::system_clock::now();
  auto run = calling.call(kCall, server.url("/api"));
  ASSERT_TRUE(run.ok()) << run.error();
  // http::call answers 0 at once.
  ASSERT_EQ(run->size(), 1u);
  EXPECT_TRUE(same(hlvm::ext::to_var_val((*run)[0].value), I(0)));

  auto callbacks = calling.scheduler->wait_for(1);
  ASSERT_EQ(callbacks.size(), 1u);
  const auto& cb = callbacks[0];
  EXPECT_EQ(cb.block_id.str(), "blk");
  EXPECT_EQ(cb.fn_hash, halang::vm::fn_hash("http::on_response"));
  EXPECT_GE(cb.due_at, before);
  EXPECT_LE(cb.due_at, std::chrono::system_clock::now());
  // The task writes the block's callback entry just after it scheduled the callback.
  const auto entry_deadline = std::chrono::steady_clock::now() + 10s;
  while (!same(calling.bench.state->get(StateKey::callback()), I(static_cast<std::int64_t>(cb.id))) &&
         std::chrono::steady_clock::now() < entry_deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(same(calling.bench.state->get(StateKey::callback()), I(static_cast<std::int64_t>(cb.id))));

  auto outputs = calling.respond(callbacks[0]);
  EXPECT_TRUE(same(outputs["status"], I(201)));
  // Latin-1 decoded; the NUL a script text cannot hold became U+FFFD.
  EXPECT_TRUE(same(outputs["body"], T("café\uFFFD!"))) << show(outputs["body"]);
  EXPECT_TRUE(same(outputs["type"], T("text/plain; charset=latin1")));
  // content-type, content-length, x-odd (as ""), x-same once.
  EXPECT_TRUE(same(outputs["count"], I(4))) << show(outputs["count"]);

  ASSERT_TRUE(server.wait_for_requests(1));
  const auto received = server.requests()[0];
  EXPECT_EQ(received.method_string(), "POST");
  EXPECT_EQ(received["X-Block"], "b1");
  EXPECT_EQ(received.body(), "{}");
}

TEST(ScriptHttpCall, AFailedSendStillCallsOnResponseWithZeroAndNothing) {
  Executor ex;
  for (const std::string url : {"ftp://127.0.0.1/x", "http://127.0.0.1:1/"}) {
    SCOPED_TRACE(url);
    Calling calling(ex);
    Capture logs;
    ASSERT_TRUE(calling.call(kCall, url).ok());
    auto callbacks = calling.scheduler->wait_for(1);
    ASSERT_EQ(callbacks.size(), 1u);
    auto outputs = calling.respond(callbacks[0]);
    EXPECT_TRUE(same(outputs["status"], I(0)));
    EXPECT_TRUE(same(outputs["body"], T("")));
    EXPECT_TRUE(same(outputs["count"], I(0)));
    bool logged = false;
    for (const auto& r : logs.records())
      logged |= r.level == Level::Error && r.message.starts_with("http_call: send error ");
    EXPECT_TRUE(logged);
  }
}

TEST(ScriptHttpCall, CallsThatCannotBeMadeFailTheRunAndSendNothing) {
  Executor ex;
  WebServer server(WebServer::Scheme::Http);
  struct Case {
    std::string name, script, url, log;
  };
  const std::string u = server.url("/x");
  const Case cases[] = {
      {"a URL that is no text", "c = http::client()\nhttp::call(c, 5)\n", u, "http_call: incorrect argument type"},
      {"no scheme", "c = http::client()\nhttp::call(c, config::get(\"url\"))\n", "/just/a/path",
       "http_call: invalid url: /just/a/path"},
      {"CR LF in the URL", "c = http::client()\nhttp::call(c, config::get(\"url\"))\n", u + "\r\nX: 1",
       "http_call: invalid url: " + u + "\r\nX: 1"},
      {"user info, not quoted", "c = http::client()\nhttp::call(c, config::get(\"url\"))\n",
       "http://me:secret@127.0.0.1/", "http_call: invalid url: a URL with user info is refused"},
      {"an empty method", "c = http::client()\nhttp::set_method(c, \"\")\nhttp::call(c, config::get(\"url\"))\n", u,
       "http_call: invalid method: "},
      {"a method that is no token",
       "c = http::client()\nhttp::set_method(c, \"GET X\")\nhttp::call(c, config::get(\"url\"))\n", u,
       "http_call: invalid method: GET X"},
      {"not a client object", "http::call(1, config::get(\"url\"))\n", u, "http_call: invalid method: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calling calling(ex);
    Capture logs;
    auto run = calling.call(c.script, c.url);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "313");
    std::vector<std::string> errors;
    for (const auto& r : logs.records())
      if (r.level == Level::Error) errors.push_back(r.message);
    EXPECT_EQ(errors, std::vector<std::string>{c.log});
    EXPECT_EQ(calling.bench.services.http->in_flight(), 0u);
  }
  // Without the callback context the function is not bound at all (320), and with a context
  // that lacks the scheduler it refuses.
  Calling bare(ex);
  bare.bench.services.callbacks = nullptr;
  Capture logs;
  auto run = bare.call("c = http::client()\nhttp::call(c, config::get(\"url\"))\n", u);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "313");
  EXPECT_EQ(logs.records().back().message, "usr argument is required");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ScriptHttpCall, RequestsInFlightAreBoundedPerBlockAndForTheProcess) {
  Executor ex;
  WebServer server(WebServer::Scheme::Http);
  server.route("GET", "/hang", {WebStep::hang()});
  server.route("GET", "/now", response(200, "ok"));
  const std::string three =
      "c = http::client()\nhttp::call(c, config::get(\"url\"))\nhttp::call(c, config::get(\"url\"))\n"
      "http::call(c, config::get(\"url\"))\n";
  Calling calling(ex, {2, 3});
  Capture logs;
  auto run = calling.call(three, server.url("/hang"));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "313");
  EXPECT_EQ(logs.records().back().message, "http_call: too many requests in flight (at most 2 of one block, 3 in all)");
  EXPECT_EQ(calling.bench.services.http->in_flight(), 2u);

  // Another block has room for one more; then the process is full.
  const std::string one = "c = http::client()\nhttp::call(c, config::get(\"url\"))\n";
  calling.bench.block_id = logic::block::BlockId("other");
  ASSERT_TRUE(calling.call(one, server.url("/hang")).ok());
  calling.bench.block_id = logic::block::BlockId("third");
  ASSERT_FALSE(calling.call(one, server.url("/now")).ok());
  EXPECT_TRUE(server.wait_for_requests(3));
  EXPECT_EQ(server.requests().size(), 3u);

  // A finished request gives its place back.
  Calling quick(ex, {1, 1});
  ASSERT_TRUE(quick.call(one, server.url("/now")).ok());
  ASSERT_EQ(quick.scheduler->wait_for(1).size(), 1u);
  for (int i = 0; i < 200 && quick.bench.services.http->in_flight() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quick.call(one, server.url("/now")).ok());
}

}  // namespace
}  // namespace commons
