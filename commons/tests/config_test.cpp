/*
 * Checks where Config::create puts the data directory, what it makes on disk there and what it
 * writes to stderr. The location is worked out from XDG_DATA_HOME and HOME, so the tests set these
 * through ScopedEnv before calling create. A logs directory that can't be made leaves create
 * successful, while having no base directory at all makes it fail.
 */
#include "commons/config/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using commons::config::Config;
using halvane::testing::ScopedEnv;
using halvane::testing::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
  // Zeroing st makes a failed stat yield mode 0, which can't match the 0700 the tests expect.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits but keeps setuid, setgid and sticky: a directory with
  // st_mode 040700 gives 0700, one with setgid gives 02700 and fails the comparison.
  return st.st_mode & 07777;
}

}  // namespace

TEST(Config, FirstStartCreatesPrivateDataDirectoryWithLogs) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "share").string());
  ::testing::internal::CaptureStderr();
  auto c = Config::create(std::string("https://blocks.example.invalid/repo.git"));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(err, "");

  fs::path data = tmp / "share" / "Halvane" / "HalvaneApp" / "data";
  EXPECT_EQ(c->data_dir(), data);
  EXPECT_EQ(c->logs_dir(), data / "logs");
  EXPECT_EQ(c->resources_dir(), data / "resources");
  EXPECT_EQ(c->resources_tmp_dir(), data / "resources_tmp");
  EXPECT_EQ(c->events_dir(), data / "resources" / "events");
  EXPECT_EQ(c->remote_repo_url(), "https://blocks.example.invalid/repo.git");
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  // The resource directories are only named by Config; create makes nothing but the data directory
  // and its logs.
  EXPECT_FALSE(fs::exists(c->resources_dir()));
  EXPECT_FALSE(fs::exists(c->resources_tmp_dir()));
  EXPECT_FALSE(fs::exists(c->events_dir()));
}

TEST(Config, WithoutXdgDataHomeUsesHomeLocalShare) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  auto c = Config::create(std::nullopt);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->data_dir(), tmp / ".local/share/Halvane/HalvaneApp/data");
  EXPECT_FALSE(c->remote_repo_url().has_value());
}

TEST(Config, RelativeXdgDataHomeIsIgnored) {
  TempDir tmp;
  // The XDG base directory rules call for absolute paths, so a relative value counts as unset and
  // HOME decides.
  ScopedEnv xdg("XDG_DATA_HOME", "relative/share");
  ScopedEnv home("HOME", tmp.path().string());
  auto c = Config::create(std::nullopt);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->data_dir(), tmp / ".local/share/Halvane/HalvaneApp/data");
}

TEST(Config, UrlIsKeptUnchangedAndNotValidated) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  auto c = Config::create(std::string(" not a url \t"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->remote_repo_url(), " not a url \t");
}

TEST(Config, FileNamedLogsIsLeftAloneSilently) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  fs::path data = tmp / "Halvane/HalvaneApp/data";
  fs::create_directories(data);
  halvane::testing::write_file(data / "logs", "keep me");
  ::testing::internal::CaptureStderr();
  auto c = Config::create(std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(halvane::testing::read_file(data / "logs"), "keep me");
}

TEST(Config, LogsDirectoryThatCannotBeCreatedIsReportedButNotFatal) {
  TempDir tmp;
  // With a plain file as the base, making anything below it fails with ENOTDIR, error 20 on Linux.
  // Unlike removed permissions, this also fails for root.
  halvane::testing::write_file(tmp / "blocker", "");
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "blocker").string());
  ::testing::internal::CaptureStderr();
  auto c = Config::create(std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(err, "Unable to create logs directory: Not a directory (os error 20)\n");
}

TEST(Config, NoHomeAtAllFailsWithTheSpecifiedText) {
  // Only reachable when the account database has no home either; check the text when it is.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // Which branch runs depends on the machine: where the account database supplies a home, only the
  // path being absolute can be checked.
  if (commons::config::user_data_dir().empty()) {
    auto c = Config::create(std::nullopt);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "Unable to create application data directory");
  } else {
    EXPECT_TRUE(commons::config::user_data_dir().is_absolute());
  }
}

TEST(Config, SharedConfigGivesCopiesUnderTheLock) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  auto c = Config::create(std::nullopt);
  ASSERT_TRUE(c.ok());
  // The Config is moved out of c, so c must not be read after this line.
  commons::config::SharedConfig shared = std::make_shared<commons::RwLock<Config>>(std::move(c).value());
  // The object returned by read() lives until the end of this statement; storing the path by value
  // keeps it usable afterwards.
  fs::path logs = shared->read()->logs_dir();
  EXPECT_EQ(logs, tmp / "Halvane/HalvaneApp/data/logs");
}
