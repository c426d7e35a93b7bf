/*
 * Runs FileAccess against real files in a scratch directory. A path has to be granted through
 * opened() or saved() before read_text() or write_text() accepts it, and the tests make those
 * calls in and out of order to show what each grant covers. The fixture gives each test an empty
 * directory, and helpers that reach the disk without FileAccess set up files and check results
 * independently of it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/shell/file_access.hpp"

namespace hlvn::shell {
namespace {

namespace fs = std::filesystem;

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running side by side apart; remove_all() then
    // clears what an earlier run under the same id left.
    dir_ = fs::temp_directory_path() / ("halvane-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(FileAccessTest, OnlyThePathTheLastOpenDialogReturnedCanBeRead) {
  FileAccess files;
  const std::string picked = path("settings.json"), other = path("other.json");
  put(picked, "{\"a\":1}");
  put(other, "secret");
  EXPECT_FALSE(files.read_text(picked).ok());  // no dialog yet

  files.opened(picked);
  auto text = files.read_text(picked);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "{\"a\":1}");
  EXPECT_EQ(files.read_text(other).error(), "forbidden path: " + other);
  // This names the same file as the grant, but a different spelling of the path is enough to be
  // refused.
  EXPECT_FALSE(files.read_text(dir_.string() + "/./settings.json").ok());
  EXPECT_FALSE(files.write_text(picked, "x").ok());  // opened for reading only

  files.opened(std::nullopt);  // a cancelled dialog takes the grant back
  EXPECT_FALSE(files.read_text(picked).ok());
}

TEST_F(FileAccessTest, ASavedFileIsCreatedPrivateAndReplacedWhole) {
  FileAccess files;
  const std::string target = path("halvane_database.json");
  EXPECT_FALSE(files.write_text(target, "x").ok());
  files.saved(target);
  ASSERT_TRUE(files.write_text(target, "first").ok());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. With a common umask of 022 a plain create would give 0644,
  // so 0600 has to be asked for.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(files.write_text(target, "second, longer").ok());
  EXPECT_EQ(get(target), "second, longer");
  EXPECT_FALSE(files.read_text(target).ok());  // saved for writing only
  EXPECT_FALSE(files.write_text(path("elsewhere.json"), "x").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(FileAccessTest, AFailedWriteLeavesTheOldFile) {
  FileAccess files;
  const std::string target = path("logic.json");
  put(target, "old contents");
  // A directory in the file's place cannot be replaced by a file.
  const std::string blocked = path("blocked");
  // With an entry inside, the directory cannot be cleared by a plain remove either; only a
  // recursive delete would make room for the file.
  fs::create_directories(blocked + "/inside");
  files.saved(blocked);
  EXPECT_FALSE(files.write_text(blocked, "new").ok());
  EXPECT_TRUE(fs::is_directory(blocked));
  files.saved(path("missing-dir/logic.json"));
  EXPECT_FALSE(files.write_text(path("missing-dir/logic.json"), "new").ok());
  EXPECT_EQ(get(target), "old contents");
}

TEST_F(FileAccessTest, ReadingRefusesWhatIsNotUtf8TextOrNoFile) {
  FileAccess files;
  const std::string binary = path("picture.bin");
  // The explicit length keeps the zero byte, where a plain C string would end. The byte 0xff never
  // occurs in UTF-8.
  put(binary, std::string("\xff\xfe\x00x", 4));
  files.opened(binary);
  EXPECT_EQ(files.read_text(binary).error(), "file is not UTF-8 text");
  files.opened(dir_.string());
  EXPECT_FALSE(files.read_text(dir_.string()).ok());
  files.opened(path("gone.json"));
  EXPECT_FALSE(files.read_text(path("gone.json")).ok());
}

}  // namespace
}  // namespace hlvn::shell
