// The logic sync and deployment commands through the command table, against the fake hub: a
// configuration edited in the studio, deployed in the four steps, pulled back; and the faults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/json/value.hpp"
#include "commons/logic/block.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "testing/fake_hub.hpp"
#include "testing/logic_fixture.hpp"

namespace {

namespace json = commons::json;
using commons::logic::block::LogicConfig;
using halvane::testing::Answer;
using halvane::testing::FakeHub;
using halvane::testing::make_descriptor;
using halvane::testing::make_variable;
using halvane::testing::Reply;
using halvane::testing::VarType;

constexpr const char* kHub = "hub-1";
// uuid3(DNS, "acmesensor1") and uuid3(DNS, "acmeswitch1"), computed apart from this code.
constexpr const char* kSensorProgram = "79056982-d02c-3d9f-9b2b-e6a27c95a425";
// The hashed name is provider, name and version run together, "acme" + "switch" + "1". The program
// therefore belongs to the descriptor and not to a block. Both ids serve as keys into the programs
// the hub holds.
constexpr const char* kSwitchProgram = "f7aba0a1-1be8-383e-a24b-e46c8604b0fb";

// The text goes in without escaping, so a caller whose message has quotes must pass them already
// escaped for JSON.
std::string other(const std::string& text) { return R"({"kind":"other","message":")" + text + R"("})"; }

// The session is taken from the application's registry, not created here, so the tokens and URL
// set on it are the ones the commands use.
struct DeployCommands : halvane::testing::SetUpApp {
  FakeHub hub;
  std::shared_ptr<hlvn::session::Session> session = h.registry().get<hlvn::session::Session>();

  DeployCommands() : SetUpApp(halvane::testing::dev_hub_client()) {
    // The first type list is the outputs and the second the inputs: the sensor has one number
    // output and the switch one number input, which lets a link run from sensor to switch.
    auto sensor = make_descriptor("sensor", {VarType::Number}, {});
    sensor.config = {make_variable("limit", VarType::Number, "5"), make_variable("key", VarType::String, "")};
    // The script text stored beside the descriptor is what must later arrive at the hub as the
    // program's "source".
    EXPECT_TRUE(descriptors()->write()->add(sensor, "output::set(1, 1)\n").ok());
    EXPECT_TRUE(descriptors()->write()->add(make_descriptor("switch", {}, {VarType::Number}), "x = 2\n").ok());
    auto tokens = hub.tokens().issue("alice");
    session->set_url(hub.base_url());
    session->set_user("alice");
    session->set_refresh_token(tokens.refresh_token);
    session->set_access_token(tokens.access_token);
    open_hub_logic(kHub);
  }
  // The id also serves as the block's name, and config is pasted in as raw JSON. The descriptor
  // reference must match provider, name and version of one added in the constructor. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void place(const std::string& id, const std::string& type, const std::string& config = "{}") {
    ASSERT_EQ(
        edit("CreateBlock", R"({"id":")" + id + R"(","descriptor_id":{"provider":"acme","name":")" + type +
                                R"(","version":1},"group":"process","name":")" + id + R"(","config":)" + config + "}"),
        Answer::ok("null"));
  }
  // Two blocks share the sensor descriptor, so three blocks need only two programs. Each sensor
  // leaves one setting blank, s1 its limit although the descriptor gives "5", so the comparisons
  // cover blank values too.
  void edited_configuration() {
    place("s1", "sensor", R"({"limit":"","key":"k"})");
    place("s2", "sensor", R"({"limit":"7","key":""})");
    place("w1", "switch");
    ASSERT_EQ(edit("CreateLink", R"({"src":{"blockId":"s1","channelId":1},"dst":{"blockId":"w1","channelId":1}})"),
              Answer::ok("null"));
  }
  // The kind is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::string full_config() {
    auto answer = h.invoke("logic_get_full_config");
    EXPECT_EQ(answer.kind, Answer::Kind::Ok) << answer;
    return answer.json;
  }
  Answer step(const std::string& name, int tx) { return h.invoke(name, R"({"txId":)" + std::to_string(tx) + "}"); }
};

TEST_F(DeployCommands, AnEditedConfigurationDeployedInFourStepsComesBackAsItWasIntoAnEmptyStudio) {
  edited_configuration();
  const std::string deployed = full_config();

  // A number other than the 1 a fresh fake hub hands out, so a step that ignored its txId argument
  // would be noticed.
  hub.logic().set_next_tx_id(41);
  ASSERT_EQ(h.invoke("logic_deploy_start"), Answer::ok("41"));
  ASSERT_EQ(step("logic_deploy_config", 41), Answer::ok("null"));
  ASSERT_EQ(step("logic_deploy_programs", 41), Answer::ok("null"));
  // The configuration and programs have been sent by now, but they are only staged: the end step
  // is what makes them active.
  EXPECT_EQ(hub.logic().active_config()["blocks"].size(), 0u);  // nothing active before the end
  ASSERT_EQ(step("logic_deploy_end", 41), Answer::ok("null"));

  // What the hub received: the configuration as the studio shows it, one program per descriptor,
  // every request after the start in the transaction.
  EXPECT_EQ(hub.logic().active_config(), json::parse_value(deployed).value());
  auto programs = hub.logic().active_programs();
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs.at(kSensorProgram)["source"], "output::set(1, 1)\n");
  // The switch's single input is described as "in1" with its default as the text "0", not as a
  // number.
  EXPECT_EQ(programs.at(kSwitchProgram)["mdata"]["i"],
            json::parse_value(R"([{"id":"in1","t":"NUMBER","d":"0"}])").value());
  // The start request is left out because the transaction id is known only from its answer.
  for (const auto& r : hub.requests()) {
    if (r.path().starts_with("/v1/config/deploy/") && r.path() != "/v1/config/deploy/start") {
      EXPECT_EQ(r.header("Hlvn-Tx-Id"), "41") << r.path();
    }
  }

  // An empty studio pulls the hub's configuration and holds the same records.
  ASSERT_EQ(h.invoke("logic_clear_configuration").kind, Answer::Kind::Ok);
  ASSERT_EQ(h.invoke("logic_get"), Answer::ok("null"));
  // Both sides are parsed and compared record by record, in order. The sizes are asserted before
  // each loop, so indexing the pulled lists stays in range.
  const auto before = LogicConfig::from_text(deployed).value();
  const auto after = LogicConfig::from_text(full_config()).value();
  ASSERT_EQ(after.groups.size(), before.groups.size());
  for (std::size_t i = 0; i < before.groups.size(); ++i)
    EXPECT_EQ(json::to_json(after.groups[i]), json::to_json(before.groups[i]));
  ASSERT_EQ(after.blocks.size(), 3u);
  for (std::size_t i = 0; i < before.blocks.size(); ++i)
    EXPECT_EQ(json::to_json(after.blocks[i]), json::to_json(before.blocks[i]));
  ASSERT_EQ(after.links.size(), 1u);
  EXPECT_EQ(after.links, before.links);
}

TEST_F(DeployCommands, StepsRefusedBeforeOrByTheHubChangeNothingItHolds) {
  edited_configuration();
  // The hub begins with a recognizable old configuration, so any step that wrongly replaced it
  // would differ from the held copy.
  hub.logic().set_active_config(R"({"groups":[],"blocks":[{"id":"old"}],"links":[]})");
  const auto held = hub.logic().active_config();
  ASSERT_EQ(h.invoke("logic_deploy_start"), Answer::ok("1"));
  hub.clear_log();

  // Only the start of the error is compared, so the reason after the colon stays open. The leading
  // quote in the cases shows that the answer is a plain JSON string.
  const std::string bad_tx = "invalid args `txId` for command `logic_deploy_end`: ";
  struct Case {
    const char* what;
    std::string name;
    std::string args;
    std::string error_start;  // the answer's error begins so
    bool reaches_hub;
  };
  // 256 is one above the unsigned 8-bit range, and the first four cases fail while the argument is
  // read, before any request. The last two are well formed and are refused by the hub: 2 is not
  // the transaction that was started, and 1 is, but has nothing staged.
  const Case cases[] = {
      {"id over 255", "logic_deploy_end", R"({"txId":256})", "\"" + bad_tx, false},
      {"negative id", "logic_deploy_end", R"({"txId":-1})", "\"" + bad_tx, false},
      {"id as text", "logic_deploy_end", R"({"txId":"1"})", "\"" + bad_tx, false},
      {"no id", "logic_deploy_end", "{}", "\"invalid args `txId` for command `logic_deploy_end`", false},
      {"end of another transaction", "logic_deploy_end", R"({"txId":2})", R"({"kind":"problem","message":{)", true},
      {"end with nothing staged", "logic_deploy_end", R"({"txId":1})", R"({"kind":"problem","message":{)", true},
  };
  for (const auto& c : cases) {
    hub.clear_log();
    const auto answer = h.invoke(c.name, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.what;
    EXPECT_TRUE(answer.json.starts_with(c.error_start)) << c.what << ": " << answer.json;
    EXPECT_EQ(!hub.requests().empty(), c.reaches_hub) << c.what;
    EXPECT_EQ(hub.logic().active_config(), held) << c.what;
  }

  // A step the hub refuses answers the hub's problem; the configuration it held stays active.
  hub.logic().fail("blocks", Reply{507, FakeHub::problem_body(507, 9, "no room")});
  const auto refused = step("logic_deploy_config", 1);
  EXPECT_EQ(refused,
            Answer::error(R"({"kind":"problem","message":{"type":"about:blank","title":"Insufficient Storage",)"
                          R"("status":507,"detail":"no room","instance":9}})"));
  EXPECT_EQ(hub.logic().active_config(), held);

  // Without tokens nothing is sent.
  session->clear_access_token(false);
  hub.clear_log();
  // These two take no arguments; the three steps in the next loop need a txId that reads, or they
  // would fail on the argument before reaching the session check.
  for (const char* name : {"logic_deploy_start", "logic_get"}) {
    EXPECT_EQ(h.invoke(name), Answer::error(other("session not initialized"))) << name;
  }
  for (const char* name : {"logic_deploy_config", "logic_deploy_programs", "logic_deploy_end"}) {
    EXPECT_EQ(step(name, 1), Answer::error(other("session not initialized"))) << name;
  }
  EXPECT_TRUE(hub.requests().empty());
  // This command also needs a session, but it answers with a plain string and not with the kind
  // and message object.
  EXPECT_EQ(h.invoke("logic_get_full_config"), Answer::error(R"("logic:get_full_config called with no session")"));
}

TEST_F(DeployCommands, AConfigurationThatDoesNotReadOrCannotBeStoredLeavesTheStoredOneIntact) {
  edited_configuration();
  const std::string stored = full_config();
  struct Case {
    const char* what;
    std::string config;
    std::string error_start;
  };
  // The faults lie progressively deeper: text that is no JSON, a missing field, text after a
  // complete value, a block without its descriptor, and last a readable configuration that the
  // store refuses to write. In the empty object the error is placed at column 2, its closing
  // brace.
  const Case cases[] = {
      {"not JSON", "groups", "\"expected value at line 1 column 1"},
      {"empty object", "{}", "\"missing field `groups` at line 1 column 2"},
      {"characters after the value", R"({"groups":[],"blocks":[],"links":[]} x)", "\"trailing characters at line 1"},
      {"damaged block", R"({"groups":[],"blocks":[{"id":"b"}],"links":[]})", "\"missing field `descriptor_id`"},
      {"store failure", R"({"groups":[],"blocks":[],"links":[]})", "\"DB error replacing the logic configuration"},
  };
  for (const auto& c : cases) {
    // The case is picked by its label, so changing that text alone would switch the write failure
    // off.
    store->fail_writes = std::string(c.what) == "store failure";
    json::Value args = json::Value::object();
    // The configuration travels as a string holding JSON, and writing the arguments escapes it.
    // Passing it as an object is refused, as checked after the loop.
    args["config"] = c.config;
    const auto answer = h.invoke("logic_set_full_config", json::write_value(args));
    // Writes are allowed again at once, so the failure does not reach the read below or the next
    // case.
    store->fail_writes = false;
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.what;
    EXPECT_TRUE(answer.json.starts_with(c.error_start)) << c.what << ": " << answer.json;
    EXPECT_EQ(full_config(), stored) << c.what;
  }
  EXPECT_EQ(h.invoke("logic_set_full_config", R"({"config":{"groups":[]}})").kind, Answer::Kind::Error);

  // A readable configuration replaces the stored one whole.
  json::Value args = json::Value::object();
  args["config"] = R"({"groups":[],"blocks":[],"links":[]})";
  ASSERT_EQ(h.invoke("logic_set_full_config", json::write_value(args)), Answer::ok("null"));
  const auto now = json::parse_value(full_config()).value();
  EXPECT_EQ(now["blocks"].size(), 0u);
  // The stored text had no groups, yet one named "Group #0" is there afterwards, so an empty
  // configuration still ends up with a group.
  EXPECT_EQ(now["groups"][0]["name"], "Group #0");
}

TEST_F(DeployCommands, APullThatFailsKeepsTheStoredConfigurationAndUnknownDescriptorsStopTheProgramStep) {
  edited_configuration();
  const std::string stored = full_config();
  // The first reply is a refusal whose problem record is passed on. The second is a success
  // without "links", which counts as a body that cannot be decoded, not as a configuration with no
  // links.
  const std::pair<Reply, std::string> failures[] = {
      {Reply{404, FakeHub::problem_body(404, 3, "no configuration")},
       R"({"kind":"problem","message":{"type":"about:blank","title":"Not Found","status":404,)"
       R"("detail":"no configuration","instance":3}})"},
      {Reply{200, R"({"groups":[],"blocks":[]})"}, other("error decoding response body")},
  };
  for (const auto& [reply, error] : failures) {
    hub.route("GET", "/v1/config", reply);
    EXPECT_EQ(h.invoke("logic_get"), Answer::error(error));
    EXPECT_EQ(full_config(), stored);
  }

  // A hub whose blocks use a descriptor the studio has not loaded: pulled as they are, and the
  // program step then names it before anything is sent.
  hub.route("GET", "/v1/config",
            Reply{200, R"({"groups":[],"blocks":[{"id":"g","descriptor_id":{"provider":"acme","name":"ghost",)"
                       R"("version":2},"group":"process","name":"g","config":{"x":""}}],"links":[]})"});
  ASSERT_EQ(h.invoke("logic_get"), Answer::ok("null"));
  const auto pulled = json::parse_value(full_config()).value();
  ASSERT_EQ(pulled["blocks"].size(), 1u);
  // The blank value stays blank, with no loaded descriptor to describe it.
  EXPECT_EQ(pulled["blocks"][0]["config"]["x"], "");
  hub.clear_log();
  // The backslashes are part of this text: it is the message as it stands inside the JSON answer,
  // ready for other().
  const std::string missing =
      R"(missing block descriptor: LogicBlockDescriptorId { provider: \"acme\", name: \"ghost\", version: 2 })";
  EXPECT_EQ(step("logic_deploy_programs", 1), Answer::error(other(missing)));
  // The configuration step needs the descriptor as well. No transaction was started here, and the
  // error is still the missing descriptor, because that is found before the hub is asked.
  EXPECT_EQ(step("logic_deploy_config", 1), Answer::error(other(missing)));
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
