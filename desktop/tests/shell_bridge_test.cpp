/*
 * Tests what passes between the page and the program: events posted to the GLib main loop, command
 * messages from the page, and texts turned into JSON. It also covers the automation switch, the
 * script engine settings and the application context. parse_invoke() fails in two ways that are
 * kept apart here. A message that cannot be read, or has no usable page or id, is an error as a
 * whole, since nobody could be answered; any later fault goes into the error field of the message,
 * so that the caller gets a reply.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "desktop/shell/app.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/context.hpp"
#include "desktop/shell/intake.hpp"

namespace hlvn::shell {
namespace {

TEST(ShellEvents, EmittingNeverWaitsForABusyMainLoop) {
  // The main context is held and not run here, as by a window thread that is busy: events from
  // another thread are posted all the same, and delivered once the loop runs again.
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  AppHandle app;
  auto emitting = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000; ++i) app.emit("logic_state", "{}");
  });
  // Nothing runs the loop until this wait is over, so an emit() that waited for delivery would run
  // into the limit of 20 seconds.
  EXPECT_EQ(emitting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Counts the rounds of the loop that dispatched something, not the events. One round can deliver
  // many, so the test asks for at least one and not for 1000.
  int delivered = 0;
  while (g_main_context_iteration(main, FALSE)) ++delivered;
  EXPECT_GE(delivered, 1);
  g_main_context_release(main);
}

TEST(BridgeMessages, ACallCarriesPageNumberNameAndArguments) {
  // The arguments are a JSON text inside a JSON string, so they are parsed a second time after the
  // message itself.
  auto m = parse_invoke(R"({"page":"p1","id":3,"cmd":"users_add_user","args":"{\"username\":\"ann\"}"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->page, "p1");
  EXPECT_EQ(m->id, 3);
  EXPECT_EQ(m->cmd, "users_add_user");
  EXPECT_EQ(commons::json::write_value(m->args.value), R"({"username":"ann"})");
  EXPECT_TRUE(m->error.empty());
}

TEST(BridgeMessages, MalformedCallsAreAnsweredWithAnError) {
  // Placed in a member of the arguments object, 129 arrays make 130 levels, over the limit of 128.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // The args member must be a string that holds exactly one JSON value: an object in its place, an
  // empty string and two values in a row are all refused.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"page":"p","id":1,"args":"{}"})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":5,"args":"{}"})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":{}})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":"{\"a\":"})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":"not json"})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":"{} {}"})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":""})", "invalid command message"},
      {R"({"page":"p","id":1,"cmd":"x","args":"{\"a\":)" + deep + R"(}"})", "recursion limit exceeded"},
  };
  for (const auto& [text, error] : cases) {
    auto m = parse_invoke(text);
    ASSERT_TRUE(m.ok()) << text;
    EXPECT_EQ(m->error, error) << text;
  }
}

// What the arguments hold is the dispatch's to judge: any JSON text goes on, read once here; a
// member the reader cannot take reads as null with its fault beside it.
TEST(BridgeMessages, ArgumentsThatAreJsonGoOnWhateverTheyHold) {
  struct Case {
    std::string args, value, faults;
  };
  const Case cases[] = {
      {"[1]", "[1]", ""},
      {"5", "5", ""},
      {"null", "null", ""},
      {"\"x\"", "\"x\"", ""},
      {R"({"v":1e400})", R"({"v":null})", "v"},
      {R"({"v":"\ud800"})", R"({"v":null})", "v"},
      {R"({"v":"\udc00","w":99999999999999999999,"x":1})", R"({"v":null,"w":99999999999999999999,"x":1})", "v"},
  };
  for (const auto& c : cases) {
    // json_string() adds the second layer of quoting, so the table above can show the arguments as
    // plain JSON.
    auto m = parse_invoke(R"({"page":"p","id":1,"cmd":"x","args":)" + json_string(c.args) + "}");
    ASSERT_TRUE(m.ok()) << c.args;
    EXPECT_TRUE(m->error.empty()) << c.args << ": " << m->error;
    EXPECT_EQ(commons::json::write_value(m->args.value), c.value) << c.args;
    std::string faults;
    for (const auto& [key, why] : m->args.faults) faults += (faults.empty() ? "" : " ") + key;
    EXPECT_EQ(faults, c.faults) << c.args;
  }
}

TEST(BridgeMessages, MessagesWithoutACallerAreDropped) {
  // Some of these are valid JSON but not an object, some lack the page or the id, one has a number
  // for the page, and the last is not valid UTF-8.
  for (const char* text : {"", "null", "[]", "{}", R"({"id":1,"cmd":"x","args":"{}"})",
                           R"({"page":"p","cmd":"x","args":"{}"})", R"({"page":1,"id":1})", "\xff"})
    EXPECT_FALSE(parse_invoke(text).ok()) << text;
}

TEST(BridgeMessages, ArgumentsMayNestAHundredAndTwentyEightDeepAndBracketsInTextsDoNotCount) {
  // The object itself is the first level.
  const std::string args = R"({"a":)" + std::string(127, '[') + std::string(127, ']') + R"(,"t":"[[[[{{{{"})";
  const std::string quoted = json_string(args);
  auto m = parse_invoke(R"({"page":"p","id":1,"cmd":"x","args":)" + quoted + "}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(m->error.empty()) << m->error;
  EXPECT_EQ(commons::json::write_value(m->args.value), args);

  // This time the depth is in the message itself: its object and 128 arrays make 129 levels. The
  // whole message is refused, although page and id stand before the deep part.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto outer = parse_invoke(R"({"page":"p","id":1,"cmd":"x","args":"{}","x":)" + deep + "}");
  ASSERT_FALSE(outer.ok());
  EXPECT_EQ(outer.error(), "recursion limit exceeded");
}

TEST(BridgeMessages, TextsBecomeJsonStrings) {
  EXPECT_EQ(json_string("Command x not found"), "\"Command x not found\"");
  EXPECT_EQ(json_string("a\"b\\c\n</script>"), "\"a\\\"b\\\\c\\n</script>\"");
  // Invalid UTF-8 never reaches the page: it is written as U+FFFD.
  EXPECT_EQ(json_string("x\xffy"), "\"x\xEF\xBF\xBDy\"");
}

TEST(TestAutomation, HonouredOnlyWithTheArgumentAndTheEnvironment) {
  const std::vector<std::string> with{"halvane-studio", "--automation"};
  const std::vector<std::string> without{"halvane-studio", "--other"};
  // The first argument is the name of the program and does not count, so a program that is itself
  // called --automation does not switch it on.
  const std::vector<std::string> only_program{"--automation"};
  EXPECT_TRUE(automation_requested(with, "1"));
  EXPECT_FALSE(automation_requested(with, nullptr));
  EXPECT_FALSE(automation_requested(with, "0"));
  EXPECT_FALSE(automation_requested(with, "true"));
  EXPECT_FALSE(automation_requested(without, "1"));
  EXPECT_FALSE(automation_requested(only_program, "1"));
}

TEST(ScriptEngine, ThresholdsAreSetWhereTheEnvironmentHasNone) {
  // The web process inherits the environment; a value the user set is theirs to keep.
  const char* const names[] = {"JSC_thresholdForJITAfterWarmUp", "JSC_thresholdForOptimizeAfterWarmUp",
                               "JSC_thresholdForOptimizeAfterLongWarmUp"};
  // The variables may be set where the tests run, so they are cleared first; clearing them again
  // at the end keeps them from later tests in this process.
  for (const char* name : names) ::unsetenv(name);
  ::setenv("JSC_thresholdForOptimizeAfterWarmUp", "2000", 1);
  tune_script_engine();
  EXPECT_STREQ(std::getenv("JSC_thresholdForJITAfterWarmUp"), "50000");
  EXPECT_STREQ(std::getenv("JSC_thresholdForOptimizeAfterWarmUp"), "2000");
  EXPECT_STREQ(std::getenv("JSC_thresholdForOptimizeAfterLongWarmUp"), "50000");
  for (const char* name : names) ::unsetenv(name);
}

TEST(ApplicationContext, DescribesTheOneMainWindow) {
  // An empty table is enough, since none of the values checked here comes from the embedded files.
  const Context ctx = generate_context(FileTable{});
  EXPECT_EQ(ctx.config.product_name, "Halvane Studio");
  EXPECT_EQ(ctx.config.identifier, "com.halvane.app");
  EXPECT_EQ(ctx.package.name, "hlvn_app");
  EXPECT_EQ(ctx.package.description, "Halvane App");
  EXPECT_EQ(ctx.package.version, (Version{0, 5, 5}));
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Halvane Studio");
  EXPECT_EQ(w.width, 1920);
  EXPECT_EQ(w.height, 1200);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.decorations && w.use_https_scheme);
  EXPECT_FALSE(w.drag_drop_enabled || w.incognito || w.zoom_hotkeys_enabled);
}

TEST(ApplicationContext, IsBuiltOnAThreadWithAnEightMegabyteStack) {
  std::size_t stack = 0;
  // The callback runs on the thread that builds the context and asks for that thread's own stack
  // size. It writes to a local of the test, which can be read afterwards because create_context()
  // returns only once it has the callback's result.
  const Context ctx = create_context(FileTable{}, [&](const FileTable& files) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_context(files);
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.config.product_name, "Halvane Studio");
}

TEST(ApplicationContextDeathTest, AFailureWhileBuildingEndsTheProcessWith101) {
  // This style starts the test program anew for the child. Going on from a plain fork is
  // unreliable once a process has several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception must not reach the caller: the process ends with code 101 and the message on
  // standard error.
  EXPECT_EXIT(create_context(FileTable{}, [](const FileTable&) -> Context { throw std::bad_alloc(); }),
              ::testing::ExitedWithCode(101), "failed fatally during creation");
}

TEST(ApplicationContext, VersionsAreThreeNumbers) {
  EXPECT_EQ(*parse_version("10.0.21"), (Version{10, 0, 21}));
  // A version is exactly three parts made of digits. Blanks at either end are refused too, so a
  // caller has to trim the text first.
  for (const char* bad : {"", "0.5", "0.5.5.1", "0.5.x", "a.b.c", "0..5", " 0.5.5", "0.5.5 ", "-1.0.0"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

}  // namespace
}  // namespace hlvn::shell
