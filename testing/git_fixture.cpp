/*
 * Builds a two-branch repository by running git through the shell, then clones it bare so that
 * tests can fetch it over a file URL. The working repository needs its commits before the clone,
 * which copies what exists at that moment. Later changes go through commit, which pushes develop
 * to the origin set up here. A git command that exits non-zero becomes a runtime_error.
 */
#include "testing/git_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <git2.h>

namespace halvane::testing {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

void isolate_libgit2_config(const fs::path& dir) {
  // Libgit2 must be initialised before its options are set. The search paths are process-wide.
  git_libgit2_init();
  for (int level :
       {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_PROGRAMDATA}) {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, dir.c_str());
  }
}

GitFixture::GitFixture(const fs::path& root, const Files& files) : work_(root / "work"), bare_(root / "remote.git") {
  fs::create_directories(work_);
  git("init -q -b main");
  { std::ofstream(work_ / "main-only.txt") << "main\n"; }
  git("add -A");
  git("commit -q -m main");
  git("checkout -q -b develop");
  // develop starts from main's commit, so the file has to go or it would appear on both branches.
  fs::remove(work_ / "main-only.txt");
  git("rm -q --cached main-only.txt");
  for (const auto& [path, content] : files) {
    fs::create_directories((work_ / path).parent_path());
    std::ofstream(work_ / path, std::ios::binary) << content;
  }
  git("add -A");
  git("commit -q -m develop");
  std::string cmd = "git clone -q --bare " + shell_quote(work_.string()) + " " + shell_quote(bare_.string());
  // Adding a remote only records its path, so this works before the bare repository exists.
  git("remote add origin " + shell_quote(bare_.string()));
  if (std::system(("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " + cmd).c_str()) != 0) {
    throw std::runtime_error("git clone --bare failed");
  }
  // The bare repository names main as its default branch: a clone must ask for develop.
  if (std::system(("git --git-dir " + shell_quote(bare_.string()) + " symbolic-ref HEAD refs/heads/main").c_str()) !=
      0) {
    throw std::runtime_error("git symbolic-ref failed");
  }
  url_ = "file://" + bare_.string();
}

// Git refuses a commit with nothing staged, so a call that changes nothing throws.
void GitFixture::commit(const Files& files, const std::vector<std::string>& removed) {
  for (const auto& [path, content] : files) {
    fs::create_directories((work_ / path).parent_path());
    std::ofstream(work_ / path, std::ios::binary) << content;
  }
  for (const auto& path : removed) git("rm -q " + shell_quote(path));
  git("add -A");
  git("commit -q -m update");
  git("push -q origin develop");
}

void GitFixture::git(const std::string& args) const {
  // The two variables shut out system and user settings, -c supplies the identity a commit needs,
  // and autocrlf=false keeps line endings as written.
  const std::string cmd = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -C " + shell_quote(work_.string()) +
                          " -c user.name=fixture -c user.email=fixture@halvane.invalid -c core.autocrlf=false " + args;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("git failed: " + args);
}

}  // namespace halvane::testing
