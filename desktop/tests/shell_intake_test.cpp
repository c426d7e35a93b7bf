#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/bridge.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/intake.hpp"

namespace hlvn::shell {
namespace {

// A lane whose jobs run only when the test says so.
struct HeldLane {
  std::vector<Job> jobs;
  Lane lane() {
    return [this](Job job) { jobs.push_back(std::move(job)); };
  }
  void run() {
    std::vector<Job> now;
    now.swap(jobs);
    for (Job& j : now) j();
  }
};

struct Seen {
  std::vector<std::string> log;
  HeldLane commands, plugins, window;

  Intake intake() {
    Intake::Roads roads;
    roads.commands = commands.lane();
    roads.plugins = plugins.lane();
    roads.window = window.lane();
    roads.plugin = [this](InvokeMessage m) { log.push_back("plugin " + m.cmd); };
    roads.command = [this](InvokeMessage m) {
      log.push_back("command " + m.cmd + " " + commons::json::write_value(m.args.value));
    };
    roads.refuse = [this](InvokeMessage m) { log.push_back("refused " + std::to_string(int(m.id)) + " " + m.error); };
    return Intake(std::move(roads));
  }
};

std::string call(int id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"page":"p","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + json_string(args) + "}";
}

TEST(ShellIntake, APluginCallRunsOnTheWindowWhileEarlierCommandsAreStillUnread) {
  Seen seen;
  const Intake intake = seen.intake();
  intake.receive(
      message_text(call(1, "settings_import_storage", R"({"data":")" + std::string(1 << 20, 'x') + R"("})")));
  intake.receive(message_text(call(2, "plugin:os|platform")));
  intake.receive(message_text(call(3, "settings_get_lang")));
  EXPECT_EQ(seen.commands.jobs.size(), 2u);
  ASSERT_EQ(seen.plugins.jobs.size(), 1u);

  seen.plugins.run();
  EXPECT_TRUE(seen.log.empty()) << "a plugin call runs on the window's thread only";
  seen.window.run();
  ASSERT_EQ(seen.log, std::vector<std::string>{"plugin plugin:os|platform"});

  seen.commands.run();
  ASSERT_EQ(seen.log.size(), 3u);
  EXPECT_EQ(seen.log[1].substr(0, 32), "command settings_import_storage ");
  EXPECT_EQ(seen.log[2], "command settings_get_lang {}");
}

TEST(ShellIntake, BadCallsAreRefusedAndCallsWithoutACallerDropped) {
  Seen seen;
  const Intake intake = seen.intake();
  intake.receive(message_text(call(4, "users_add_user", "[1]")));
  intake.receive(message_text(R"({"page":"p","id":5,"cmd":"plugin:os|platform","args":"{\"a\":"})"));
  intake.receive(message_text(R"({"id":6,"cmd":"x","args":"{}"})"));
  intake.receive(message_text("\xff"));
  seen.commands.run();
  seen.plugins.run();
  seen.window.run();
  // Arguments that are JSON but no object are the dispatch's to judge.
  EXPECT_EQ(seen.log, (std::vector<std::string>{"command users_add_user [1]", "refused 5 invalid command message"}));
}

TEST(ShellIntake, TheLaneIsChosenFromTheMembersBeforeTheArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {call(1, "plugin:fs|read_text_file"), "plugin:fs|read_text_file"},
      {R"({"args":"{}","cmd":"plugin:os|platform"})", ""},
      {R"( { "page" : "p", "id" : 1, "cmd" : "is_prod" } )", "is_prod"},
      {R"({"page":{"cmd":"plugin:x"},"cmd":"a"})", "a"},
      {R"({"cmd":5})", ""},
      {"[]", ""},
      {"", ""},
  };
  for (const auto& [text, cmd] : cases) EXPECT_EQ(peek_command(text), cmd) << text;

  // A plugin call whose arguments come first is read on the commands lane, and still runs on
  // the window's thread.
  Seen seen;
  const Intake intake = seen.intake();
  intake.receive(message_text(R"({"args":"{}","page":"p","id":1,"cmd":"plugin:os|platform"})"));
  EXPECT_TRUE(seen.plugins.jobs.empty());
  seen.commands.run();
  seen.window.run();
  EXPECT_EQ(seen.log, std::vector<std::string>{"plugin plugin:os|platform"});
}

// The window shows and serves its page while the rest of the studio starts: calls the page
// makes before the set-up hook has returned wait, and then go on in the order it made them,
// ahead of the calls that follow.
TEST(ShellIntake, CallsBeforeTheSetUpWaitAndThenKeepTheirOrder) {
  Seen seen;
  Core core;
  core.intake = std::make_shared<const Intake>(seen.intake());
  core.take_call(message_text(call(1, "settings_get_lang")));
  core.take_call(message_text(call(2, "plugin:os|platform")));
  core.take_call(message_text(call(3, "is_prod")));
  EXPECT_TRUE(seen.commands.jobs.empty());
  EXPECT_TRUE(seen.plugins.jobs.empty());

  core.take_calls();
  core.take_call(message_text(call(4, "settings_get_theme")));
  EXPECT_TRUE(core.held_calls.empty());
  seen.commands.run();
  seen.plugins.run();
  seen.window.run();
  EXPECT_EQ(seen.log, (std::vector<std::string>{"command settings_get_lang {}", "command is_prod {}",
                                                "command settings_get_theme {}", "plugin plugin:os|platform"}));
}

}  // namespace
}  // namespace hlvn::shell
