/*
 * Runs the first clone of a library, its later replacement by a fresh clone, and the recovery
 * after a failed or interrupted replacement, against a local git repository in a temporary
 * directory. A first start clones straight into the working copy. A sync clones beside it, moves
 * the old copy aside to a backup, moves the new one in and leaves neither helper directory behind.
 * The tests share one fixture, which must redirect the global git configuration before a clone is
 * made. Wherever a step fails, the old library must still be usable or the next start must be able
 * to try again.
 */
#include <gtest/gtest.h>

#include "commons/config/remote_repo.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::config::init_remote_repo;
using commons::config::sync_remote_repo;
using halvane::testing::GitFixture;
using halvane::testing::read_file;
using halvane::testing::TempDir;
using halvane::testing::write_file;

// The opposite of the autocrlf = false that a clone must carry in its own configuration, so a
// clone that merely inherited the global setting would be noticed.
const char* const kGlobalConfig = "[core]\n\tautocrlf = true\n";

class RemoteRepo : public ::testing::Test {
 protected:
  RemoteRepo() : fixture(tmp / "fixture", {{"blocks/acme/1/counter/code.hlvn", "fn main() {}\n"}}) {
    // libgit2 reads and writes only this private global configuration during the test.
    write_file(tmp / "home/.gitconfig", kGlobalConfig);
    halvane::testing::isolate_libgit2_config(tmp / "home");
    // Just the parent directory is made. An existing resources directory would count as a working
    // copy and stop the first clone.
    fs::create_directories(tmp / "data");
  }

  fs::path resources() const { return tmp / "data/resources"; }
  fs::path resources_tmp() const { return tmp / "data/resources_tmp"; }

  // Members are built in the order they are declared, and the fixture lives under tmp, so tmp has
  // to come first. It is also destroyed last.
  TempDir tmp;
  GitFixture fixture;
};

TEST_F(RemoteRepo, FirstStartClonesDevelopWithItsOwnConfiguration) {
  auto st = init_remote_repo(fixture.url(), resources());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(resources() / "blocks/acme/1/counter/code.hlvn"), "fn main() {}\n");
  EXPECT_FALSE(fs::exists(resources() / "main-only.txt"));
  EXPECT_NE(read_file(resources() / ".git/config").find("autocrlf = false"), std::string::npos);
  // The setting must go into the clone and leave the user's file unchanged.
  EXPECT_EQ(read_file(tmp / "home/.gitconfig"), kGlobalConfig);
}

TEST_F(RemoteRepo, ExistingWorkingCopyOrNoUrlClonesNothing) {
  // An empty directory is enough to count as a working copy.
  fs::create_directories(resources());
  ASSERT_TRUE(init_remote_repo(fixture.url(), resources()).ok());
  EXPECT_TRUE(fs::is_empty(resources()));

  ASSERT_TRUE(init_remote_repo(std::nullopt, tmp / "data/other").ok());
  EXPECT_FALSE(fs::exists(tmp / "data/other"));
}

TEST_F(RemoteRepo, FailedFirstCloneLeavesNothingAndTheNextStartTriesAgain) {
  auto failed = init_remote_repo("file://" + (tmp / "no-such-repo.git").string(), resources());
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().empty());
  // A half-made directory would be taken for a working copy at the next start, and the clone would
  // never be tried again.
  EXPECT_FALSE(fs::exists(resources()));

  auto retried = init_remote_repo(fixture.url(), resources());
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_TRUE(fs::exists(resources() / "blocks/acme/1/counter/code.hlvn"));
}

TEST_F(RemoteRepo, SyncSwapsInTheFreshClone) {
  ASSERT_TRUE(init_remote_repo(fixture.url(), resources()).ok());
  // This file is in no commit, so its absence after the sync shows that the directory was replaced
  // and not updated in place.
  write_file(resources() / "stale.txt", "left by the old copy");
  fixture.commit({{"blocks/acme/2/timer/code.hlvn", "fn tick() {}\n"}});

  auto st = sync_remote_repo(fixture.url(), resources(), resources_tmp());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(fs::exists(resources() / "blocks/acme/2/timer/code.hlvn"));
  EXPECT_FALSE(fs::exists(resources() / "stale.txt"));
  EXPECT_FALSE(fs::exists(resources_tmp()));
  EXPECT_FALSE(fs::exists(commons::config::detail::backup_dir(resources())));
  EXPECT_NE(read_file(resources() / ".git/config").find("autocrlf = false"), std::string::npos);
  EXPECT_EQ(read_file(tmp / "home/.gitconfig"), kGlobalConfig);
}

TEST_F(RemoteRepo, FailedSyncCloneKeepsTheWorkingCopy) {
  ASSERT_TRUE(init_remote_repo(fixture.url(), resources()).ok());
  auto st = sync_remote_repo("file://" + (tmp / "gone.git").string(), resources(), resources_tmp());
  ASSERT_FALSE(st.ok());
  // The clone fails in the temporary directory, before the working copy is moved.
  EXPECT_TRUE(fs::exists(resources() / "blocks/acme/1/counter/code.hlvn"));
  EXPECT_FALSE(fs::exists(resources_tmp()));

  // Without a temporary directory a sync does nothing.
  EXPECT_TRUE(sync_remote_repo(fixture.url(), resources(), std::nullopt).ok());
}

TEST_F(RemoteRepo, FailedSwapRollsTheOldLibraryBack) {
  write_file(resources() / "old.txt", "old");
  write_file(resources_tmp() / "new.txt", "new");
  const fs::path backup = commons::config::detail::backup_dir(resources());
  int calls = 0;
  // Call 1 really moves the old library to the backup, call 2 fails without touching the disk, and
  // call 3 really moves the backup home again.
  auto second_fails = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (++calls == 2) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  auto st = commons::config::detail::swap_in(resources_tmp(), resources(), backup, second_fails);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("cannot move"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(resources() / "old.txt"), "old");
  EXPECT_EQ(read_file(resources_tmp() / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(calls, 3);  // aside, the failed move, back
}

TEST_F(RemoteRepo, StartRestoresALibraryLeftAsideByAnInterruptedSwap) {
  // Only the backup exists, as if the program had stopped between the two moves. The address given
  // is valid, so cloning instead of restoring would succeed but lack old.txt.
  write_file(commons::config::detail::backup_dir(resources()) / "old.txt", "old");
  ASSERT_TRUE(init_remote_repo(fixture.url(), resources()).ok());
  EXPECT_EQ(read_file(resources() / "old.txt"), "old");
}

}  // namespace
