/*
 * Runs the file functions against a real file system, each test in a fresh temporary directory.
 * Results are checked through separate helpers built on ifstream and stat, and counting the
 * directory's entries shows whether a temporary file was left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/files.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "halvane-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Restores the owner's rights first, as a directory without write permission would refuse the
    // removal of its entries. Errors go to the ignored code, so the destructor does not throw for
    // them.
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
  }
  // Counts direct children only, dot files included, so a leftover temporary file would show.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {})); }
  fs::path path;
};

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const fs::path& p) {
  // Zeroed, so a failed stat gives mode 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Files, ReadGivesTheBytesOrTheSystemsReason) {
  TempDir dir;
  // The explicit length keeps the bytes after the embedded NUL; 0xff also shows that no text
  // encoding is required.
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(base::files::write_atomic(dir.path / "f", bytes));
  auto read = base::files::read_file(dir.path / "f");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), bytes);
  EXPECT_EQ(base::files::read_file(dir.path / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(base::files::read_file(dir.path).error(), std::errc::is_a_directory);
  // Four bytes against a limit of three.
  EXPECT_EQ(base::files::read_file(dir.path / "f", 3).error(), std::errc::file_too_large);
}

TEST(Files, AWriteReplacesTheWholeFileWithItsModeAndLeavesNothingBeside) {
  TempDir dir;
  const auto f = dir.path / "settings.json";
  ASSERT_TRUE(base::files::write_atomic(f, std::string(100'000, 'x')));
  // A much shorter second write would leave old bytes behind if the file were overwritten in place
  // without truncation.
  ASSERT_TRUE(base::files::write_atomic(f, "short", 0600));
  EXPECT_EQ(contents(f), "short");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(dir.entries(), 1u);
}

// The rename is the last step: when it fails (here over a directory, which even root cannot
// replace by a file) what stood there is untouched and the temporary file is gone.
TEST(Files, AFailedWriteKeepsWhatWasThereAndLeavesNothingBeside) {
  TempDir dir;
  const auto f = dir.path / "block";
  fs::create_directory(f);
  ASSERT_TRUE(base::files::write_atomic(f / "code.hlvn", "old"));
  EXPECT_EQ(base::files::write_atomic(f, "new").error(), std::errc::is_a_directory);
  EXPECT_EQ(contents(f / "code.hlvn"), "old");
  // Only "block" itself is counted; the staged file beside it was unlinked when write_atomic
  // returned.
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(Files, StagedFilesAreInPlaceOnlyOnceCommittedAndGoneWhenDropped) {
  TempDir dir;
  {
    auto a = base::files::stage(dir.path / "a", "A", 0644);
    auto b = base::files::stage(dir.path / "b", "B", 0644);
    ASSERT_TRUE(a && b);
    // Staging alone must not make the target name visible.
    EXPECT_FALSE(fs::exists(dir.path / "a"));
    ASSERT_TRUE(a->commit());
    EXPECT_EQ(contents(dir.path / "a"), "A");
    EXPECT_EQ(mode_of(dir.path / "a"), 0644u);
  }  // b dropped
  EXPECT_FALSE(fs::exists(dir.path / "b"));
  // Just "a" remains: neither "b" nor its temporary file.
  EXPECT_EQ(dir.entries(), 1u);
  EXPECT_TRUE(base::files::sync_directory(dir.path));
}
