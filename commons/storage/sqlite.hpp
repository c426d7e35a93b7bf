#pragma once
// The key/value store on one SQLite file, "storage.db" in the data directory, with one table:
//   general(key TEXT PRIMARY KEY, val TEXT) WITHOUT ROWID
// One connection, used under one lock; every statement is prepared for its call.

#include <memory>
#include <mutex>

#include "commons/config/config.hpp"
#include "commons/storage/storage.hpp"

struct sqlite3;

namespace commons::storage {

class Sqlite final : public Storage {
 public:
  // The store's file name in the data directory.
  static constexpr std::string_view kFileName = "storage.db";

  // Creates the data directory when missing (owner only), creates "storage.db" (mode 0600) with
  // the table when nothing exists there, and opens the working connection, which (re)creates
  // the table when it is missing. The error text is SQLite's or the file system's.
  static Result<std::shared_ptr<Sqlite>> open(commons::config::SharedConfig config);

  ~Sqlite() override;
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  std::string debug() const override;
  Status clear() override;
  Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override;
  std::optional<std::string> get(std::string_view key) override;
  std::vector<std::string> keys(std::optional<std::string_view> prefix = std::nullopt) override;
  Result<std::optional<std::string>> remove(std::string_view key) override;
  Status replace(std::optional<std::string_view> prefix, const std::vector<KeyValue>& pairs) override;

 private:
  struct Connection;
  explicit Sqlite(std::shared_ptr<Connection> conn);
  std::shared_ptr<Connection> conn_;
};

}  // namespace commons::storage
