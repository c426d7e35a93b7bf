/*
 * Each test gets its own Settings over a database on disk. Members are built in declaration order,
 * and the setup depends on it: the directory comes first, XDG_DATA_HOME then points into it, and
 * only after that is the configuration created and the store opened. Settings writes go through
 * the wrapper, while stored() and put() go straight to SQLite and still work when the wrapper
 * fails.
 */
#pragma once
// A real SQLite store in a fresh temporary data directory, the Settings over it, and a store
// wrapper whose writes can be made to fail.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/config/config.hpp"
#include "commons/logger/logger.hpp"
#include "commons/storage/sqlite.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/settings/settings.hpp"
#include "testing/failing_store.hpp"
#include "testing/temp_dir.hpp"

namespace halvane::testing {

using FlakyStore = FailingStore;

class FakeAppHandle final : public hlvn::app_handle::AppHandle {
 public:
  void restart() override { ++restarts; }
  void emit(std::string event, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(event), std::move(json_payload));
  }
  // The events emitted so far: {name, payload}, in order.
  std::vector<std::pair<std::string, std::string>> events() const {
    // Returns a copy made under the lock, so a caller can walk it while another thread emits.
    std::lock_guard lock(mutex_);
    return events_;
  }
  int restarts = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct SettingsFixture : ::testing::Test {
  halvane::testing::TempDir tmp;
  halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  std::filesystem::path data_dir = tmp / "Halvane/HalvaneApp/data";
  std::shared_ptr<commons::storage::Sqlite> sqlite = open_store();
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(sqlite);
  hlvn::settings::Settings settings{commons::logger::LoggerConfig{}, store, std::nullopt};
  FakeAppHandle app;

  std::shared_ptr<commons::storage::Sqlite> open_store() {
    auto config = commons::config::Config::create(std::nullopt);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(config.ok());
    auto shared = std::make_shared<commons::RwLock<commons::config::Config>>(std::move(config).value());
    auto s = commons::storage::Sqlite::open(shared);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? s.value() : nullptr;
  }

  // A missing key reads as "<absent>", which keeps it apart from a key stored with an empty text.
  std::string stored(std::string_view key) { return sqlite->get(key).value_or("<absent>"); }
  void put(std::string_view key, std::string_view value) { ASSERT_TRUE(sqlite->set(key, value).ok()); }
};

}  // namespace halvane::testing
