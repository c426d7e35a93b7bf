// The deployment service: the configuration as the hub gets it, validation against the
// descriptors, the programs, and the four steps of a transaction against the fake hub.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commons/hhub/rest_deployment.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic/program.hpp"
#include "commons/logic/service/deployment.hpp"
#include "commons/runtime/runtime.hpp"
#include "testing/fake_hub.hpp"
#include "testing/logic_fixture.hpp"
#include "testing/run_on.hpp"

namespace {

namespace asio = boost::asio;
namespace json = commons::json;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorVariableValidationRule;
using commons::descriptors::block::LogicBlockDescriptorVariableValidationType;
using commons::descriptors::block::LogicBlockDescriptorVariableVisibleWhen;
using commons::descriptors::block::LogicBlockIOType;
using commons::logic::block::BlockId;
using commons::logic::block::IOPointer;
using commons::logic::block::LogicBlock;
using commons::logic::service::deployment::HubAccess;
using commons::logic::service::deployment::LogicDeploymentService;
using commons::logic::service::deployment::read_config_number;
using halvane::testing::FakeHub;
using halvane::testing::make_descriptor;
using halvane::testing::make_variable;
using halvane::testing::Reply;
using halvane::testing::VarType;
using Rule = LogicBlockDescriptorVariableValidationType;

// The one hub id of these tests: it is the key under which configurations are stored and read
// back, and the module id inside the token data the steps use.
constexpr const char* kHub = "hub-1";
// uuid3(DNS, "acmethermostat3") and uuid3(DNS, "acmesensor1"), computed apart from this code.
constexpr const char* kThermostatProgram = "da3da778-6225-3b5c-97c7-724f1ac9ea54";
// The hashed name is provider, name and version run together. Descriptors here have the provider
// "acme" and version 1 unless a test changes them, so a plain sensor gives "acmesensor1".
constexpr const char* kSensorProgram = "79056982-d02c-3d9f-9b2b-e6a27c95a425";

// The block refers to its descriptor by id only, so a test can store a block whose descriptor was
// never added to the world. The default name "b" is the one the expected error texts quote.
LogicBlock block_of(std::string id, const LogicBlockDescriptor& d, std::map<std::string, std::string> config = {},
                    std::string name = "b") {
  LogicBlock b;
  b.id = BlockId(std::move(id));
  b.descriptor_id = d.id;
  b.group = d.group;
  b.name = std::move(name);
  b.config = std::move(config);
  return b;
}

// A limit comes either from the value or from another config entry named by config_id: gte 10 uses
// the first, lte "max" the second. A Required rule needs neither.
LogicBlockDescriptorVariableValidationRule rule(Rule type, std::optional<double> value,
                                                std::optional<std::string> config_id = std::nullopt) {
  return {type, value, std::move(config_id)};
}

// The service works directly on the stores of the world, so what a test writes through the world
// is what the service reads next. Members are initialised in the order they are declared, so the
// world has to stay above the service.
struct Deployment : ::testing::Test {
  halvane::testing::LogicWorld world;
  LogicDeploymentService service{world.rooms, world.links, world.blocks, world.descriptors};

  // A thermostat with a NUMBER "limit" (default 5, rules gte 10 / lte "max"), a NUMBER "max",
  // a STRING "key", an ENUM "mode" (a, b), and "extra" shown only in mode b.
  LogicBlockDescriptor thermostat() {
    auto d = make_descriptor("thermostat", {VarType::Number}, {VarType::Number});
    // The version is part of the program id: with 3 the hashed name becomes "acmethermostat3",
    // which kThermostatProgram expects.
    d.id.version = 3;
    auto limit = make_variable("limit", VarType::Number, "5");
    limit.validation = {{rule(Rule::Gte, 10.0), rule(Rule::Lte, std::nullopt, "max")}};
    auto mode = make_variable("mode", VarType::Enum, "0");
    mode.values = {"a", "b"};
    auto extra = make_variable("extra", VarType::Number, "");
    // The condition names the enum's text, while a block's config stores the index. With values a
    // and b, a stored mode of "1" selects "b" and shows this variable; "0" selects "a" and hides
    // it.
    extra.visible_when = LogicBlockDescriptorVariableVisibleWhen{"mode", {"b"}};
    d.config = {limit, make_variable("max", VarType::Number, ""), make_variable("key", VarType::String, ""), mode,
                extra};
    return d;
  }
  // Replaces the hub's whole configuration, so blocks of an earlier call are gone and ids such as
  // "b1" can be used again. The rooms and links are left empty. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  void store(std::vector<LogicBlock> blocks) {
    ASSERT_TRUE(world.service->set_full_config(kHub, {}, std::move(blocks), {}).ok());
  }
};

TEST_F(Deployment, AProgramDescribesItsDescriptorAndIsWrittenInItsWireForm) {
  auto d = thermostat();
  // Cuts off the fifth variable, "extra", so the expected text has four config entries.
  d.config.resize(4);  // limit, max, key, mode
  d.state = {make_variable("count", VarType::Number, "0")};
  d.inputs[0].abbrev = "T";
  d.outputs.clear();
  const auto program = commons::logic::program::from_entry({d, "output::set(1, 2)\n", {}, nullptr});
  // The wire form is narrower than the descriptor. An ENUM goes out as NUMBER with its index as
  // default, and the enum texts, the validation rules and the input's abbreviation do not appear.
  // An empty output list is still written, as [].
  EXPECT_EQ(json::to_json(program),
            std::string(R"({"mdata":{"id":")") + kThermostatProgram +
                R"(","c":[{"id":"limit","t":"NUMBER","d":"5"},{"id":"max","t":"NUMBER","d":""},)"
                R"({"id":"key","t":"STRING","d":""},{"id":"mode","t":"NUMBER","d":"0"}],)"
                R"("s":[{"id":"count","t":"NUMBER","d":"0"}],"i":[{"id":"in1","t":"NUMBER","d":"0"}],"o":[]},)"
                R"("source":"output::set(1, 2)\n"})");
}

TEST_F(Deployment, ValidationReportsEveryProblemOfEveryBlockInOneText) {
  world.add_descriptor(thermostat());
  const auto d = thermostat();
  struct Case {
    const char* what;
    std::map<std::string, std::string> config;
    std::string name;
    std::string expected;  // empty: valid
  };
  // Valid because 12 is at least 10 and at most 100, and because mode 0 hides "extra", so its
  // absence does not matter. "key" may be absent too, as it has no Required rule.
  const std::map<std::string, std::string> good = {{"limit", "12"}, {"max", "100"}, {"mode", "0"}};
  // Works on a copy, so cases do not affect each other. It can change or add entries but not
  // remove one; a missing value is therefore tested with an empty text.
  auto with = [&](std::map<std::string, std::string> changes) {
    auto c = good;
    for (auto& [k, v] : changes) c[k] = v;
    return c;
  };
  // The text names the block and the entry but not the rule, so one entry that breaks two rules
  // gives the same text twice, as the NaN case shows.
  const std::string failed = "Validation failed for block 'b' config 'limit'";
  // Both limits are inclusive where tested: "1e2" is 100 and passes lte 100. "9.5" breaks only gte
  // and "150" only lte, so each gives one message. A text that is no number, such as "abc", skips
  // the comparisons, but an empty number is reported as missing. For the mode, "b", "2" and "-1"
  // select no enum value, so "extra" stays hidden and is not asked for.
  const Case cases[] = {
      {"all good", good, "b", ""},
      {"empty number", with({{"max", ""}}), "b", "missing value for config 'max' in block 'b'"},
      {"empty string without a required rule", with({{"key", ""}}), "b", ""},
      {"below gte 10", with({{"limit", "9.5"}}), "b", failed},
      {"true reads as 1", with({{"limit", "true"}}), "b", failed},
      {"unreadable text is not compared", with({{"limit", "abc"}}), "b", ""},
      {"a blank before the number", with({{"limit", " 12"}}), "b", ""},
      {"exponent", with({{"limit", "1e2"}}), "b", ""},
      {"above the max entry, which is compared", with({{"limit", "150"}}), "b", failed},
      {"an empty max entry skips its rule", with({{"limit", "150"}, {"max", ""}}), "b",
       "missing value for config 'max' in block 'b'"},
      {"nan fails both comparisons", with({{"limit", "NaN"}}), "b", failed + "; " + failed},
      {"hidden variable neither required nor checked", with({{"extra", ""}}), "b", ""},
      {"shown by enum index 1", with({{"mode", "1"}}), "b", "missing value for config 'extra' in block 'b'"},
      {"shown by +1", with({{"mode", "+1"}, {"extra", ""}}), "b", "missing value for config 'extra' in block 'b'"},
      {"enum text b is no index", with({{"mode", "b"}}), "b", ""},
      {"index out of range", with({{"mode", "2"}}), "b", ""},
      {"negative index", with({{"mode", "-1"}}), "b", ""},
      {"blank name takes the descriptor's", with({{"max", ""}}), "   ",
       "missing value for config 'max' in block 'thermostat'"},
      {"padded name kept as it is", with({{"max", ""}}), " x ", "missing value for config 'max' in block ' x '"},
  };
  for (const auto& c : cases) {
    store({block_of("b1", d, c.config, c.name)});
    auto valid = service.validate();
    // Folds both outcomes into one text, so a valid configuration compares equal to the empty
    // expectation.
    EXPECT_EQ(valid.ok() ? std::string() : valid.error(), c.expected) << c.what;
  }

  // A register block without its register, a required STRING, and a second faulty block; a block
  // whose descriptor is not loaded is not looked at.
  auto strict = d;
  // A copy under a new name is a descriptor of its own, so the rule added below applies to block
  // "s" and not to the thermostat blocks.
  strict.id.name = "strict";
  // Index 2 is "key", counted in the order in which thermostat() lists its variables. Without this
  // rule an empty "key" is valid, as the table above shows.
  strict.config[2].validation = {{rule(Rule::Required, std::nullopt)}};
  world.add_descriptor(strict);
  auto io = block_of("a", d, with({{"limit", "1"}}), "io");
  io.io_type = LogicBlockIOType::Register;
  // The pointer names a module but leaves its last part unset, which is what makes the I/O count
  // as missing.
  io.io_register = IOPointer{2, commons::modules::ModuleId("m"), std::nullopt};
  store({io, block_of("c", strict, with({{"key", ""}}), "s"), block_of("d", make_descriptor("gone", {}, {}), {})});
  auto valid = service.validate();
  ASSERT_FALSE(valid.ok());
  // Messages are joined with "; " in block order, a before c, and within a block the missing I/O
  // comes before the config problems. Block "d" adds nothing, although its descriptor is unknown.
  EXPECT_EQ(valid.error(),
            "missing I/O in block 'io'; Validation failed for block 'io' config 'limit'; "
            "missing value for config 'key' in block 's'");
}

// The whole text has to match: a trailing blank, a bare exponent or a hex prefix gives no value.
// Infinity is read in upper or lower case, but "True" is refused where "true" gives 1. A number
// too large for a double, such as 1e999, becomes infinity and is not refused.
TEST_F(Deployment, ConfigNumbersFollowTheirGrammar) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"false", 0.0},
      {"true", 1.0},
      {"+1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"1E+2", 100.0},
      {"-INF", -inf},
      {"infinity", inf},
      {"1e999", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"1 ", std::nullopt},
      {"True", std::nullopt},
      {"+-1", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_config_number(text), expected) << text;
  // NaN is not equal to itself, so it cannot stand in the table above and needs its own check.
  EXPECT_TRUE(std::isnan(read_config_number("-nan").value()));
}

TEST_F(Deployment, TheFullConfigurationStampsEveryBlockWithItsProgramId) {
  world.add_descriptor(thermostat());
  auto sensor = make_descriptor("sensor", {VarType::Number}, {});
  // The sensor descriptor is never added to the world, and the call below still succeeds: the
  // program id follows from the descriptor id alone. The blocks' config is incomplete as well, so
  // building the configuration does not validate it.
  store({block_of("b1", thermostat(), {{"limit", "12"}}), block_of("b2", thermostat()), block_of("b3", sensor)});
  auto value = service.get_full_config(kHub);
  ASSERT_TRUE(value.ok()) << value.error();
  // A hub without rooms gets the default room, stored.
  ASSERT_EQ((*value)["groups"].size(), 1u);
  EXPECT_EQ((*value)["groups"][0]["name"], "Group #0");
  // Reading the configuration has a side effect here: store() passed no rooms, yet one is found
  // afterwards.
  EXPECT_EQ(world.service->get_rooms(kHub)->size(), 1u);
  const auto& blocks = (*value)["blocks"];
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["d_id"], kThermostatProgram);
  EXPECT_EQ(blocks[1]["d_id"], kThermostatProgram);
  EXPECT_EQ(blocks[2]["d_id"], kSensorProgram);
  // An empty config and an unset I/O type are left out of the JSON, while empty links are still
  // written as an empty array.
  EXPECT_FALSE(blocks[2].contains("config"));
  EXPECT_FALSE(blocks[2].contains("ioType"));
  EXPECT_EQ((*value)["links"], json::Value::array());
  // The stored blocks keep no program id.
  EXPECT_FALSE(world.service->get_block(BlockId("b1"))->d_id.has_value());
}

TEST_F(Deployment, ProgramsComeOncePerDescriptorInUseAndOnlyWhenEveryOneIsLoadedAndDistinct) {
  // With no blocks stored there is nothing to look up, and both the program list and the
  // validation succeed.
  auto empty = service.get_programs();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(service.validate().ok());

  world.add_descriptor(thermostat());
  store({block_of("b1", thermostat()), block_of("b2", thermostat())});
  auto one = service.get_programs();
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().mdata.id, kThermostatProgram);
  EXPECT_EQ(one->front().source, "x = 1\n");

  // The quote and the backslash show that the error text escapes the id's parts: the name a"b\c is
  // printed as a\"b\\c.
  auto odd = make_descriptor(R"(a"b\c)", {}, {});
  odd.id.provider = "q\"";
  // The thermostat of b1 is loaded, but one missing descriptor fails the whole call; no partial
  // list comes back.
  store({block_of("b1", thermostat()), block_of("b2", odd)});
  auto missing = service.get_programs();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            R"(missing block descriptor: LogicBlockDescriptorId { provider: "q\"", name: "a\"b\\c", version: 1 })");

  // "ab" + "c" and "a" + "bc" give one program id: the hub could not tell them apart.
  auto first = make_descriptor("c", {}, {});
  // Joined with the version, both ids read "abc1", because nothing separates the parts before
  // hashing.
  first.id.provider = "ab";
  auto second = make_descriptor("bc", {}, {});
  second.id.provider = "a";
  world.add_descriptor(first);
  world.add_descriptor(second);
  store({block_of("b1", first), block_of("b2", second)});
  auto shared = service.get_programs();
  ASSERT_FALSE(shared.ok());
  // The descriptor with provider "a" is named first although its block was stored second, so the
  // order in this text is not that of the blocks.
  EXPECT_EQ(shared.error(), R"(block descriptors LogicBlockDescriptorId { provider: "a", name: "bc", version: 1 } and )"
                            R"(LogicBlockDescriptorId { provider: "ab", name: "c", version: 1 } share the program id )"
                            "d23cd8db-0027-37b0-9afb-48d056f87951");
}

// ---- the transaction against the hub -----------------------------------------------------------

struct DeploymentSteps : Deployment {
  // Has to stay above the tokens, which are issued by this hub while the fixture is being built.
  FakeHub hub;
  std::shared_ptr<commons::runtime::Runtime> runtime = commons::runtime::Runtime::start({2, 2}).value();
  // Only the sending half of the channel is kept; no test here reads the token updates.
  commons::runtime::Sender<commons::tls::TokenUpdate> sender =
      commons::runtime::channel<commons::tls::TokenUpdate>(2).first;
  halvane::testing::TokenIssuer::Pair tokens = hub.tokens().issue("alice");

  // The destructor body runs before the members are destroyed, so the runtime is shut down while
  // the hub and the tokens still exist.
  ~DeploymentSteps() override { runtime->shutdown(); }

  // Builds a new value from the fixture's first token pair on every call. A token renewed during
  // one step is therefore not carried into the next, which starts with the original pair again.
  HubAccess access() {
    return {halvane::testing::dev_hub_client(), hub.base_url(),
            commons::tls::TokenData{tokens.refresh_token, tokens.access_token, sender, commons::modules::ModuleId(kHub),
                                    std::string("alice"), nullptr}};
  }
  // Lets a test call a coroutine like a plain function: it is run on the fixture's runtime, and
  // its result is returned once it has finished.
  template <class T>
  T run(asio::awaitable<T> aw) {
    return halvane::testing::run_on(*runtime, std::move(aw));
  }
  std::string error_text(const commons::hhub::problem::Error& e) { return e.to_json(); }
};

TEST_F(DeploymentSteps, TheTransactionIdIsReadFromTheStartReplysHeader) {
  struct Case {
    Reply reply;
    std::string expected;  // the id in decimal, or the command error
  };
  auto header = [](std::string name, std::string value) {
    return Reply{204, {}, {{std::move(name), std::move(value)}}};
  };
  // Puts the text into the JSON unchanged, so it may hold only characters that need no escaping.
  auto other = [](std::string text) { return R"({"kind":"other","message":")" + text + R"("})"; };
  const std::string invalid = other("invalid digit found in string");
  // The id is an unsigned decimal byte: 255 is read, 256 is too large, and a minus sign is an
  // invalid digit, though a leading plus is accepted. Leading zeros do not mean octal, and the
  // header name is matched without regard to case. In the last case the problem in the body wins
  // over a readable id of 3.
  const Case cases[] = {
      {header("Hlvn-Tx-Id", "0"), "0"},
      {header("Hlvn-Tx-Id", "255"), "255"},
      {header("Hlvn-Tx-Id", "+42"), "42"},
      {header("Hlvn-Tx-Id", "007"), "7"},
      {header("hlvn-tx-id", "9"), "9"},
      {header("Hlvn-Tx-Id", "256"), other("number too large to fit in target type")},
      {header("Hlvn-Tx-Id", "-1"), invalid},
      {header("Hlvn-Tx-Id", "+"), invalid},
      {header("Hlvn-Tx-Id", "0x7"), invalid},
      {header("Hlvn-Tx-Id", "7 1"), invalid},
      {header("Hlvn-Tx-Id", "7\x80"), other("failed to convert header to a str")},
      {header("Hlvn-Tx-Id", ""), other("cannot parse integer from empty string")},
      {Reply{204}, other("no HHUB_TX_ID_HEADER")},
      {Reply{200, FakeHub::problem_body(200, 4), {{"Hlvn-Tx-Id", "3"}}},
       R"({"kind":"problem","message":{"type":"about:blank","title":"OK","status":200,"detail":null,"instance":4}})"},
  };
  for (const auto& c : cases) {
    hub.route("POST", "/v1/config/deploy/start", c.reply);
    auto tx = run(service.start(access()));
    EXPECT_EQ(tx.ok() ? std::to_string(*tx) : error_text(tx.error()), c.expected) << c.expected;
  }
  // A hub that wants a renewed token first gives the same result.
  hub.route("POST", "/v1/config/deploy/start", header("Hlvn-Tx-Id", "12"));
  // The access token in access() is now out of date, so the start has to obtain a new one before
  // it can deliver the 12.
  hub.tokens().expire_access_tokens();
  auto renewed = run(service.start(access()));
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(*renewed, 12);
}

TEST_F(DeploymentSteps, AConfigurationGoesOutCompactAsRawBytesWithItsSecretsMaskedInTheLog) {
  world.add_descriptor(thermostat());
  store({block_of("b1", thermostat(), {{"limit", "12"}, {"max", "100"}, {"mode", "0"}, {"key", "s3cret"}})});
  // Zero is a real transaction id. It would expose code that takes 0 for "no transaction" and
  // leaves out the header.
  hub.logic().set_next_tx_id(0);
  auto tx = run(service.start(access()));
  ASSERT_TRUE(tx.ok());
  ASSERT_EQ(*tx, 0);
  commons::logger::testing::Capture logs;
  auto sent = run(service.deploy_config(access(), kHub, *tx));
  ASSERT_TRUE(sent.ok()) << error_text(sent.error());
  auto requests = hub.requests("POST", "/v1/config/deploy/blocks");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Hlvn-Tx-Id"), "0");
  EXPECT_FALSE(requests[0].header("content-type").has_value());
  // The hub receives the stored values unmasked, secret included; only the logged copy is changed.
  // Comparing the exact text also pins the compact form.
  EXPECT_EQ(requests[0].body, json::write_value(service.get_full_config(kHub).value()));
  EXPECT_NE(requests[0].body.find(R"("key":"s3cret")"), std::string::npos);
  bool logged = false;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    if (r.message.starts_with("MCU blocks json: ")) {
      logged = true;
      EXPECT_TRUE(r.message.ends_with(", tx_id: 0")) << r.message;
      // Only the secret value is replaced; the neighbouring limit stays readable in the log.
      EXPECT_NE(r.message.find(R"("key":"***","limit":"12")"), std::string::npos) << r.message;
    }
  }
  EXPECT_TRUE(logged);
  // Staged only: the active configuration changes at the end.
  EXPECT_EQ(hub.logic().active_config()["blocks"].size(), 0u);
}

TEST_F(DeploymentSteps, AStepWhoseChecksFailSendsNothing) {
  world.add_descriptor(thermostat());
  struct Case {
    const char* what;
    std::vector<LogicBlock> blocks;
    std::string config_error;
    std::string programs_error;
  };
  // The quotes carry backslashes because this text is compared inside a JSON string, unlike the
  // plain error of get_programs().
  const std::string missing =
      R"(missing block descriptor: LogicBlockDescriptorId { provider: \"acme\", name: \"gone\", version: 1 })";
  // The first case fails only the configuration step: programs depend on the descriptors, not on
  // the blocks' values. In the second, validation passes over the unknown descriptor, so the
  // refusal comes without the "Invalid configuration" prefix, and both steps fail alike.
  const Case cases[] = {
      {"invalid",
       {block_of("b1", thermostat(), {{"limit", "1"}, {"max", "100"}, {"mode", "0"}})},
       "Invalid configuration: Validation failed for block 'b' config 'limit'",
       ""},
      {"descriptor not loaded", {block_of("b1", make_descriptor("gone", {}, {}))}, missing, missing},
  };
  // A new hub hands out 1 first; the steps below rely on that and pass 1 directly.
  ASSERT_EQ(run(service.start(access())).value(), 1);
  for (const auto& c : cases) {
    store(c.blocks);
    // Drops the start request and those of the previous case, so that the checks for an empty log
    // see this case alone.
    hub.clear_log();
    auto config = run(service.deploy_config(access(), kHub, 1));
    ASSERT_FALSE(config.ok()) << c.what;
    EXPECT_EQ(error_text(config.error()), R"({"kind":"other","message":")" + c.config_error + R"("})") << c.what;
    auto programs = run(service.deploy_programs(access(), 1));
    if (c.programs_error.empty()) {
      EXPECT_TRUE(programs.ok()) << c.what;
    } else {
      ASSERT_FALSE(programs.ok()) << c.what;
      EXPECT_EQ(error_text(programs.error()), R"({"kind":"other","message":")" + c.programs_error + R"("})");
      EXPECT_TRUE(hub.requests().empty()) << c.what;
    }
    EXPECT_TRUE(hub.requests("POST", "/v1/config/deploy/blocks").empty()) << c.what;
  }
}

TEST_F(DeploymentSteps, AFailingStepLeavesTheHubsActiveConfigurationAsItWas) {
  for (const char* name : {"thermostat", "sensor", "switch"}) world.add_descriptor(make_descriptor(name, {}, {}));
  store({block_of("b1", make_descriptor("thermostat", {}, {})), block_of("b2", make_descriptor("sensor", {}, {})),
         block_of("b3", make_descriptor("switch", {}, {}))});
  // A recognisable old block makes "unchanged" differ from "empty" in the comparisons below.
  hub.logic().set_active_config(R"({"groups":[],"blocks":[{"id":"old"}],"links":[]})");
  const auto before = hub.logic().active_config();

  auto tx = run(service.start(access()));
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(run(service.deploy_config(access(), kHub, *tx)).ok());
  // The second of three programs is refused: the first stays staged, the third is never sent.
  hub.logic().fail("program", Reply{500, FakeHub::problem_body(500, 9, "disk full")}, 1);
  commons::logger::testing::Capture logs;
  auto programs = run(service.deploy_programs(access(), *tx));
  ASSERT_FALSE(programs.ok());
  EXPECT_EQ(error_text(programs.error()),
            R"({"kind":"problem","message":{"type":"about:blank","title":"Internal Server Error","status":500,)"
            R"("detail":"disk full","instance":9}})");
  EXPECT_EQ(hub.requests("PUT", "/v1/config/deploy/program").size(), 2u);
  EXPECT_TRUE(logs.contains("Deploying 3 programs to hhub, tx_id: " + std::to_string(*tx)));
  EXPECT_EQ(hub.logic().active_config(), before);

  // An end naming another transaction is refused, and nothing becomes active.
  auto wrong = run(service.end(access(), static_cast<std::uint8_t>(*tx + 1)));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(error_text(wrong.error()).find(R"("status":404)"), std::string::npos);
  EXPECT_EQ(hub.requests("POST", "/v1/config/deploy/end").back().header("Hlvn-Tx-Id"), std::to_string(*tx + 1));
  EXPECT_EQ(hub.logic().active_config(), before);
  // The refused end leaves the real transaction open, which is what allows the retry below.
  EXPECT_EQ(hub.logic().open_transactions(), 1u);

  // Sent again in full, the transaction ends and the hub holds the new configuration and programs.
  ASSERT_TRUE(run(service.deploy_programs(access(), *tx)).ok());
  ASSERT_TRUE(run(service.end(access(), *tx)).ok());
  EXPECT_EQ(hub.logic().active_config(), service.get_full_config(kHub).value());
  // The first program was sent twice in this transaction but counts once.
  EXPECT_EQ(hub.logic().active_programs().size(), 3u);
  EXPECT_EQ(hub.logic().open_transactions(), 0u);
}

}  // namespace
