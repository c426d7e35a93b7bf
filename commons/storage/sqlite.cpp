/*
 * Keeps text keys and values in one SQLite table and turns SQLite failures into result texts, or
 * into log records for the two plain reads. Opening prepares the file and the table first, then
 * hands one connection to the store object. An operation that touches the database locks that
 * connection's mutex, prepares a statement, binds its values in order and steps it to the end.
 * Prefix operations become key ranges, and a bulk replace wraps its deletes and inserts in one
 * transaction.
 */
#include "commons/storage/sqlite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <sqlite3.h>

#include "commons/logger/log.hpp"

namespace commons::storage {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "commons::storage::sqlite";

// Run on each open, and twice for a new file; IF NOT EXISTS leaves a table that is already there,
// and its rows, as they are.
constexpr const char* kSchema = R"(
            CREATE TABLE IF NOT EXISTS general
            (
                key TEXT PRIMARY KEY,
                val TEXT
            ) WITHOUT ROWID;
        )";
constexpr const char* kSelectValue = R"(
            SELECT val
            FROM general
            WHERE key=?;
        )";
constexpr const char* kClear = "DELETE FROM general;";
constexpr const char* kSet = "INSERT OR REPLACE INTO general (key, val) VALUES (?, ?);";
constexpr const char* kKeys = "SELECT key FROM general;";
// Keys under a prefix: a range over the key order (byte order), so the prefix matches exactly.
constexpr const char* kKeysFrom = "SELECT key FROM general WHERE key >= ?;";
// The upper bound is exclusive: for prefix "ab" the range runs from "ab" up to but not including
// "ac", so "ab" and "abz" match and "ac" does not.
constexpr const char* kKeysRange = "SELECT key FROM general WHERE key >= ? AND key < ?;";
constexpr const char* kDeleteFrom = "DELETE FROM general WHERE key >= ?;";
constexpr const char* kDeleteRange = "DELETE FROM general WHERE key >= ? AND key < ?;";
constexpr const char* kDelete = R"(
            DELETE FROM general
            WHERE key=?;
        )";

constexpr int kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;  // 6
// NOMUTEX turns off SQLite's own locking of the connection, so each use must hold
// Connection::mutex. Without the CREATE flag, a missing file is an error here and is not made anew
// with default permissions.
constexpr int kOpenWork = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;   // 0x8002

std::string errmsg(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// The smallest text greater than every text that begins with `prefix`, or none when no such
// bound exists (an empty prefix, or one made only of 0xFF bytes).
std::optional<std::string> upper_bound_of(std::string_view prefix) {
  std::string hi(prefix);
  while (!hi.empty() && static_cast<unsigned char>(hi.back()) == 0xFF) hi.pop_back();
  if (hi.empty()) return std::nullopt;
  // The last byte is below 0xFF after the loop, so adding one cannot wrap: "a\xFF" is cut to "a"
  // and becomes "b".
  hi.back() = static_cast<char>(static_cast<unsigned char>(hi.back()) + 1);
  return hi;
}

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // A failed prepare is kept in error_, so callers can chain bind and step and look for failure
  // once, at the end.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      error_ = errmsg(db);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // Fills the next `?`, counted from 1, so calls must follow the order of the marks in the SQL.
  // SQLITE_TRANSIENT makes SQLite copy the text, which may then go away before step().
  Statement& bind(std::string_view text) {
    if (!ok()) return *this;
    ++index_;
    if (sqlite3_bind_text64(stmt_, index_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
      error_ = errmsg(db_);
    }
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE, or an error (error() then holds its text).
  int step() {
    // Returning early keeps the text of the first failure; asking SQLite again could replace it
    // with another.
    if (!ok()) return SQLITE_ERROR;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = errmsg(db_);
    return rc;
  }

  Status run() {
    int rc = step();
    while (rc == SQLITE_ROW) rc = step();
    if (rc != SQLITE_DONE) return err(error_);
    return {};
  }

  // Column 0 as text; a value that is not text is an error.
  Result<std::string> text(const char* name) {
    // The type is read before sqlite3_column_text, because that call may convert the value and
    // leave the type undefined.
    if (sqlite3_column_type(stmt_, 0) != SQLITE_TEXT) {
      static constexpr const char* kinds[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
      int t = sqlite3_column_type(stmt_, 0);
      return err(fmt::format("Invalid column type {} at index: 0, name: {}", kinds[t >= 1 && t <= 5 ? t : 5], name));
    }
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 0));
    // The length comes from SQLite after the text call, so a value with zero bytes inside keeps
    // its full length.
    int n = sqlite3_column_bytes(stmt_, 0);
    return std::string(p ? p : "", static_cast<std::size_t>(n));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
  int index_ = 0;
};

Status exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string e = msg ? msg : errmsg(db);
    sqlite3_free(msg);
    return err(std::move(e));
  }
  return {};
}

// On success the caller owns the handle and must close it. A failed open can still yield a handle,
// so its message is read first and then it is closed.
Result<sqlite3*> open_db(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string e = errmsg(db);
    sqlite3_close(db);
    return err(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

std::string os_error(int e) { return commons::config::error_text(std::error_code(e, std::generic_category())); }

}  // namespace

// Owns the handle. sqlite3_close refuses while statements are unfinalised, so Statement objects
// must stay local to an operation and never outlive it.
struct Sqlite::Connection {
  std::mutex mutex;
  sqlite3* db = nullptr;
  fs::path path;
  ~Connection() { sqlite3_close(db); }

  // Runs under the lock the calling operation holds.
  Result<std::optional<std::string>> select_value(std::string_view key) {
    Statement st(db, kSelectValue);
    st.bind(key);
    int rc = st.step();
    // No row means the key is absent, which is an empty optional and not an error.
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return err(st.error());
    auto v = st.text("val");
    if (!v) return err(std::move(v).error());
    return std::optional<std::string>(std::move(v).value());
  }
};

Result<std::shared_ptr<Sqlite>> Sqlite::open(commons::config::SharedConfig config) {
  if (!config) return err("no application directories");
  fs::path data_dir = config->read()->data_dir();
  config.reset();

  if (auto ec = commons::config::create_private_dirs(data_dir)) return err(commons::config::error_text(ec));
  fs::path path = data_dir / kFileName;

  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing and creation is skipped.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return err(os_error(errno));
    // Nothing there yet: create the file owner-only before SQLite writes to it, then the table.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL fails if a file appeared since the lstat, so the unlink below can only concern a file
    // made by this call.
    if (fd < 0) return err(os_error(errno));
    ::close(fd);
    auto db = open_db(path, kOpenCreate);
    // A failed open and a failed schema end in one Status, so both go through the same close and
    // unlink.
    Status schema = db ? exec(*db, kSchema) : Status(err(db.error()));
    if (db) sqlite3_close(*db);
    if (!schema) {
      ::unlink(path.c_str());  // the empty file made just above; nothing of the user's
      return err(std::move(schema).error());
    }
  }

  auto db = open_db(path, kOpenWork);
  if (!db) return err(std::move(db).error());
  auto conn = std::make_shared<Connection>();
  // From here the Connection owns the handle, and the error return below closes it.
  conn->db = *db;
  conn->path = path;
  // Failures of these switches are ignored; each one is still tried.
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  // With triggers and views off, SQL stored inside the database file does not run as a side effect
  // of the statements here.
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // A file without the table is repaired; a file that is not a database fails here, untouched.
  if (auto s = exec(conn->db, kSchema); !s) return err(std::move(s).error());
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Sqlite>(new Sqlite(std::move(conn)));
}

Sqlite::Sqlite(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
Sqlite::~Sqlite() = default;

std::string Sqlite::debug() const {
  return fmt::format("Sqlite {{ conn: Connection {{ path: {:?} }} }}", conn_->path.string());
}

Status Sqlite::clear() {
  std::lock_guard lock(conn_->mutex);
  Statement st(conn_->db, kClear);
  return st.run();
}

// The read and the write share one lock, so no other caller of this store can slip in between them
// and make the returned value stale. If the read fails, nothing is written.
Result<std::optional<std::string>> Sqlite::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(conn_->mutex);
  auto previous = conn_->select_value(key);
  if (!previous) return previous;
  Statement st(conn_->db, kSet);
  st.bind(key).bind(value);
  if (auto s = st.run(); !s) return err(std::move(s).error());
  return previous;
}

std::optional<std::string> Sqlite::get(std::string_view key) {
  std::lock_guard lock(conn_->mutex);
  auto v = conn_->select_value(key);
  if (!v) {
    commons::logger::error(kTarget, "Error getting value for key {}: {}", key, v.error());
    return std::nullopt;
  }
  return std::move(v).value();
}

std::vector<std::string> Sqlite::keys(std::optional<std::string_view> prefix) {
  std::lock_guard lock(conn_->mutex);
  std::optional<std::string> hi;
  if (prefix) hi = upper_bound_of(*prefix);
  // No prefix lists the whole table; an empty prefix or one of only 0xFF bytes has no upper bound
  // and uses the open-ended range.
  Statement st(conn_->db, !prefix ? kKeys : hi ? kKeysRange : kKeysFrom);
  if (prefix) st.bind(*prefix);
  if (hi) st.bind(*hi);
  std::vector<std::string> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    auto k = st.text("key");
    if (!k) {
      commons::logger::error(kTarget, "Error getting keys: {}", k.error());
      // Keys gathered so far are dropped, so a caller never takes a partial list for a full one.
      return {};
    }
    out.push_back(std::move(k).value());
  }
  if (rc != SQLITE_DONE) {
    commons::logger::error(kTarget, "Error getting keys: {}", st.error());
    return {};
  }
  return out;
}

Result<std::optional<std::string>> Sqlite::remove(std::string_view key) {
  std::lock_guard lock(conn_->mutex);
  auto previous = conn_->select_value(key);
  if (!previous) return previous;
  Statement st(conn_->db, kDelete);
  st.bind(key);
  if (auto s = st.run(); !s) return err(std::move(s).error());
  return previous;
}

Status Sqlite::replace(std::optional<std::string_view> prefix, const std::vector<KeyValue>& pairs) {
  std::lock_guard lock(conn_->mutex);
  sqlite3* db = conn_->db;
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, before
  // anything is deleted.
  if (auto s = exec(db, "BEGIN IMMEDIATE;"); !s) return s;
  // Early returns inside the lambda all reach the single commit or rollback below, with their
  // statements already finalised.
  auto body = [&]() -> Status {
    if (!prefix) {
      Statement st(db, kClear);
      if (auto s = st.run(); !s) return s;
    } else {
      auto hi = upper_bound_of(*prefix);
      Statement st(db, hi ? kDeleteRange : kDeleteFrom);
      st.bind(*prefix);
      if (hi) st.bind(*hi);
      if (auto s = st.run(); !s) return s;
    }
    for (const auto& [k, v] : pairs) {
      Statement st(db, kSet);
      st.bind(k).bind(v);
      if (auto s = st.run(); !s) return s;
    }
    return {};
  };
  Status s = body();
  if (s) s = exec(db, "COMMIT;");
  if (!s) {
    // Some failures, such as a full disk, can make SQLite roll back by itself; autocommit is then
    // on again and a ROLLBACK would only fail. The first error stays in `s` either way.
    if (!sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK;");
    return s;
  }
  return {};
}

}  // namespace commons::storage
