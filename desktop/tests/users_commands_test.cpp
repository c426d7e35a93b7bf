// The users and access commands through the command table against the fake hub: each change
// checked in what the hub then holds, the exact requests it received, the replies that are not
// the one success (tables), names in paths, the refresh after a 401, the arguments the bus
// refuses, and that no password or generated token ever reaches the log.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/json.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/tests/hub_app_fixture.hpp"
#include "testing/fake_hub.hpp"

namespace {

using halvane::testing::Answer;
using halvane::testing::FakeHub;
using halvane::testing::Reply;
using Capture = commons::logger::testing::Capture;

using halvane::testing::error;
using halvane::testing::kNull;
using halvane::testing::ok;
using halvane::testing::other;
// The answer of each command before sign_in() has been called.
const Answer kNoSession = other("session not initialized");
// Stands for two situations in the tests below: a body that does not read, and a status other than
// the one success, such as 200 for a change that has to answer 204.
const Answer kDecode = other("error decoding response body");

// The base fixture brings the command table, the fake hub, sign_in() and calls(). text() writes a
// parsed value back as compact JSON, so that what the hub holds can be compared as a string.
struct UsersCommands : halvane::testing::HubApp {
  static std::string text(const commons::json::Value& v) { return commons::json::write_value(v); }
};

// Every command with arguments the bus accepts.
const std::vector<std::pair<std::string, std::string>> kEveryCommand = {
    {"users_get_users", "{}"},
    {"users_add_user", R"({"username":"anna","displayName":"Anna","password":"s3cret-pw"})"},
    {"users_delete_user", R"({"username":"anna"})"},
    {"users_update_user_disp_name", R"({"username":"anna","displayName":"Ann"})"},
    {"users_update_user_password", R"({"username":"anna","password":"s3cret-pw"})"},
    {"users_update_user_flags", R"({"username":"anna","flags":1})"},
    {"users_update_user_groups", R"({"username":"anna","groups":[{"i":3,"n":"Staff"}]})"},
    {"users_generate_token", R"({"username":"anna"})"},
    {"users_get_groups", "{}"},
    {"users_add_group", R"({"name":"Staff"})"},
    {"users_update_group_name", R"({"id":3,"name":"Office"})"},
    {"users_update_group_policies", R"({"id":3,"allow":[],"deny":[]})"},
    {"users_delete_group", R"({"id":3})"},
    {"users_get_roles", "{}"},
    {"users_get_labels", "{}"},
    {"users_add_label", R"({"name":"kitchen","description":"Kitchen devices"})"},
    {"users_update_label_description", R"({"id":"kitchen","description":"x"})"},
    {"users_delete_label", R"({"name":"kitchen"})"},
};

// Nobody signs in here, so each command has to stop at the missing session. The arguments are ones
// the bus accepts, which rules out a refusal for their shape.
TEST_F(UsersCommands, WithoutASessionEveryCommandIsRefusedAfterItsInfoLineAndNothingIsSent) {
  Capture log;
  for (const auto& [name, args] : kEveryCommand) EXPECT_EQ(h.invoke(name, args), kNoSession) << name;
  EXPECT_TRUE(hub.requests().empty());
  std::size_t lines = 0;
  // Each command is expected to log one record under this target before it is refused, so a silent
  // command makes the sum too small and a second line makes it too large.
  for (const auto& r : log.records()) lines += r.target == "hlvn::users::interface" ? 1 : 0;
  EXPECT_EQ(lines, kEveryCommand.size());
  EXPECT_TRUE(log.contains("generate token for user: anna"));
}

TEST_F(UsersCommands, EachChangeIsWhatTheHubHoldsAfterwardsAndNoSecretIsLogged) {
  Capture log;
  sign_in();
  // The odd records prepare the roles check further down: the unknown member x has to disappear,
  // and the lists that viewer lacks have to come back empty.
  hub.iam().set_roles(R"([{"i":"admin","r":["viewer"],"p":["all"],"x":1},{"i":"viewer"}])");

  // Users.
  EXPECT_EQ(h.invoke("users_get_users"), ok("[]"));
  EXPECT_EQ(h.invoke("users_add_user", R"({"username":"anna","displayName":"Anna","password":"first-Pw1"})"), kNull);
  // The command answers null, which says nothing about what was stored, so the password is read
  // from the hub itself.
  EXPECT_EQ(hub.iam().password("anna"), "first-Pw1");
  EXPECT_EQ(h.invoke("users_update_user_disp_name", R"({"username":"anna","displayName":"Anna K"})"), kNull);
  EXPECT_EQ(h.invoke("users_update_user_password", R"({"username":"anna","password":"second-Pw2"})"), kNull);
  EXPECT_EQ(hub.iam().password("anna"), "second-Pw2");
  EXPECT_EQ(h.invoke("users_update_user_flags", R"({"username":"anna","flags":1})"), kNull);
  // The command takes whole group records but sends only their ids, in the given order and with
  // the repeat kept: the groups 3, 1 and 3 become "g":[3,1,3]. Names, policy lists and the unknown
  // member x stay behind.
  EXPECT_EQ(
      h.invoke("users_update_user_groups",
               R"({"username":"anna","groups":[{"i":3,"n":"B"},{"i":1,"n":"A","a":[],"x":true},{"i":3,"n":"B"}]})"),
      kNull);
  EXPECT_EQ(text(hub.iam().users()), R"([{"i":"anna","n":"Anna K","f":1,"g":[3,1,3]}])");
  EXPECT_EQ(h.invoke("users_get_users"), ok(R"([{"i":"anna","n":"Anna K","f":1,"g":[3,1,3]}])"));
  const auto token = h.invoke("users_generate_token", R"({"username":"anna"})");
  // This has to be an ASSERT, because the next line reads element 0. The hub makes up the token,
  // so the expected answer comes from its own record.
  ASSERT_EQ(hub.iam().generated().size(), 1u);
  EXPECT_EQ(token, ok("\"" + hub.iam().generated()[0].second + "\""));
  EXPECT_EQ(h.invoke("users_delete_user", R"({"username":"anna"})"), kNull);
  EXPECT_EQ(text(hub.iam().users()), "[]");

  // Groups and policies.
  EXPECT_EQ(h.invoke("users_add_group", R"({"name":"Staff"})"), ok("1"));
  // The hub numbers the groups and the command hands back the bare id. The calls below rely on
  // Staff being 1 and Guests being 2.
  EXPECT_EQ(h.invoke("users_add_group", R"({"name":"Guests"})"), ok("2"));
  // Group changes go to one common path with the id in the body, whereas changes to a user or a
  // label carry the name in the path.
  EXPECT_EQ(h.invoke("users_update_group_name", R"({"id":1,"name":"Office"})"), kNull);
  // The second policy has no label list. It is filled in as an empty one, which shows in the log
  // line, in the request and in what the hub later returns.
  EXPECT_EQ(h.invoke("users_update_group_policies",
                     R"({"id":1,"allow":[{"r":"viewer","l":["kitchen"]},{"r":"admin"}],"deny":[]})"),
            kNull);
  EXPECT_TRUE(log.contains(R"(update group policies: 1, [Policy { role: "viewer", labels: ["kitchen"] }, )"
                           R"(Policy { role: "admin", labels: [] }], [])"));
  EXPECT_EQ(h.invoke("users_delete_group", R"({"id":2})"), kNull);
  EXPECT_EQ(h.invoke("users_get_groups"),
            ok(R"([{"i":1,"n":"Office","a":[{"r":"viewer","l":["kitchen"]},{"r":"admin","l":[]}],"d":[]}])"));

  // Roles and labels.
  EXPECT_EQ(h.invoke("users_get_roles"),
            ok(R"([{"i":"admin","r":["viewer"],"p":["all"]},{"i":"viewer","r":[],"p":[]}])"));
  EXPECT_EQ(h.invoke("users_add_label", R"({"name":"kitchen","description":""})"), kNull);
  EXPECT_EQ(h.invoke("users_update_label_description", R"({"id":"kitchen","description":"Kitchen devices"})"), kNull);
  EXPECT_EQ(h.invoke("users_get_labels"), ok(R"([{"i":"kitchen","d":"Kitchen devices"}])"));
  EXPECT_EQ(h.invoke("users_delete_label", R"({"name":"kitchen"})"), kNull);
  EXPECT_EQ(text(hub.iam().labels()), "[]");

  // What went out, in order.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "GET /v1/iam/users",
                R"(PUT /v1/iam/users {"i":"anna","n":"Anna","p":"first-Pw1"})",
                R"(PATCH /v1/iam/users/anna {"n":"Anna K"})",
                R"(PATCH /v1/iam/users/anna {"p":"second-Pw2"})",
                R"(PATCH /v1/iam/users/anna {"f":1})",
                R"(PATCH /v1/iam/users/anna {"g":[3,1,3]})",
                "GET /v1/iam/users",
                R"(POST /v1/auth/gen {"u":"anna"})",
                R"(DELETE /v1/iam/users {"i":"anna"})",
                R"(PUT /v1/iam/groups/ {"n":"Staff"})",
                R"(PUT /v1/iam/groups/ {"n":"Guests"})",
                R"(PATCH /v1/iam/groups {"i":1,"n":"Office"})",
                R"(PATCH /v1/iam/groups {"i":1,"a":[{"r":"viewer","l":["kitchen"]},{"r":"admin","l":[]}],"d":[]})",
                R"(DELETE /v1/iam/groups {"i":2})",
                "GET /v1/iam/groups",
                "GET /v1/iam/roles",
                R"(PUT /v1/iam/labels {"i":"kitchen","d":""})",
                R"(PATCH /v1/iam/labels/kitchen {"d":"Kitchen devices"})",
                "GET /v1/iam/labels",
                R"(DELETE /v1/iam/labels {"i":"kitchen"})",
            }));

  // The hub's refusals come back as its problem records.
  const auto missing = h.invoke("users_delete_user", R"({"username":"nobody"})");
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  // rfind() with position 0 tries only the start of the string, so this is a prefix test; the
  // details of the hub's problem record are left open.
  EXPECT_EQ(missing.json.rfind(R"({"kind":"problem","message":{)", 0), 0u) << missing;

  // The capture began before sign_in(), so the records of signing in are searched as well as those
  // of the commands.
  for (const auto& r : log.records()) {
    for (const auto& secret : {std::string("first-Pw1"), std::string("second-Pw2"), hub.iam().generated()[0].second})
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
  }
}

TEST_F(UsersCommands, RepliesOtherThanTheOneSuccessOrThatDoNotReadAreErrors) {
  sign_in();
  // The problem is parsed and written again below, so that it stands in the expected answer in the
  // form the JSON writer gives it, whatever spacing the hub's body has.
  const std::string problem = FakeHub::problem_body(404, 9, "no such thing");
  const Answer as_problem = error(R"({"kind":"problem","message":)" +
                                  commons::json::write_value(commons::json::parse_value(problem).value()) + "}");
  // One canned reply: method and path say which request the hub gives it to, command and args
  // cause that request, and answer is what the command has to make of the reply.
  struct Case {
    std::string method, path, command, args;
    Reply reply;
    Answer answer;
  };
  // Success is tied to one status: {"i":7} reads as a new group with 201 but is an error with 200.
  // Ids and flags have to fit an unsigned 32-bit number, so 4294967296, which is 2^32, and an id
  // of -1 do not read. A user without g gets an empty list, while one without f is an error. A
  // problem body is passed on as a problem even when it comes with status 200.
  const Case cases[] = {
      {"GET", "/v1/iam/users", "users_get_users", "{}", Reply{200, "{}"}, kDecode},
      {"GET", "/v1/iam/users", "users_get_users", "{}", Reply{200, R"([{"i":"a","n":"A"}])"}, kDecode},
      {"GET", "/v1/iam/users", "users_get_users", "{}", Reply{200, R"([{"i":"a","n":"A","f":1}])"},
       ok(R"([{"i":"a","n":"A","f":1,"g":[]}])")},
      {"GET", "/v1/iam/users", "users_get_users", "{}", Reply{200, R"([{"i":"a","n":"A","f":4294967296}])"}, kDecode},
      {"GET", "/v1/iam/groups", "users_get_groups", "{}", Reply{200, "[]"}, ok("[]")},
      {"GET", "/v1/iam/groups", "users_get_groups", "{}", Reply{200, R"([{"i":4294967296,"n":"x"}])"}, kDecode},
      {"GET", "/v1/iam/groups", "users_get_groups", "{}", Reply{200, R"([{"i":-1,"n":"x"}])"}, kDecode},
      {"GET", "/v1/iam/groups", "users_get_groups", "{}", Reply{200, R"([{"i":1}])"}, kDecode},
      {"GET", "/v1/iam/roles", "users_get_roles", "{}", Reply{200, R"([{"i":"a","r":"b"}])"}, kDecode},
      {"GET", "/v1/iam/labels", "users_get_labels", "{}", Reply{200, R"([{"i":"kitchen"}])"}, kDecode},
      {"GET", "/v1/iam/labels", "users_get_labels", "{}", Reply{200, "not json"}, kDecode},
      {"GET", "/v1/iam/labels", "users_get_labels", "{}", Reply{404, problem}, as_problem},
      {"PUT", "/v1/iam/users", "users_add_user", R"({"username":"a","displayName":"A","password":"p"})", Reply{200},
       kDecode},
      {"PUT", "/v1/iam/users", "users_add_user", R"({"username":"a","displayName":"A","password":"p"})",
       Reply{200, problem}, as_problem},
      {"PATCH", "/v1/iam/users/*", "users_update_user_flags", R"({"username":"a","flags":0})", Reply{200}, kDecode},
      {"PATCH", "/v1/iam/users/*", "users_update_user_flags", R"({"username":"a","flags":0})", Reply{204}, kNull},
      {"PUT", "/v1/iam/groups/", "users_add_group", R"({"name":"Staff"})", Reply{201, R"({"i":7,"x":1})"}, ok("7")},
      {"PUT", "/v1/iam/groups/", "users_add_group", R"({"name":"Staff"})", Reply{201, "{}"}, kDecode},
      {"PUT", "/v1/iam/groups/", "users_add_group", R"({"name":"Staff"})", Reply{201, "[]"}, kDecode},
      {"PUT", "/v1/iam/groups/", "users_add_group", R"({"name":"Staff"})", Reply{200, R"({"i":7})"}, kDecode},
      {"DELETE", "/v1/iam/groups", "users_delete_group", R"({"id":3})", Reply{200}, kDecode},
      {"PUT", "/v1/iam/labels", "users_add_label", R"({"name":"k","description":"d"})", Reply{204}, kDecode},
      {"POST", "/v1/auth/gen", "users_generate_token", R"({"username":"a"})", Reply{200, R"({"token_type":"Bearer"})"},
       other("Error reading response data")},
      {"POST", "/v1/auth/gen", "users_generate_token", R"({"username":"a"})", Reply{200, "[]"},
       other("Error reading response data")},
      {"POST", "/v1/auth/gen", "users_generate_token", R"({"username":"a"})",
       Reply{200, R"({"token_type":"Bearer","refresh_token":"tok-1","z":0})"}, ok(R"("tok-1")")},
      {"POST", "/v1/auth/gen", "users_generate_token", R"({"username":"a"})", Reply{201, "{}"}, kDecode},
  };
  for (const auto& c : cases) {
    // Several cases share a method and path, so the reply is set anew right before each call.
    hub.route(c.method, c.path, c.reply);
    EXPECT_EQ(h.invoke(c.command, c.args), c.answer) << c.command << " " << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(UsersCommands, NamesInPathsAreOneSegmentAndDotSegmentsAreRefusedBeforeSending) {
  sign_in();
  // Longer than the 255 bytes many file systems allow for a name, to show that a long name is sent
  // uncut.
  const std::string long_name(300, 'n');
  struct Case {
    // Pasted into the JSON arguments without escaping, so a case must not contain a quote or a
    // backslash.
    std::string name;
    std::string sent;  // the request target; empty: refused, nothing sent
  };
  // A slash inside a name is sent as %2F, so it does not start a new segment, and a percent sign
  // becomes %25 because a bare one would begin an escape. A dot within a name is harmless, but a
  // segment of "." or ".." is resolved away in URL handling and would address another path, and an
  // empty name would leave no segment at all.
  const Case cases[] = {
      {"a/b", "/v1/iam/users/a%2Fb"},
      {"a?b", "/v1/iam/users/a%3Fb"},
      {"50%", "/v1/iam/users/50%25"},
      {"an na", "/v1/iam/users/an%20na"},
      {"a.b", "/v1/iam/users/a.b"},
      {long_name, "/v1/iam/users/" + long_name},
      {".", ""},
      {"..", ""},
      {"", ""},
  };
  // The wildcard answers for whatever name arrives, so the cases need no matching users in the
  // hub.
  hub.route("PATCH", "/v1/iam/users/*", Reply{204});
  for (const auto& c : cases) {
    // With the log emptied for each case, calls() shows this case's request alone, and an empty
    // list means that nothing was sent.
    hub.clear_log();
    const auto answer =
        h.invoke("users_update_user_disp_name", R"({"username":")" + c.name + R"(","displayName":"x"})");
    if (c.sent.empty()) {
      EXPECT_EQ(answer, other("invalid path segment \"" + c.name + "\"")) << c.name;
      EXPECT_TRUE(calls().empty()) << c.name;
    } else {
      EXPECT_EQ(answer, kNull) << c.name;
      EXPECT_EQ(calls(), std::vector<std::string>{"PATCH " + c.sent + R"( {"n":"x"})"});
    }
  }
  // The label's id is one segment too; a deletion names its user or label in the body only.
  hub.iam().set_labels(R"([{"i":"a/b?c","d":""}])");
  // In a JSON body slashes and dots have no special meaning, so a name that could not stand
  // unencoded in a path reaches the hub exactly as given.
  hub.iam().set_users(R"([{"i":"x/../y","n":"","f":0,"g":[]}])");
  hub.clear_log();
  EXPECT_EQ(h.invoke("users_update_label_description", R"({"id":"a/b?c","description":"d"})"), kNull);
  EXPECT_EQ(h.invoke("users_delete_user", R"({"username":"x/../y"})"), kNull);
  EXPECT_EQ(calls(), (std::vector<std::string>{R"(PATCH /v1/iam/labels/a%2Fb%3Fc {"d":"d"})",
                                               R"(DELETE /v1/iam/users {"i":"x/../y"})"}));
  EXPECT_EQ(text(hub.iam().labels()), R"([{"i":"a/b?c","d":"d"}])");
}

TEST_F(UsersCommands, AnExpiredAccessTokenIsRefreshedOnceAndTheCallRetried) {
  sign_in();
  hub.iam().set_users(R"([{"i":"anna","n":"Anna","f":0}])");
  // The session itself stays; only its access tokens stop working, so the next request is turned
  // down and the refresh has to step in.
  hub.tokens().expire_access_tokens();
  EXPECT_EQ(h.invoke("users_get_users"), ok(R"([{"i":"anna","n":"Anna","f":0,"g":[]}])"));
  EXPECT_EQ(hub.tokens().rotations(), 1u);
  // The same request appears before and after a single refresh. The caller sees only the final
  // answer, and a second refresh would show up both here and in the count above.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/iam/users", "GET /v1/auth/refresh", "GET /v1/iam/users"}));
}

TEST_F(UsersCommands, ArgumentsOfTheWrongShapeAreRefusedByTheBusBeforeAnythingIsLoggedOrSent) {
  sign_in();
  // Started after sign_in(), so that only records made during the refused calls are looked at.
  Capture log;
  // The ids and flags step outside an unsigned 32-bit whole number: 4294967296 is one past the
  // largest, -1 is below zero, and 3.5 and "3" are not whole numbers. Most of the rest lack a
  // required member, such as the group's n, the policy's r, the deny list or the label's
  // description; one has a number where a label belongs.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"users_delete_group", R"({"id":4294967296})"},
      {"users_delete_group", R"({"id":-1})"},
      {"users_delete_group", R"({"id":3.5})"},
      {"users_delete_group", R"({"id":"3"})"},
      {"users_update_user_flags", R"({"username":"a","flags":4294967296})"},
      {"users_update_user_groups", R"({"username":"a","groups":[{"i":3}]})"},
      {"users_update_group_policies", R"({"id":3,"allow":[{"l":[]}],"deny":[]})"},
      {"users_update_group_policies", R"({"id":3,"allow":[{"r":"a","l":[1]}],"deny":[]})"},
      {"users_update_group_policies", R"({"id":3,"allow":[]})"},
      {"users_add_label", R"({"name":"k"})"},
  };
  for (const auto& [name, args] : refused) {
    const auto answer = h.invoke(name, args);
    // Only the beginning is compared. The leading quote shows that the answer is a plain JSON
    // string, not an object like the hub's problem records.
    EXPECT_EQ(answer.json.rfind("\"invalid args ", 0), 0u) << name << " " << args << " " << answer;
  }
  // Signing in adds nothing to this list, so it stays empty unless one of the refused calls went
  // out.
  EXPECT_TRUE(calls().empty());
  // A command that runs logs under this target even without a session, as the first test shows; no
  // such record means the command was never entered.
  for (const auto& r : log.records()) EXPECT_NE(r.target, "hlvn::users::interface") << r.message;
}

}  // namespace
