#pragma once
// A real SQLite store in a fresh temporary data directory, the Settings over it, and a store
// wrapper whose writes can be made to fail.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commons/config/config.hpp"
#include "commons/logger/logger.hpp"
#include "commons/storage/sqlite.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/settings/settings.hpp"
#include "testing/temp_dir.hpp"

namespace hlvn::testing {

// Passes every call to the real store; while `fail_writes` is set, clear, set, remove and
// replace fail with "disk I/O error" and change nothing.
class FlakyStore final : public commons::storage::Storage {
 public:
  explicit FlakyStore(std::shared_ptr<commons::storage::Storage> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_writes{false};

  std::string debug() const override { return inner_->debug(); }
  commons::Status clear() override {
    if (fail_writes) return commons::err("disk I/O error");
    return inner_->clear();
  }
  commons::Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override {
    if (fail_writes) return commons::err("disk I/O error");
    return inner_->set(key, value);
  }
  std::optional<std::string> get(std::string_view key) override { return inner_->get(key); }
  std::vector<std::string> keys(std::optional<std::string_view> prefix) override { return inner_->keys(prefix); }
  commons::Result<std::optional<std::string>> remove(std::string_view key) override {
    if (fail_writes) return commons::err("disk I/O error");
    return inner_->remove(key);
  }
  commons::Status replace(std::optional<std::string_view> prefix,
                          const std::vector<commons::storage::KeyValue>& pairs) override {
    if (fail_writes) return commons::err("disk I/O error");
    return inner_->replace(prefix, pairs);
  }

 private:
  std::shared_ptr<commons::storage::Storage> inner_;
};

class FakeAppHandle final : public app_handle::AppHandle {
 public:
  void restart() override { ++restarts; }
  int restarts = 0;
};

struct SettingsFixture : ::testing::Test {
  halvane::testing::TempDir tmp;
  halvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  std::filesystem::path data_dir = tmp / "Halvane/HalvaneApp/data";
  std::shared_ptr<commons::storage::Sqlite> sqlite = open_store();
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(sqlite);
  settings::Settings settings{commons::logger::LoggerConfig{}, store, std::nullopt};
  FakeAppHandle app;

  std::shared_ptr<commons::storage::Sqlite> open_store() {
    auto config = commons::config::Config::create(std::nullopt);
    EXPECT_TRUE(config.ok());
    auto shared = std::make_shared<commons::RwLock<commons::config::Config>>(std::move(config).value());
    auto s = commons::storage::Sqlite::open(shared);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? s.value() : nullptr;
  }

  std::string stored(std::string_view key) { return sqlite->get(key).value_or("<absent>"); }
  void put(std::string_view key, std::string_view value) { ASSERT_TRUE(sqlite->set(key, value).ok()); }
};

}  // namespace hlvn::testing
