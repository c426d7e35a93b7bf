#pragma once
// Git fixtures for tests: a bare repository on a file:// URL whose branch "develop" holds given
// files, built with the git command line, and a switch that points libgit2 at a private global
// configuration so that tests never read or write the user's own.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace halvane::testing {

using Files = std::map<std::string, std::string>;  // relative path -> content

class GitFixture {
 public:
  // Creates `root`/work (a working repository) and `root`/remote.git (bare). Branch "develop"
  // holds `files`; branch "main" holds a single "main-only.txt", so a checkout of the wrong
  // branch shows.
  GitFixture(const std::filesystem::path& root, const Files& files);

  // The file:// URL of the bare repository.
  const std::string& url() const noexcept { return url_; }
  // Commits `files` (added or replaced) and `removed` on "develop" and pushes to the bare one.
  void commit(const Files& files, const std::vector<std::string>& removed = {});

 private:
  void git(const std::string& args) const;
  std::filesystem::path work_;
  std::filesystem::path bare_;
  std::string url_;
};

// Points libgit2's global, XDG and system configuration search paths at `dir`.
void isolate_libgit2_config(const std::filesystem::path& dir);

// Shell-quotes one argument.
std::string shell_quote(const std::string& s);

}  // namespace halvane::testing
