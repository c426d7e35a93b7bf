/*
 * Exercises a persistent key-value store against real files: opening, reading, writing, listing by
 * prefix, replacing, and refusing paths it cannot use. The fixture points XDG_DATA_HOME at a fresh
 * directory before a Config is made, so the store opened from that Config puts its database below
 * it. Tests work through the store handle, and use a second SQLite connection to prepare, inspect
 * or spoil the file from outside. Failed opens and writes come back as errors, while failed reads
 * give an empty result and a log record, so the tests of failed reads capture the log.
 */
#include "commons/storage/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "commons/logger/logger.hpp"
#include "commons/logger/testing.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using commons::config::Config;
using commons::config::SharedConfig;
using commons::storage::Sqlite;
using halvane::testing::read_file;
using halvane::testing::ScopedEnv;
using halvane::testing::TempDir;
using halvane::testing::write_file;

namespace {

// Keeps the permission bits and drops the file type, so the result compares directly with 0700 or
// 0600. If stat fails, the zeroed struct gives 0, which matches neither.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A store in a fresh XDG_DATA_HOME.
struct StoreFixture : ::testing::Test {
  // Members are initialised in the order of declaration, and the ones below take their values from
  // tmp, so it has to stay first.
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  fs::path data = tmp / "Halvane/HalvaneApp/data";
  fs::path db_path = data / "storage.db";

  SharedConfig config() {
    auto c = Config::create(std::nullopt);
    EXPECT_TRUE(c.ok());
    return std::make_shared<commons::RwLock<Config>>(std::move(c).value());
  }
  // Records a failure and returns null if the store does not open. Tests that expect a refusal
  // call Sqlite::open themselves to see the error.
  std::shared_ptr<Sqlite> open() {
    auto s = Sqlite::open(config());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? s.value() : nullptr;
  }
  // Runs SQL on a connection of its own, as another program would.
  void raw(const std::string& sql) {
    // sqlite3_open creates a missing file, which lets a test lay out a database before the store
    // first opens it; the directory must already exist. A failed ASSERT here leaves only this
    // helper, not the calling test.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
  }
  std::string schema() {
    sqlite3* db = nullptr;
    // Opened read-only, so looking at the schema can never create the file.
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='general';", -1, &st, nullptr);
    std::string out;
    // The text belongs to the statement and is copied before finalize. With no such table there is
    // no row, and the result stays empty.
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // Lets tests compare keys without relying on the order the store returns. std::string compares
  // bytes as unsigned, so "settings.\xff" sorts after "settings.b".
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

using Opt = std::optional<std::string>;

}  // namespace

TEST_F(StoreFixture, FirstStartLaysOutDataDirectoryLogAndStore) {
  auto c = config();
  auto logs = c->read()->logs_dir();
  auto log =
      commons::logger::build_config(commons::logger::LoggerConfig{}.with_dir(logs), commons::logger::studio_modules());
  ASSERT_TRUE(log.ok());
  log.value()->write(commons::logger::Level::Info, "hlvn_app", "started");
  auto store = Sqlite::open(c);
  ASSERT_TRUE(store.ok()) << store.error();

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_TRUE(fs::is_regular_file(data / "logs/halvane.log"));
  // regex_match must cover the whole file, so the log holds exactly this one line. The level is
  // padded to five characters, and the target "hlvn_app" does not appear.
  EXPECT_TRUE(std::regex_match(read_file(data / "logs/halvane.log"),
                               std::regex(R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d \[INFO \] started\n)")));
  EXPECT_TRUE(fs::is_regular_file(db_path));
  EXPECT_EQ(mode_of(db_path), 0600u);
  std::string sql = schema();
  // SQLite keeps the statement's own spacing, so runs of whitespace are folded to make the
  // comparison independent of its layout.
  std::string flat = std::regex_replace(sql, std::regex(R"(\s+)"), " ");
  EXPECT_EQ(flat, "CREATE TABLE general ( key TEXT PRIMARY KEY, val TEXT ) WITHOUT ROWID");
}

TEST_F(StoreFixture, SetGetRemoveReturnPreviousValues) {
  auto s = open();
  ASSERT_TRUE(s);
  // set() returns the value it replaced: nothing for a new key, then "Dark", then "Light" even
  // when the same value is written again. The quotes are part of the stored text.
  EXPECT_EQ(s->set("settings.mode", "\"Dark\"").value(), Opt());
  EXPECT_EQ(s->set("settings.mode", "\"Light\"").value(), Opt("\"Dark\""));
  EXPECT_EQ(s->set("settings.mode", "\"Light\"").value(), Opt("\"Light\""));
  EXPECT_EQ(s->get("settings.mode"), Opt("\"Light\""));
  EXPECT_EQ(s->get("missing"), Opt());
  EXPECT_EQ(s->remove("missing").value(), Opt());
  EXPECT_EQ(s->remove("settings.mode").value(), Opt("\"Light\""));
  EXPECT_EQ(s->get("settings.mode"), Opt());
  // Empty texts stay texts, never NULL.
  EXPECT_EQ(s->set("", "").value(), Opt());
  EXPECT_EQ(s->get(""), Opt(""));
  // Bytes are kept exactly, embedded NUL included.
  std::string odd("a\0b\xc3\xa9", 5);
  // The length 5 is given because the string would otherwise end at the NUL: a, NUL, b and the two
  // bytes of é.
  ASSERT_TRUE(s->set(odd, odd).ok());
  EXPECT_EQ(s->get(odd), Opt(odd));
  ASSERT_TRUE(s->clear().ok());
  EXPECT_TRUE(s->keys().empty());
  EXPECT_TRUE(s->clear().ok());
}

TEST_F(StoreFixture, ValuesSurviveAReopen) {
  {
    // Leaving this scope drops the only handle to the store, so the second open below has to read
    // the values back from the file.
    auto s = open();
    ASSERT_TRUE(s->set("settings.lang", "pl").ok());
    ASSERT_TRUE(s->set("hub.1.rooms", R"({"id":"r"})").ok());
  }
  auto s = open();
  EXPECT_EQ(s->get("settings.lang"), Opt("pl"));
  EXPECT_EQ(s->get("hub.1.rooms"), Opt(R"({"id":"r"})"));
  EXPECT_EQ(mode_of(db_path), 0600u);
}

TEST_F(StoreFixture, KeysMatchThePrefixExactly) {
  auto s = open();
  // The keys are chosen to expose loose matching. In SQL LIKE, "_" and "%" are wildcards and ASCII
  // case is ignored, so "settings_" would also find "settingsXe". For a range search, a prefix of
  // only 0xff bytes has no next byte to serve as an upper bound.
  for (const char* k : {"settings.a", "settings.b", "Settings.c", "SETTINGS.d", "settingsXe", "settings_f",
                        "settings%g", "settings", "other", "settings.\xff", "\xff\xff", "\xff\xffz"}) {
    ASSERT_TRUE(s->set(k, "v").ok());
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(sorted(s->keys("settings.")), (V{"settings.a", "settings.b", "settings.\xff"}));
  EXPECT_EQ(sorted(s->keys("settings_")), (V{"settings_f"}));
  EXPECT_EQ(sorted(s->keys("settings%")), (V{"settings%g"}));
  EXPECT_EQ(sorted(s->keys("Settings")), (V{"Settings.c"}));
  EXPECT_EQ(sorted(s->keys("\xff\xff")), (V{"\xff\xff", "\xff\xffz"}));
  EXPECT_EQ(sorted(s->keys("nothing")), V{});
  // An empty prefix means the same as none: all 12 keys.
  EXPECT_EQ(s->keys("").size(), 12u);
  EXPECT_EQ(s->keys().size(), 12u);
}

TEST_F(StoreFixture, ReplaceSwapsTheWholeStoreOrOnePrefix) {
  auto s = open();
  ASSERT_TRUE(s->set("settings.a", "1").ok());
  ASSERT_TRUE(s->set("settings_b", "2").ok());
  ASSERT_TRUE(s->set("hub.x", "3").ok());

  // Only "settings.a" starts with the prefix and is removed; "settings_b" stays. When a key is
  // given twice, the later value wins.
  ASSERT_TRUE(s->replace(std::string_view("settings."), {{"settings.c", "4"}, {"settings.c", "5"}}).ok());
  EXPECT_EQ(sorted(s->keys()), (std::vector<std::string>{"hub.x", "settings.c", "settings_b"}));
  EXPECT_EQ(s->get("settings.c"), Opt("5"));

  // Without a prefix the whole store is replaced, and an empty list, as below, just empties it.
  ASSERT_TRUE(s->replace(std::nullopt, {{"only", "one"}}).ok());
  EXPECT_EQ(s->keys(), (std::vector<std::string>{"only"}));
  ASSERT_TRUE(s->replace(std::nullopt, {}).ok());
  EXPECT_TRUE(s->keys().empty());
}

TEST_F(StoreFixture, ReplaceThatFailsHalfWayLeavesTheStoreAsItWas) {
  // A table whose values refuse "boom": the third pair fails after the delete and two inserts.
  fs::create_directories(data);
  // The store keeps a table that already exists, so this constraint stays in force after open().
  raw("CREATE TABLE general (key TEXT PRIMARY KEY, val TEXT CHECK (val <> 'boom')) WITHOUT ROWID;");
  auto s = open();
  ASSERT_TRUE(s->set("settings.a", "1").ok());
  ASSERT_TRUE(s->set("hub.x", "2").ok());

  for (std::optional<std::string_view> prefix :
       {std::optional<std::string_view>(), std::optional<std::string_view>("settings.")}) {
    // "late" comes after the failing pair and must not appear either. The second round expects the
    // same two keys, so it also depends on the first having restored everything.
    auto r = s->replace(prefix, {{"settings.n", "new"}, {"hub.y", "new"}, {"bad", "boom"}, {"late", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CHECK constraint failed: val <> 'boom'");
    EXPECT_EQ(sorted(s->keys()), (std::vector<std::string>{"hub.x", "settings.a"}));
    EXPECT_EQ(s->get("settings.a"), Opt("1"));
    EXPECT_EQ(s->get("hub.x"), Opt("2"));
  }
  // The store keeps working after the roll-back.
  EXPECT_TRUE(s->set("after", "ok").ok());
  // A transaction left open by the failed calls would show here, since SQLite refuses a BEGIN
  // inside another.
  EXPECT_TRUE(s->replace(std::nullopt, {{"k", "v"}}).ok());
  EXPECT_EQ(s->keys(), (std::vector<std::string>{"k"}));
}

TEST_F(StoreFixture, ExistingFileWithoutTheTableIsRepaired) {
  fs::create_directories(data);
  // The file is a valid database that merely lacks the store's table, so open() has to add it.
  raw("CREATE TABLE unrelated (x INTEGER); INSERT INTO unrelated VALUES (7);");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->set("k", "v").ok());
  EXPECT_EQ(s->get("k"), Opt("v"));
  EXPECT_FALSE(schema().empty());
}

TEST_F(StoreFixture, TableLostWhileOpenGivesErrorsAndLoggedReads) {
  auto s = open();
  ASSERT_TRUE(s->set("k", "v").ok());
  // The table goes away through another connection, so the open store learns of it only when its
  // next statement runs.
  raw("DROP TABLE general;");
  commons::logger::testing::Capture capture;
  EXPECT_EQ(s->get("k"), Opt());
  EXPECT_TRUE(s->keys("k").empty());
  auto set = s->set("k", "v");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "no such table: general");
  EXPECT_FALSE(s->remove("k").ok());
  EXPECT_FALSE(s->clear().ok());
  auto records = capture.records();
  // Five calls failed but only get() and keys() logged; set(), remove() and clear() hand the error
  // to the caller instead.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, commons::logger::Level::Error);
  EXPECT_EQ(records[0].target, "commons::storage::sqlite");
  EXPECT_EQ(records[0].message, "Error getting value for key k: no such table: general");
  EXPECT_EQ(records[1].message, "Error getting keys: no such table: general");
}

TEST_F(StoreFixture, NullValueReadsAsAnError) {
  auto s = open();
  // The column has no NOT NULL, so SQL from outside can put in a NULL, which set() never stores
  // even for an empty text.
  raw("INSERT INTO general VALUES ('n', NULL);");
  commons::logger::testing::Capture capture;
  EXPECT_EQ(s->get("n"), Opt());
  EXPECT_TRUE(capture.contains("Error getting value for key n: "));
  EXPECT_FALSE(s->set("n", "x").ok());  // the previous value cannot be read: nothing written
}

TEST_F(StoreFixture, CorruptFileIsRefusedAndLeftUntouched) {
  fs::create_directories(data);
  // An SQLite file starts with a fixed header text, and these bytes do not, so SQLite reports that
  // the file is no database.
  std::string junk(8192, 'x');
  write_file(db_path, junk);
  auto s = Sqlite::open(config());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "file is not a database");
  EXPECT_EQ(read_file(db_path), junk);
}

TEST_F(StoreFixture, StorePathThatIsADirectoryIsRefused) {
  // The directory inside gives the last check something to find: the refusal must leave the
  // contents alone.
  fs::create_directories(db_path / "inner");
  auto s = Sqlite::open(config());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "unable to open database file");
  EXPECT_TRUE(fs::is_directory(db_path / "inner"));
}

TEST_F(StoreFixture, DataDirectoryThatCannotBeCreatedIsRefused) {
  // A plain file stands where the first directory of the data path belongs, so creating the path
  // fails with ENOTDIR, number 20 on Linux.
  write_file(tmp / "Halvane", "a file in the way");
  auto c = Config::create(std::nullopt);  // reports the logs directory on stderr and goes on
  ASSERT_TRUE(c.ok());
  auto s = Sqlite::open(std::make_shared<commons::RwLock<Config>>(std::move(c).value()));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(tmp / "Halvane"), "a file in the way");
}

TEST_F(StoreFixture, DebugFormNamesTheConnection) {
  auto s = open();
  // rfind from position 0 gives 0 only if the text starts with this prefix; what follows is left
  // open.
  EXPECT_EQ(s->debug().rfind("Sqlite { conn: ", 0), 0u);
}

TEST_F(StoreFixture, DirectoryWithoutWriteAccessIsRefused) {
  // Root bypasses permission bits, so the open would not be refused.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directories(data);
  // The directory can still be listed and entered, but no file can be created in it.
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  auto s = Sqlite::open(config());
  // Access is given back before the first ASSERT, so that even a failing test leaves a directory
  // that can be removed.
  fs::permissions(data, fs::perms::owner_all);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(db_path));
}
