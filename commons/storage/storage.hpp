#pragma once
// The key/value store: text keys, text values. Sqlite (sqlite.hpp) is its one implementation;
// every holder shares one store through a std::shared_ptr<Storage>.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result.hpp"

namespace commons::storage {

using KeyValue = std::pair<std::string, std::string>;

class Storage {
 public:
  virtual ~Storage() = default;

  // Diagnostic text form.
  virtual std::string debug() const = 0;
  // Removes every key.
  virtual Status clear() = 0;
  // Stores the value and returns the previous one (none when the key was new).
  virtual Result<std::optional<std::string>> set(std::string_view key, std::string_view value) = 0;
  // The value, or none. A failed read is logged and answers none.
  virtual std::optional<std::string> get(std::string_view key) = 0;
  // Every key, or every key that begins with `prefix` (compared byte for byte). A failed read is
  // logged and answers an empty list. No order is promised.
  virtual std::vector<std::string> keys(std::optional<std::string_view> prefix = std::nullopt) = 0;
  // Removes the key and returns its value (none when there was no such key, which is no error).
  virtual Result<std::optional<std::string>> remove(std::string_view key) = 0;
  // In one transaction: deletes every key (prefix none) or every key that begins with `prefix`,
  // then stores `pairs` in order (a later pair wins over an earlier one of the same key). All or
  // nothing: on failure the store is left as it was.
  virtual Status replace(std::optional<std::string_view> prefix, const std::vector<KeyValue>& pairs) = 0;
};

}  // namespace commons::storage
