#pragma once
// What the data-directory command reads of its state. The session implements it, so that the
// settings area, which the session builds on, needs nothing of the session.

#include <filesystem>

namespace hlvn::settings {

class DataDirectory {
 public:
  // The application data directory the studio was started with.
  virtual const std::filesystem::path& data_dir() const noexcept = 0;

 protected:
  ~DataDirectory() = default;
};

}  // namespace hlvn::settings
