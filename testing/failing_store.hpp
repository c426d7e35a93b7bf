#pragma once
// A store wrapper for tests whose writes can be made to fail.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/storage/storage.hpp"

namespace halvane::testing {

// Passes every call to the real store; while `fail_writes` is set, clear, set, remove and
// replace fail with "disk I/O error" and change nothing.
class FailingStore final : public commons::storage::Storage {
 public:
  explicit FailingStore(std::shared_ptr<commons::storage::Storage> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_writes{false};

  std::string debug() const override { return inner_->debug(); }
  commons::Status clear() override;
  commons::Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override;
  std::optional<std::string> get(std::string_view key) override { return inner_->get(key); }
  std::vector<std::string> keys(std::optional<std::string_view> prefix) override { return inner_->keys(prefix); }
  commons::Result<std::optional<std::string>> remove(std::string_view key) override;
  commons::Status replace(std::optional<std::string_view> prefix,
                          const std::vector<commons::storage::KeyValue>& pairs) override;

 private:
  std::shared_ptr<commons::storage::Storage> inner_;
};

}  // namespace halvane::testing
