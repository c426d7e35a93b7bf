/*
 * Puts the test switch `fail_writes` in front of the four writing calls. Each call reads the
 * switch anew, so a test can turn failure on and off between calls, and the check returns before
 * the wrapped store is reached.
 */
#include "testing/failing_store.hpp"

namespace halvane::testing {

commons::Status FailingStore::clear() {
  if (fail_writes) return commons::err("disk I/O error");
  return inner_->clear();
}

commons::Result<std::optional<std::string>> FailingStore::set(std::string_view key, std::string_view value) {
  if (fail_writes) return commons::err("disk I/O error");
  return inner_->set(key, value);
}

commons::Result<std::optional<std::string>> FailingStore::remove(std::string_view key) {
  if (fail_writes) return commons::err("disk I/O error");
  return inner_->remove(key);
}

commons::Status FailingStore::replace(std::optional<std::string_view> prefix,
                                      const std::vector<commons::storage::KeyValue>& pairs) {
  if (fail_writes) return commons::err("disk I/O error");
  return inner_->replace(prefix, pairs);
}

}  // namespace halvane::testing
