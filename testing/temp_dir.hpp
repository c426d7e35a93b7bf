#pragma once
// Test fixtures: a fresh temporary directory removed with its content at the end of its scope,
// and an environment variable set (or unset) for the length of a scope.

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is none; the old state comes back later.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// Writes (replaces) a file with the given bytes, creating parent directories.
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace halvane::testing
