/*
 * Runs the studio's start-up as a child process and judges it from outside, by exit code, output,
 * log and the files it leaves. A test writes a configuration into its temporary directory and
 * calls start(), which launches the probe program in a bare environment and returns an Outcome.
 * The data directory outlives a single start(), so a test can compare a first start with a second;
 * the table tests wipe it between cases instead.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/config/config.hpp"
#include "commons/storage/sqlite.hpp"
#include "desktop/startup.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::testing::read_file;
using halvane::testing::shell_quote;
using halvane::testing::write_file;

const std::string kRule(65, '-');
// File names are appended directly, so the trailing slash has to stay.
const std::string kPki = base::tests::source_dir().string() + "/testing/pki/";

// The result of one run of the probe; code is -1 when the process did not exit by itself, for
// example when a signal ended it.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The main sequence as a process (a logger is installed once per process), with a shell that
// runs the set-up step and returns at once. Only HOME, XDG_DATA_HOME and the configuration's
// path reach it, so libgit2 sees no git configuration of the user.
struct Startup : ::testing::Test {
  // Has to stay the first member: data and config_file are built from it, and members are
  // initialised in the order they are declared.
  halvane::testing::TempDir tmp;
  fs::path data = tmp / "xdg/Halvane/HalvaneApp/data";
  fs::path config_file = tmp / "halvane-studio.json";

  // The extra keys are pasted in behind the last pair, so a value that is not empty has to begin
  // with a comma.
  void configure(const std::string& extra_keys) {
    write_file(config_file, "{\"clientKey\":\"" + kPki + "client.key\",\"clientCert\":\"" + kPki + "client.pem\"" +
                                extra_keys + "}");
  }

  // The probe starts from an empty environment but for these, and the sanitizer settings of
  // the test itself when it runs under them.
  static std::string sanitizer_settings() {
    // Each setting brings its own leading space, so the result fits straight behind "env -i" and
    // the command stays valid when nothing is set.
    std::string out;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) out += std::string(" ") + name + "=" + shell_quote(v);
    return out;
  }

  Outcome start() {
    // The line goes through a shell, hence the quoting of each path. Both output files are
    // overwritten by every start, so an Outcome shows one run only, while the log in the data
    // directory grows.
    const std::string cmd = "env -i" + sanitizer_settings() + " HOME=" + shell_quote((tmp / "home").string()) +
                            " XDG_DATA_HOME=" + shell_quote((tmp / "xdg").string()) +
                            " HALVANE_STUDIO_CONFIG=" + shell_quote(config_file.string()) + " " +
                            shell_quote(base::tests::binary_dir().string() + "/bin/startup_probe") + " >" +
                            shell_quote((tmp / "out").string()) + " 2>" + shell_quote((tmp / "err").string());
    const int status = std::system(cmd.c_str());
    // system() returns a wait status, not the exit code: an exit with 1 arrives as 256 on Linux
    // and has to be unpacked first.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(tmp / "out"), read_file(tmp / "err")};
  }

  std::string log() { return read_file(data / "logs/halvane.log"); }
  // Gives 0 when the file cannot be looked up, so a missing file fails a comparison with 0600 or
  // 0700.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  // The exact output of a good start, as the probe prints it. The 16 is the number of services the
  // set-up step registers, so it changes when a service is added or removed.
  const std::string shell_reached() {
    return "shell reached: data dir " + data.string() + "\nsetup: ok, 16 services\n";
  }
};

TEST_F(Startup, BannerDirectoriesStoreAndCloneThenTheShell) {
  // The library carries its events dictionaries.
  halvane::testing::GitFixture repo(tmp / "repo", {{"blocks/acme/1/probe/code.hlvn", "fn main() {}\n"},
                                                   {"events/en.json", R"({"lang":"en","groups":[]})"}});
  configure(",\"remoteRepoUrl\":\"" + repo.url() + "\"");
  const Outcome r = start();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, shell_reached());
  EXPECT_EQ(r.err, "");

  const std::string text = log();
  // The banner is one record whose message starts with two line feeds.
  const std::string banner = "[INFO ] \n\n" + kRule + "\n* Starting Halvane Desktop Application (ver. 0.5.5)\n" +
                             "* Halang ver. 13.7.0\n" + kRule + "\n\n";
  EXPECT_NE(text.find(banner), std::string::npos) << text;
  // Both searches have to stop at the same offset, which makes the banner the first INFO record of
  // the log.
  EXPECT_EQ(text.find(banner), text.find("[INFO ]"));
  EXPECT_NE(text.find("Cloning repo from " + repo.url() + " (branch: develop) to " + (data / "resources").string()),
            std::string::npos);
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

  EXPECT_EQ(mode(data), 0700u);
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_EQ(mode(data / "storage.db"), 0600u);
  EXPECT_EQ(read_file(data / "resources/blocks/acme/1/probe/code.hlvn"), "fn main() {}\n");
  EXPECT_FALSE(fs::exists(data / "resources/main-only.txt"));
  EXPECT_FALSE(fs::exists(tmp / "home/.gitconfig"));

  // A second start finds everything in place and clones nothing.
  const Outcome again = start();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, shell_reached());
  // Starts append to the same log, so cutting off the length read after the first start leaves the
  // records of the second.
  const std::string second = log().substr(text.size());
  EXPECT_EQ(second.find("Cloning repo"), std::string::npos);
}

TEST_F(Startup, AFailedFirstCloneIsLoggedAndRetriedOnTheNextStart) {
  const fs::path root = tmp / "later";
  // The address is worked out before the repository exists, so the first start finds nothing
  // there. The fixture made later has to serve exactly this address, or the second start would
  // prove nothing.
  const std::string url = "file://" + (root / "remote.git").string();
  configure(",\"remoteRepoUrl\":\"" + url + "\"");
  const Outcome offline = start();
  // A failed clone does not stop the start: the exit code is still 0, the shell is reached, and
  // the failure is left to the log.
  EXPECT_EQ(offline.code, 0);
  EXPECT_EQ(offline.out, shell_reached());
  EXPECT_NE(log().find("failed to initialize remote repo: "), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(data / "resources"));

  halvane::testing::GitFixture repo(root, {{"events/en.json", "{}"}});
  ASSERT_EQ(repo.url(), url);
  const Outcome online = start();
  EXPECT_EQ(online.code, 0);
  EXPECT_EQ(read_file(data / "resources/events/en.json"), "{}");
}

TEST_F(Startup, StoredVerbositySwitchesToDebugAfterTheBanner) {
  configure("");
  ASSERT_EQ(start().code, 0);
  {
    // The first start has created the store, and the test now writes the setting from its own
    // process. The variable points Config::create at the probe's data directory, and the block
    // ends the store object before the probe opens the same file again.
    halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
    auto config = std::make_shared<commons::RwLock<commons::config::Config>>(
        commons::config::Config::create(std::nullopt).value());
    auto store = commons::storage::Sqlite::open(config);
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE(store.value()->set("settings.log.verbose", "true").ok());
  }
  const std::size_t before = log().size();
  ASSERT_EQ(start().code, 0);
  const std::string second = log().substr(before);
  const auto banner = second.find("* Starting Halvane Desktop Application");
  const auto debug = second.find("] Changing logger level to debug");
  ASSERT_NE(banner, std::string::npos);
  ASSERT_NE(debug, std::string::npos);
  EXPECT_LT(banner, debug);
}

TEST_F(Startup, EachFailingStepStopsWithItsTextAndExitCodeOne) {
  // Each case fills one of the two texts, and that picks the check: a failure before the logger
  // exists is looked for on the error stream, a later one in the log, with the error stream empty.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string stderr_prefix;  // before the logger exists
    std::string log_text;       // afterwards
  };
  const std::vector<Case> cases = {
      {"unreadable configuration file", [&] { write_file(config_file, "{not json"); }, "Unable to initialize config\n",
       ""},
      {"logs directory cannot be made",
       [&] {
         configure("");
         // A regular file in this place makes creating the directory fail whatever the user's
         // rights, so the case also holds when the tests run as root.
         write_file(data / "logs", "a file where the logs go");
       },
       "logger initialization error: ", ""},
      {"trust anchor does not read", [&] { configure(",\"trustAnchor\":\"" + kPki + "ca.pem\""); }, "",
       "[ERROR] failed to read CA_ROOT: "},
      {"client identity missing", [&] { write_file(config_file, "{\"clientCert\":\"" + kPki + "client.pem\"}"); }, "",
       "[ERROR] failed to read PEM key: no client key configured (clientKey)"},
      {"client key of another certificate",
       [&] {
         // Both entries are present here, so the missing key reported in the case before cannot be
         // the cause; the failure comes from a key that does not belong to the certificate.
         write_file(config_file, "{\"clientKey\":\"" + kPki + "hub.key\",\"clientCert\":\"" + kPki + "client.pem\"}");
       },
       "", "[ERROR] failed to read PEM key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // prepare() writes only what its own case needs, and a log left by the case before could
    // satisfy the search below.
    fs::remove_all(tmp / "xdg");
    fs::remove(config_file);
    c.prepare();
    const Outcome r = start();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");  // the shell is never reached
    if (!c.stderr_prefix.empty()) {
      EXPECT_EQ(r.err.substr(0, c.stderr_prefix.size()), c.stderr_prefix) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
      const std::string text = log();
      EXPECT_NE(text.find(c.log_text), std::string::npos) << text;
      EXPECT_EQ(text.find("BEGIN"), std::string::npos);  // no PEM text in any record
    }
  }
}

// The store is the first failure the user can mend: besides the log line, the error stream and
// the screen say which file, why, and what to do; the file itself stays as it was.
TEST_F(Startup, AStoreThatCannotBeOpenedIsExplainedAndLeftAsItIs) {
  // An SQLite database begins with the text "SQLite format 3", which this lacks. An empty file
  // would not do, since SQLite takes one for a new database.
  const std::string damaged = "this is not an SQLite file\n" + std::string(4096, 'x');
  const std::string file = (data / "storage.db").string();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // Left empty where the test does not fix the reason; the searches then cover only the text in
    // front of it.
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"damaged file", [&] { write_file(data / "storage.db", damaged); }, "file is not a database"},
      {"a directory in its place", [&] { fs::create_directories(data / "storage.db/inner"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "xdg");
    configure("");
    c.prepare();
    const Outcome r = start();
    EXPECT_EQ(r.code, 1);
    const std::string logged = "[ERROR] failed to open local storage: " + c.cause;
    EXPECT_NE(log().find(logged), std::string::npos) << log();

    const std::string headline = "Halvane Studio cannot start: its local store cannot be opened.\n";
    const std::string detail = "The local store " + file + " could not be opened: " + c.cause;
    EXPECT_EQ(r.err.substr(0, headline.size()), headline) << r.err;
    EXPECT_NE(r.err.find(detail), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The file has been left as it is."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("move it aside or replace it with a backup copy"), std::string::npos) << r.err;
    // The same text goes to the message dialog, and the shell is never run.
    EXPECT_EQ(r.out, "failure shown: " + r.err);
  }
  // The loop wipes the directory at the start of a case, not at its end, so what the last case
  // made is still there to look at. The damaged file of the first case is gone by now and is made
  // once more to compare its bytes after a start.
  EXPECT_TRUE(fs::is_directory(data / "storage.db/inner"));
  fs::remove_all(tmp / "xdg");
  configure("");
  write_file(data / "storage.db", damaged);
  start();
  EXPECT_EQ(read_file(data / "storage.db"), damaged);
}

}  // namespace
