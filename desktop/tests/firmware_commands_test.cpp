// The firmware commands through the command table, against the firmware server double and the
// fake hub, both over mutual TLS: the catalogue kept and shown (replies that fail leave it as it
// was, overlapping refreshes keep the newer one), the update's four steps with their "progress"
// events, the bytes the hub ends up with, and each fault with its text, its events and the
// requests that are then not sent.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/base64.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/firmware/interface.hpp"
#include "desktop/tests/hub_app_fixture.hpp"
#include "testing/fake_firmware_server.hpp"
#include "testing/fake_hub.hpp"
#include "testing/temp_dir.hpp"

namespace {

using halvane::testing::Answer;
using halvane::testing::FakeFirmwareServer;
using halvane::testing::FakeHub;
using halvane::testing::Reply;
using Capture = commons::logger::testing::Capture;

using halvane::testing::error;
using halvane::testing::kNull;
using halvane::testing::ok;
using halvane::testing::other;
// Wraps the text as a JSON string, the form in which `refresh_firmware` and the argument checks
// answer an error. The update's errors are compared through `other` or as an object with `kind`
// and `message` instead.
Answer text_error(const std::string& text) { return error(commons::json::write_value(commons::json::Value(text))); }
// Payload of the "progress" event for an update step that succeeded. A failed step puts its error
// there.
const std::string kDone = R"("")";
const std::string kClient = "/O=Halvane Development/CN=Halvane Studio development client";

// The process's zone is UTC while it lives, so that listed dates read as the server gave them.
struct UtcZone {
  // `env` is set before the constructor's body runs, so this `tzset` reads UTC0. Members are
  // destroyed in reverse order of declaration: `env` goes first, and `reread` then calls `tzset`
  // on the variable as `env` left it. Swapping the two members would make that last read come too
  // early.
  UtcZone() : env{"TZ", "UTC0"} { tzset(); }
  struct Reread {
    ~Reread() { tzset(); }
  } reread;
  halvane::testing::ScopedEnv env;
};

// One catalogue element; `extra` is inserted after the filename.
std::string element(const std::string& name, const std::string& extra = "") {
  // `extra` has to end with a comma when it is not empty, since `rel_date` follows directly. The
  // name goes in without JSON escaping.
  return R"({"filename":")" + name + R"(",)" + extra +
         R"("rel_date":"2024-05-01T12:00:00Z","component":2,"version":72623859790382856})";
}

// Every byte value, so that any fault of the Base64 forms shows.
std::string binary_image(std::size_t size) {
  // The factor 7 is odd, so 256 consecutive positions give 256 different bytes (3, 10, 17, ...).
  // An image needs at least 256 bytes to hold them all.
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return out;
}

std::string data_reply(std::string data) { return R"({"data":")" + data + R"("})"; }

// The firmware server starts before the studio is set up, which is given its URL.
struct Servers {
  UtcZone zone;
  FakeFirmwareServer server;
};

// The order of the bases matters: `Servers` is complete before `HubApp` runs its setup, and is
// destroyed after it, so the studio does not outlive the server it was pointed at.
struct FirmwareCommands : Servers, halvane::testing::HubApp {
  FirmwareCommands()
      : HubApp([this](hlvn::setup::SetupInputs& inputs) {
          // Runs while the fixture is still under construction, so it may touch only the members
          // of `Servers`, which are ready by then.
          inputs.firmware_url = server.url();
          inputs.trust = halvane::testing::dev_trust();
        }) {}

  // Payloads in the order of the app's event list, which is not cleared between runs. A test that
  // updates several times has to skip those it counted before.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app_handle->events()) {
      if (name == "progress") out.push_back(payload);
    }
    return out;
  }
  // Both values are pasted into the JSON as they are, so they must not contain quotes or
  // backslashes.
  Answer update(const std::string& filename = "relay.bin", const std::string& group = "beta") {
    return h.invoke("update_firmware", R"({"filename":")" + filename + R"(","group":")" + group + R"("})");
  }
};

// ---- the catalogue ------------------------------------------------------------------------------

TEST_F(FirmwareCommands, ARefreshKeepsTheCatalogueInTheServersOrderAndListsItForTheInterface) {
  // `b.bin` comes first so that a sort by name would show. The second element has its keys in
  // another order, an unknown nested field `x` that must be skipped, and a date with a space, a
  // fraction and an offset: 12:00:00.5+02:00 is listed as 10:00:00.500Z.
  server.catalogue("beta", {Reply{200, "[" + element("b.bin") + "," +
                                           R"({"x":[1,{"y":2}],"filename":"a.bin","version":72340172838076673,)"
                                           R"("rel_date":"2024-05-01 12:00:00.5+02:00","component":20})" +
                                           "]"}});
  EXPECT_EQ(h.invoke("get_firmware_list"), ok("[]"));
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"beta"})"), kNull);
  // 72623859790382856 is 0x0102030405060708. Its top three bytes give the version 1.2.3, and its
  // low three, in hexadecimal without the leading zero, the hash 60708. The second number is
  // 0x0101010101010101, hence 1.1.1 and 10101.
  EXPECT_EQ(h.invoke("get_firmware_list"),
            ok(R"([{"filename":"b.bin","version":"1.2.3","version_hash":"60708","rel_date":"2024-05-01T12:00:00Z",)"
               R"("component":2,"ver_num":72623859790382856},)"
               R"({"filename":"a.bin","version":"1.1.1","version_hash":"10101","rel_date":"2024-05-01T10:00:00.500Z",)"
               R"("component":20,"ver_num":72340172838076673}])"));
  // One GET of the group's path, without a bearer token, from the studio's client identity.
  const auto log = server.requests();
  // The listings before and after the refresh sent nothing: `get_firmware_list` answers from what
  // is kept.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method + " " + log[0].target, "GET /api/v1/info/beta");
  EXPECT_EQ(log[0].header("authorization"), std::nullopt);
  EXPECT_EQ(log[0].client_subject, kClient);
  // Bits 39-37 set in the reply: the same entry, ver_num included.
  server.catalogue("prod", {Reply{200, R"([{"filename":"c","rel_date":"2024-05-01T12:00:00Z","component":1,)"
                                       R"("version":72624821863057160}])"}});
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), kNull);
  // The reply's number is 0x010203E405060708, listed as 0x0102030405060708 with the three bits
  // cleared. The list is shared by the groups: prod's catalogue replaces beta's and is not added
  // to it.
  EXPECT_EQ(h.invoke("get_firmware_list"),
            ok(R"([{"filename":"c","version":"1.2.3","version_hash":"60708","rel_date":"2024-05-01T12:00:00Z",)"
               R"("component":1,"ver_num":72623859790382856}])"));
  EXPECT_EQ(server.requests().back().target, "/api/v1/info/prod");
  // A 204 and an empty array both empty the list.
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"dev"})"), kNull);
  EXPECT_EQ(server.requests().back().target, "/api/v1/info/dev");
  EXPECT_EQ(h.invoke("get_firmware_list"), ok("[]"));
  ASSERT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), kNull);
  // White space around and inside the array is accepted, while any other text after it is an
  // error, as the cases of the next test show.
  server.catalogue("prod", {Reply{200, " [ ] \n"}});
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), kNull);
  EXPECT_EQ(h.invoke("get_firmware_list"), ok("[]"));
}

TEST_F(FirmwareCommands, AFailedRefreshAnswersItsTextAndLeavesTheListAsItWas) {
  server.catalogue("prod", {Reply{200, "[" + element("kept.bin") + "]"}});
  ASSERT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), kNull);
  const Answer kept = h.invoke("get_firmware_list");
  // The list must hold something here. If it were empty, the comparisons below would also pass for
  // a failed refresh that cleared it.
  ASSERT_NE(kept, ok("[]"));

  struct Case {
    Reply reply;
    std::string text;
  };
  // This element is 96 characters long, which fixes the columns expected below. In `[` + good + `]
  // x` the bracket closes at column 98 and the x stands at 100. With a comma and a second element,
  // the repeated `filename` key ends at 98 + 16 + 10 = 124.
  const std::string good = element("a.bin");
  // The faults cover the outer type, the fields, their values, text after the array, and the
  // status. 299 is there because a code in the 2xx range is not enough to be accepted.
  const std::vector<Case> cases = {
      {Reply{200, R"({"data":[]})"}, "invalid type: map, expected a sequence at line 1 column 1"},
      {Reply{200, R"([{"filename":"a","rel_date":"2024-05-01T12:00:00Z","component":2}])"},
       "missing field `version` at line 1 column 65"},
      {Reply{200, "[" + good + "," + element("b", R"("filename":"c",)") + "]"},
       "duplicate field `filename` at line 1 column 124"},
      {Reply{200, R"([{"filename":"a","rel_date":"2024-05-01T12:00:00","component":2,"version":1}])"},
       "premature end of input at line 1 column 49"},
      {Reply{200, R"([{"filename":"a","rel_date":"2024-05-01T12:00:00Z","component":7,"version":1}])"},
       "invalid value: 7, expected one of: 1, 2, 3, 4, 5, 20 at line 1 column 64"},
      {Reply{200, R"([{"filename":"a","rel_date":"2024-05-01T12:00:00Z","component":2,"version":-1}])"},
       "invalid value: integer `-1`, expected u64 at line 1 column 77"},
      {Reply{200, R"([{"filename":"a","rel_date":"2024-05-01T12:00:00Z","component":2,"version":1.5}])"},
       "invalid type: floating point `1.5`, expected u64 at line 1 column 78"},
      {Reply{200, "[" + good + "] x"}, "trailing characters at line 1 column 100"},
      {Reply{500}, "request failed: 500 Internal Server Error"},
      {Reply{404, "{}"}, "request failed: 404 Not Found"},
      {Reply{299}, "request failed: 299 <unknown status code>"},
  };
  for (const auto& c : cases) {
    // Replaces prod's scripted reply for each case. The kept list is compared after each one, so a
    // failure that changed it is reported with its own case.
    server.catalogue("prod", {c.reply});
    EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), text_error(c.text)) << c.reply.body;
    EXPECT_EQ(h.invoke("get_firmware_list"), kept) << c.reply.body;
  }
}

TEST_F(FirmwareCommands, AGroupOutsideTheThreeIsRefusedBeforeAnyRequest) {
  // In turn: wrong letter case, an unknown name, a wrong type and a missing key. Their texts
  // differ after the common beginning, so the loop checks only that part.
  for (const char* args : {R"({"group":"Prod"})", R"({"group":"stable"})", R"({"group":0})", "{}"}) {
    const auto answer = h.invoke("refresh_firmware", args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << args;
    EXPECT_NE(answer.json.find("invalid args `group` for command `refresh_firmware`"), std::string::npos) << answer;
  }
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"Prod"})"),
            text_error("invalid args `group` for command `refresh_firmware`: unknown variant `Prod`, expected one of "
                       "`prod`, `beta`, `dev`"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FirmwareCommands, OfTwoOverlappingRefreshesTheOneCalledLastIsKept) {
  // The first request's reply comes after the second one's.
  server.catalogue("prod", {Reply{200, "[" + element("older.bin") + "]", {}, std::chrono::milliseconds(800)},
                            Reply{200, "[" + element("newer.bin") + "]"}});
  auto first = h.start("refresh_firmware", hlvn::dispatch::args::payload_from_text(R"({"group":"prod"})"));
  // The second call must not start until the server has the first request. Otherwise the second
  // could take the delayed reply, and the test would no longer show an older result arriving late.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), kNull);
  // Waits for the late reply to be handled before the list is read. The overtaken command still
  // answers success, though its catalogue is dropped.
  EXPECT_EQ(halvane::testing::Harness::wait(first), kNull);
  const auto listed = h.invoke("get_firmware_list");
  EXPECT_NE(listed.json.find("newer.bin"), std::string::npos) << listed;
  EXPECT_EQ(listed.json.find("older.bin"), std::string::npos) << listed;
}

TEST_F(FirmwareCommands, UpdateActionsThroughTheBus) {
  struct Case {
    std::string args;
    Answer answer;
  };
  // The first pair differs only in the lowest bit, within the hash, and is no change; the second
  // differs in bit 24, above the hash, and is an upgrade. The fourth goes from 1.10.0 to 1.2.3: a
  // downgrade, since the parts compare as numbers and not as text. The fifth spans the whole
  // unsigned 64-bit range.
  const std::vector<Case> cases = {
      {R"({"current":72623859790382856,"update":72623859790382857})", ok(R"("NoChange")")},
      {R"({"current":72623859790382856,"update":72623859807160072})", ok(R"("Upgrade")")},
      {R"({"current":72622743014604800,"update":72623842526232576})", ok(R"("Upgrade")")},
      {R"({"current":74872343805034496,"update":72623842526232576})", ok(R"("Downgrade")")},
      {R"({"current":0,"update":18446744073709551615})", ok(R"("Upgrade")")},
      {R"({"current":-1,"update":0})",
       text_error("invalid args `current` for command `get_update_action`: invalid value: integer `-1`, expected u64")},
      {R"({"current":0,"update":1.5})",
       text_error("invalid args `update` for command `get_update_action`: invalid type: floating point `1.5`, "
                  "expected u64")},
      {R"({"current":"1","update":0})",
       text_error("invalid args `current` for command `get_update_action`: invalid type: string \"1\", expected u64")},
      {R"({"update":0})",
       text_error("invalid args `current` for command `get_update_action`: command get_update_action missing "
                  "required key current")},
  };
  for (const auto& c : cases) EXPECT_EQ(h.invoke("get_update_action", c.args), c.answer) << c.args;
}

// ---- the update ---------------------------------------------------------------------------------

TEST_F(FirmwareCommands, AFullUpdateRaisesFourEventsAndTheHubHoldsExactlyTheServedBytes) {
  Capture log;
  sign_in();
  // The size is two more than a multiple of three, so the upload's Base64 must end in one `=`. It
  // is also well over 256, so every byte value occurs.
  const std::string image = binary_image(100'001);
  server.add_file("beta", " relay 1.2.bin ", image);
  EXPECT_EQ(update(" relay 1.2.bin "), kNull);
  // One event each for the download, the upload, the flash and the reboot.
  EXPECT_EQ(progress(), (std::vector<std::string>{kDone, kDone, kDone, kDone}));
  EXPECT_EQ(hub.firmware().uploaded(), image);
  EXPECT_EQ(hub.firmware().flashed(), image);
  EXPECT_EQ(hub.firmware().reboots(), 1u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /fw/upload", "POST /fw/flash", "POST /reboot"}));

  // The firmware server saw one POST with the name untrimmed, as JSON, without a bearer token,
  // from the studio's client identity.
  const auto downloads = server.requests();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].method + " " + downloads[0].target, "POST /api/v1/firmware");
  EXPECT_EQ(downloads[0].body, R"({"fw":" relay 1.2.bin ","g":"beta"})");
  EXPECT_EQ(downloads[0].header("content-type"), "application/json");
  EXPECT_EQ(downloads[0].header("authorization"), std::nullopt);
  EXPECT_EQ(downloads[0].client_subject, kClient);

  // The upload: padded standard Base64 with a bearer token; the flash and reboot without a body.
  const auto upload = hub.requests("PUT", "/fw/upload");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].body, R"({"fw":")" + commons::base64::encode(image) + R"("})");
  EXPECT_TRUE(upload[0].header("authorization").value_or("").starts_with("Bearer "));
  EXPECT_EQ(hub.requests("POST", "/fw/flash").at(0).body, "");
  EXPECT_EQ(hub.requests("POST", "/reboot").at(0).body, "");

  EXPECT_TRUE(log.contains("downloading firmware..."));
  EXPECT_TRUE(log.contains("uploading 100001 bytes"));
  // The size and SHA-256 of the file.
  EXPECT_TRUE(log.contains("firmware file: 100001 bytes, SHA-256 "));
}

TEST_F(FirmwareCommands, WithoutASessionNothingIsAskedOfEitherServer) {
  // The session is checked before the download, so a user who is not signed in costs the firmware
  // server no request either.
  EXPECT_EQ(update(), other("session not initialized"));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(paths().empty());
}

TEST_F(FirmwareCommands, AFirmwareServerURLThatDoesNotParseFailsBeforeAnythingIsSent) {
  sign_in();
  // Changed after setup, which works because the commands read the URL from the registry when they
  // run.
  h.registry().get<hlvn::firmware::interface::FirmwareServer>()->url = "no url";
  EXPECT_EQ(update(), other(R"(invalid base URL "no url")"));
  EXPECT_EQ(h.invoke("refresh_firmware", R"({"group":"prod"})"), text_error(R"(invalid base URL "no url")"));
  // Unlike a failed download, a URL that cannot be used raises no event: only the command's answer
  // tells of it.
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(paths().empty());
}

TEST_F(FirmwareCommands, AFailedDownloadRaisesOneEventWithItsTextAndNothingReachesTheHub) {
  sign_in();
  // 33 MiB is a multiple of three and encodes to 46137344 characters, above the 44804780 a reply
  // may have. The largest file allowed, 32 MiB, takes 44739244 with padding, 65536 below that
  // bound.
  const std::string big = std::string(33u * 1024 * 1024, 'x');
  std::string big_data = commons::base64::encode(big);
  while (big_data.back() == '=') big_data.pop_back();
  // A server silent for the idle time, before the reply or halfway through its body, is one text.
  // The other cases get time to spare: a loaded machine may pause the 44 MB reply for longer.
  auto& idle_time = h.registry().get<hlvn::firmware::interface::FirmwareServer>()->idle_time;
  const std::string silent = "request to " + server.url() + "/api/v1/firmware failed: no reply data for 0.3 s";
  struct Case {
    std::string name;
    Reply reply;
    std::string text;
  };
  // Offsets count from zero and symbols are character codes. In `AAEC/w==` the first `=` (61) is
  // at offset 6: downloads must come unpadded. In `AAEC/x` the last two characters carry 12 bits
  // for one byte, so the low four must be zero; x stands for 49, binary 110001, and is refused,
  // where w, 48, would pass.
  const std::vector<Case> cases = {
      {"500", Reply{500}, "request failed: 500 Internal Server Error"},
      {"padding", Reply{200, data_reply("AAEC/w==")}, "Invalid symbol 61, offset 6."},
      {"trailing bits", Reply{200, data_reply("AAEC/x")}, "Invalid last symbol 120, offset 5."},
      {"no data", Reply{200, R"({"date":"AAEC"})"}, "missing field `data` at line 1 column 15"},
      {"data twice", Reply{200, R"({"data":"AAEC","data":"AAEC"})"}, "duplicate field `data` at line 1 column 21"},
      {"33 MiB", Reply{200, data_reply(big_data)},
       "firmware file too large: the server's reply passed 44804780 bytes, at most 33554432 in the file"},
      {"empty file", Reply{200, data_reply("")}, "the firmware file is empty"},
      {"silent", FakeFirmwareServer::stalled(), silent},
      {"stalls halfway", FakeFirmwareServer::stalls_halfway(std::string(100'000, 'f')), silent},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
    // check.
    Capture log;
    // 300 ms is the 0.3 s named in the expected text; the two have to change together.
    idle_time = c.text == silent ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10'000);
    server.download({c.reply});
    const auto before = progress().size();
    EXPECT_EQ(update(), other(c.text)) << c.name;
    const auto events = progress();
    ASSERT_EQ(events.size(), before + 1) << c.name;
    // The event carries the bare text as a JSON string, while the command answers the same text
    // through `other`.
    EXPECT_EQ(events.back(), commons::json::write_value(commons::json::Value(c.text))) << c.name;
    EXPECT_TRUE(log.contains("download firmware failed: " + c.text)) << c.name;
  }
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(hub.firmware().uploaded(), std::nullopt);
}

TEST_F(FirmwareCommands, AFileTheServerDoesNotHaveEndsTheRunWithoutAnEvent) {
  Capture log;
  sign_in();
  // A missing file is treated apart from a failed download: no event and no failure line in the
  // log, so the interface learns of it only from the command's answer.
  EXPECT_EQ(update("unknown.bin"), other("no such firmware"));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(paths().empty());
  EXPECT_FALSE(log.contains("download firmware failed"));
}

TEST_F(FirmwareCommands, AFailedHubStepRaisesItsErrorAndNoLaterStepIsSent) {
  sign_in();
  server.add_file("beta", "relay.bin", "image");
  const std::string refused = FakeHub::problem_body(409, 10, "flash refused");
  // For a hub step the event's payload is this whole error object, the same JSON as the command's
  // answer, and not a bare string as for the download.
  const std::string refused_error = R"({"kind":"problem","message":)" + refused + "}";
  struct Case {
    std::string method, path;
    Reply reply;
    std::string error;
    std::vector<std::string> calls;
    std::string line;
  };
  // Both upload cases have a success status but a body that is not the expected one, which fails
  // the step just as a refusal does. `calls` ends with the failing step, so it also shows that
  // nothing was sent after it.
  const std::vector<Case> cases = {
      {"PUT",
       "/fw/upload",
       Reply{200, ""},
       R"({"kind":"other","message":"error decoding response body"})",
       {"PUT /fw/upload"},
       "upload firmware failed: error decoding response body"},
      {"PUT",
       "/fw/upload",
       Reply{201, R"({"ok":true})"},
       R"({"kind":"other","message":"error decoding response body"})",
       {"PUT /fw/upload"},
       "upload firmware failed: "},
      {"POST",
       "/fw/flash",
       Reply{409, refused},
       refused_error,
       {"PUT /fw/upload", "POST /fw/flash"},
       "flashing firmware failed: Problem: ProblemDetails"},
      {"POST",
       "/reboot",
       Reply{409, refused},
       refused_error,
       {"PUT /fw/upload", "POST /fw/flash", "POST /reboot"},
       "rebooting failed: Problem: "},
  };
  for (const auto& c : cases) {
    hub.route(c.method, c.path, c.reply);
    // Leaves only this run's requests for `paths()`, without those of the sign-in or of earlier
    // cases.
    hub.clear_log();
    Capture log;
    const auto before = progress().size();
    EXPECT_EQ(update(), error(c.error)) << c.path;
    auto events = progress();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    // The download is no hub call, hence one event more than calls. A refused reboot has three
    // calls and four events: three successes, then the error.
    std::vector<std::string> want(c.calls.size() + 1, kDone);  // the download and the hub steps before
    want.back() = c.error;
    EXPECT_EQ(events, want) << c.path;
    EXPECT_EQ(paths(), c.calls) << c.path;
    EXPECT_TRUE(log.contains(c.line)) << c.path;
    // Without this the failing route would stay, and the next case would stop at the earlier step.
    hub.firmware().install(hub);  // the hub's own routes again
  }
}

TEST_F(FirmwareCommands, A401OnAHubStepRenewsTheTokensOnceAndTheRunGoesOn) {
  sign_in();
  server.add_file("prod", "hub.bin", "image");
  // The count is taken as a baseline because signing in may already have moved it.
  const auto rotations = hub.tokens().rotations();
  hub.tokens().expire_access_tokens();
  EXPECT_EQ(update("hub.bin", "prod"), kNull);
  // Still one event per step: an attempt repeated after a 401 raises none of its own.
  EXPECT_EQ(progress().size(), 4u);
  // The run's steps present the token data taken at its start: the later ones meet 401 too and
  // take the pair the first renewal got, without spending the refresh token again.
  EXPECT_EQ(hub.tokens().rotations(), rotations + 1);
  // The upload meets 401, the tokens are renewed and the upload is sent again. Flash and reboot
  // are each sent twice as well, first with the expired token and then with the renewed one, with
  // no second refresh between.
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /fw/upload", "GET /v1/auth/refresh", "PUT /fw/upload",
                                               "POST /fw/flash", "POST /fw/flash", "POST /reboot", "POST /reboot"}));
  EXPECT_EQ(hub.firmware().flashed(), "image");
}

TEST_F(FirmwareCommands, AStalledFirmwareServerHoldsOnlyItsOwnCommand) {
  sign_in();
  server.download({FakeFirmwareServer::stalled()});
  server.catalogue("prod", {FakeFirmwareServer::stalled()});
  auto updating =
      h.start("update_firmware", hlvn::dispatch::args::payload_from_text(R"({"filename":"a","group":"prod"})"));
  auto refreshing = h.start("refresh_firmware", hlvn::dispatch::args::payload_from_text(R"({"group":"prod"})"));
  // Both requests must have reached the server first, so that the commands below really run while
  // two others are held up.
  ASSERT_TRUE(server.wait_for_requests(2));
  // Other commands, synchronous and tasks, are answered meanwhile.
  EXPECT_EQ(h.invoke("get_firmware_list"), ok("[]"));
  EXPECT_EQ(h.invoke("get_update_action", R"({"current":1,"update":1})"), ok(R"("NoChange")"));
  EXPECT_EQ(h.invoke("users_get_roles").kind, Answer::Kind::Ok);
  // A wait of zero only reads the state: both commands are still pending after the others were
  // answered.
  EXPECT_EQ(updating.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(refreshing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_TRUE(progress().empty());
}

}  // namespace
