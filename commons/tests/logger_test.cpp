/*
 * Exercises the logger on real files in temporary directories. Several tests build a LoggingConfig
 * through built, write records straight to it and read halvane.log back, without going through the
 * logger of the process. Two tests hold a Capture while records are logged and then read them from
 * memory. The last test installs the process logger, which works once per process, and so guards
 * itself against a second run.
 */
#include "commons/logger/logger.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "commons/logger/testing.hpp"
#include "halang/lib.hpp"
#include "halang/vm.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace commons::logger;
using halvane::testing::read_file;
using halvane::testing::TempDir;

namespace {

// Turns a failed build into a test failure with the error text and returns null. EXPECT does not
// stop the test, so a caller that has to stop must assert on the returned pointer.
LoggingConfig built(const LoggerConfig& c, const std::vector<std::string>& modules = studio_modules()) {
  auto r = build_config(c, modules);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : nullptr;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A newline ends a line and does not start one: "a\nb\n" gives two entries, with no empty one
  // after the last break. A last line without a break is kept as well.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(Logger, DefaultsAreInfoFiftyMebibytesAndFiveFiles) {
  LoggerConfig c;
  EXPECT_EQ(c.level, Level::Info);
  EXPECT_FALSE(c.dir.has_value());
  EXPECT_EQ(c.max_file_size, 52'428'800u);
  EXPECT_EQ(c.file_count, 5u);
  EXPECT_EQ(c.with_dir("/x").dir, fs::path("/x"));
}

TEST(Logger, FileLinesFollowThePattern) {
  TempDir tmp;
  auto cfg = built(LoggerConfig{}.with_dir(tmp / "logs" / "deeper"));
  ASSERT_TRUE(cfg);
  cfg->write(Level::Info, "hlvn::settings", "Log level changed to Info");
  cfg->write(Level::Warn, "commons::tls", "two\nlines");
  cfg->write(Level::Error, "hlvn_app", "failed to open local storage: boom");
  std::string text = read_file(tmp / "logs/deeper/halvane.log");
  // Hours, minutes and seconds, then month/day/two-digit year, then the level padded to five
  // characters. The target does not appear in the line.
  std::regex line(R"(([0-2][0-9]:[0-5][0-9]:[0-6][0-9] [01][0-9]/[0-3][0-9]/[0-9]{2}) \[(INFO |WARN |ERROR)\] (.*))");
  auto lines = lines_of(text);
  // Three records give four lines because the second message holds a line break; its second half
  // has no prefix of its own.
  ASSERT_EQ(lines.size(), 4u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ(m[2], "INFO ");
  EXPECT_EQ(m[3], "Log level changed to Info");
  ASSERT_TRUE(std::regex_match(lines[1], m, line)) << lines[1];
  EXPECT_EQ(m[2], "WARN ");
  EXPECT_EQ(lines[2], "lines");  // the message is written unchanged, line break included
  ASSERT_TRUE(std::regex_match(lines[3], m, line)) << lines[3];
  EXPECT_EQ(m[2], "ERROR");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // no colour in a file
}

TEST(Logger, ReopeningAppendsToTheExistingFile) {
  TempDir tmp;
  auto a = built(LoggerConfig{}.with_dir(tmp.path()));
  a->write(Level::Info, "commons", "first");
  // The first config is still alive here, and opening the same file again must not truncate what
  // it wrote.
  auto b = built(LoggerConfig{}.with_dir(tmp.path()));
  b->write(Level::Info, "commons", "second");
  auto lines = lines_of(read_file(tmp / "halvane.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("second"), std::string::npos);
}

// A target passes when it equals a module or continues it with "::". A shared beginning is not
// enough: hlvn_app passes as a module in its own right, whereas hlvnx and halang_extra fail.
TEST(Logger, ModuleTreesMatchWholePathSegmentsOnly) {
  auto cfg = built(LoggerConfig{});
  struct Case {
    const char* target;
    bool written;
  } cases[] = {
      {"hlvn", true},           {"hlvn::settings", true},
      {"hlvn_app", true},       {"hlvn_app::main", true},
      {"commons", true},        {"commons::storage::sqlite", true},
      {"halang", true},         {"halang::vm", true},
      {"hlvnx", false},         {"commonsx::a", false},
      {"commons:", false},      {"halang_extra", false},
      {"hyper::client", false}, {"", false},
      {"Commons", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg->accepts(Level::Info, c.target), c.written) << c.target;
}

TEST(Logger, LevelFilterKeepsRecordsAtOrAboveIt) {
  LoggerConfig c;
  c.level = Level::Info;
  auto info = built(c);
  EXPECT_TRUE(info->accepts(Level::Error, "commons"));
  EXPECT_TRUE(info->accepts(Level::Warn, "commons"));
  EXPECT_TRUE(info->accepts(Level::Info, "commons"));
  EXPECT_FALSE(info->accepts(Level::Debug, "commons"));
  EXPECT_FALSE(info->accepts(Level::Trace, "commons"));
  c.level = Level::Debug;
  EXPECT_TRUE(built(c)->accepts(Level::Debug, "commons"));
  c.level = Level::Off;
  EXPECT_FALSE(built(c)->accepts(Level::Error, "commons"));
}

TEST(Logger, ModuleGivenTwiceYieldsOneLogger) {
  // The first occurrence decides the position, so the order of the list survives.
  auto cfg = built(LoggerConfig{}, {"hlvn", "commons", "hlvn"});
  EXPECT_EQ(cfg->modules(), (std::vector<std::string>{"hlvn", "commons"}));
}

TEST(Logger, RollingKeepsAFixedWindowNewestAtIndexZero) {
  TempDir tmp;
  LoggerConfig c = LoggerConfig{}.with_dir(tmp.path());
  c.max_file_size = 200;
  auto cfg = built(c);
  // Each record is about 40 bytes: a file rolls after its fifth or sixth record.
  for (int i = 0; i < 100; ++i) cfg->write(Level::Info, "commons", fmt::format("record {:03}", i));

  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(tmp / fmt::format("halvane-{}.log", i))) << i;
  EXPECT_FALSE(fs::exists(tmp / "halvane-5.log"));
  int files = 0;
  for (auto& e : fs::directory_iterator(tmp.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 6);

  // A rolled file holds the record that crossed the limit, so it is a little over the limit.
  for (int i = 0; i < 5; ++i) {
    auto size = fs::file_size(tmp / fmt::format("halvane-{}.log", i));
    // Five records take 185 bytes and stay within the limit; the sixth brings the file to 222, and
    // then it rolls.
    EXPECT_GT(size, 200u);
    EXPECT_LT(size, 260u);
  }
  EXPECT_LE(fs::file_size(tmp / "halvane.log"), 200u);

  // Index 0 holds the records just before the current file, index 4 the oldest kept.
  auto messages = [&](const fs::path& p) {
    std::vector<std::string> out;
    // Drops the fixed prefix: 17 characters of time and date, a space, 7 of bracketed level and a
    // space make 26.
    for (auto& l : lines_of(read_file(p))) out.push_back(l.substr(26));
    return out;
  };
  auto current = messages(tmp / "halvane.log");
  ASSERT_EQ(current.size(), 4u);  // 37-byte records: six per rolled file, 100 = 16 * 6 + 4
  EXPECT_EQ(current.front(), "record 096");
  EXPECT_EQ(current.back(), "record 099");
  EXPECT_EQ(messages(tmp / "halvane-0.log").back(), "record 095");
  EXPECT_EQ(messages(tmp / "halvane-1.log").back(), "record 089");
  // File 0 starts at record 090 and each further index is six records older, so file 4 starts at
  // 90 - 4 * 6 = 66.
  EXPECT_EQ(messages(tmp / "halvane-4.log").front(), "record 066");
  // The oldest records were dropped.
  EXPECT_EQ(read_file(tmp / "halvane-4.log").find("record 000"), std::string::npos);
}

TEST(Logger, DirectoryPathThatIsNotUnicodeFailsWithThePatternError) {
  auto r = build_config(LoggerConfig{}.with_dir(fs::path("/tmp/bad\xff\xfe")), studio_modules());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unable to build a logger pattern");
}

TEST(Logger, LogDirectoryThatCannotBeMadeFailsWithTheSystemError) {
  TempDir tmp;
  // A plain file takes the place of the directory, so creating it fails with ENOTDIR, which is 20
  // on Linux. The last check makes sure the failed build left that file untouched.
  halvane::testing::write_file(tmp / "logs", "a file where the directory should be");
  auto r = build_config(LoggerConfig{}.with_dir(tmp / "logs"), studio_modules());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(tmp / "logs"), "a file where the directory should be");
}

TEST(Logger, ConcurrentWritersNeverInterleaveRecords) {
  TempDir tmp;
  auto cfg = built(LoggerConfig{}.with_dir(tmp.path()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread repeats one letter a hundred times, so a record mixed from two threads shows
      // up as a line of the wrong length or with differing letters. The 800 lines of 127 bytes
      // stay far below the default size limit, so no roll spreads them over several files.
      for (int i = 0; i < 200; ++i) cfg->write(Level::Info, "commons", std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& t : threads) t.join();
  auto lines = lines_of(read_file(tmp / "halvane.log"));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    std::string msg = l.substr(l.find("] ") + 2);
    ASSERT_EQ(msg.size(), 100u);
    EXPECT_EQ(msg, std::string(100, msg[0]));
  }
}

TEST(Logger, CaptureSeesEveryRecordWithoutAnInstalledLogger) {
  commons::logger::testing::Capture capture;
  commons::logger::debug("commons::tls", "handshake with {}", "hub");
  // Neither level nor target is filtered here: a trace record with a target outside the module
  // list is captured too.
  commons::logger::trace("anything::else", "x={}", 1);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].target, "commons::tls");
  EXPECT_EQ(records[0].message, "handshake with hub");
  EXPECT_TRUE(capture.contains("x=1"));
  EXPECT_FALSE(capture.contains("secret"));
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

// The script language cannot link this library; its records reach the facade all the same.
TEST(Logger, ScriptLanguageRecordsGoThroughTheFacade) {
  commons::logger::testing::Capture capture;
  halang::Compiler compiler;
  // The script compiles, but its map cannot be handed back to the caller, so the call fails at run
  // time. The one expected record comes from that failure.
  auto image = compiler.compile("extern fn m() {\nreturn map::new()\n}\n");
  ASSERT_TRUE(image.ok());
  halang::vm::Vm vm;
  EXPECT_EQ(vm.call(image.value(), "m").error(), 313u);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_EQ(records[0].target, "halang::vm");
  EXPECT_EQ(records[0].message, "Error creating return value: unsupported value");
}

TEST(Logger, InitInstallsOnceAndTheHandleSwitchesTheLevel) {
  // The process logger can be installed once per process: a repeated run of this test skips.
  static bool ran = false;
  // std::exchange reads the flag and sets it in one step, so it stays set even if a later
  // assertion ends the test.
  if (std::exchange(ran, true)) GTEST_SKIP() << "the process logger is installed already";
  TempDir tmp;
  LoggerConfig c = LoggerConfig{}.with_dir(tmp.path());
  auto handle = init(c, studio_modules());
  ASSERT_TRUE(handle.ok()) << handle.error();

  auto again = init(c, studio_modules());
  ASSERT_FALSE(again.ok());

  EXPECT_TRUE(enabled(Level::Info, "hlvn::settings"));
  EXPECT_FALSE(enabled(Level::Debug, "hlvn::settings"));
  EXPECT_FALSE(enabled(Level::Error, "hyper"));
  info("hlvn::settings", "at info");
  debug("hlvn::settings", "hidden debug");

  LoggerConfig dbg = c;
  dbg.level = Level::Debug;
  auto next = build_config(dbg, studio_modules());
  ASSERT_TRUE(next.ok());
  // Swapping the config through the handle changes the installed logger in place. dbg keeps the
  // directory of c, so new records are appended to the same file.
  handle->set_config(next.value());
  EXPECT_TRUE(enabled(Level::Debug, "hlvn::settings"));
  debug("hlvn::settings", "shown debug");

  std::string text = read_file(tmp / "halvane.log");
  EXPECT_NE(text.find("] at info\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden debug"), std::string::npos);
  EXPECT_NE(text.find("[DEBUG] shown debug\n"), std::string::npos);

  LoggerConfig off = c;
  off.level = Level::Off;
  // The logger stays installed after this test. At Off it no longer writes the records of later
  // tests into this directory.
  handle->set_config(build_config(off, studio_modules()).value());
}
