// The firmware catalogue's records: packed versions and their order, an entry as the interface
// shows it in the machine's time zone, and the kept list under overlapping refreshes.

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/json.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/rfc3339.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fw = commons::modules::firmware;
namespace json = commons::json;
using fw::FirmwareVersion;
using fw::UpdateAction;

// The process's zone is `tz` (a POSIX zone text) while it lives.
struct Zone {
  // TZ is set by the member env before this body runs, so tzset() sees the new zone.
  explicit Zone(const char* tz) : env{"TZ", tz} { tzset(); }
  // Members are destroyed in reverse order, so env goes first and this tzset() runs after it.
  // Declared the other way round, the C library would re-read TZ while the test zone was still in
  // place and keep it for later tests.
  struct Reread {
    ~Reread() { tzset(); }
  } reread;
  halvane::testing::ScopedEnv env;
};

// Bytes 01 02 03 00 2D AB CD EF: 1.2.3, build 45, hash abcdef.
constexpr std::uint64_t kExample = 0x0102'0300'2DAB'CDEFull;

TEST(FirmwareVersion, UnpacksTextsAndPacksWithTheUnusedBitsCleared) {
  const auto v = FirmwareVersion::unpack(kExample);
  // From the top: three bytes for the version numbers, three unused bits, 13 bits of build and 24
  // bits of hash. Here 0x002D gives build 45.
  EXPECT_EQ(v, (FirmwareVersion{1, 2, 3, 45, 0xabcdef}));
  EXPECT_EQ(v.text(), "1.2.3");
  EXPECT_EQ(v.hash_text(), "abcdef");
  EXPECT_EQ(v.pack(), kExample);
  // Bits 39-37 are read past and never packed.
  EXPECT_EQ(FirmwareVersion::unpack(kExample | 0xE0'0000'0000ull), v);
  // The hash is printed in hex without leading zeros, so it can be shorter than six digits; zero
  // still gives one digit.
  EXPECT_EQ(FirmwareVersion::unpack(0x00AB12).hash_text(), "ab12");
  EXPECT_EQ(FirmwareVersion::unpack(0).hash_text(), "0");
  EXPECT_EQ(FirmwareVersion::unpack(~0ull).pack(), ~0ull & ~0xE0'0000'0000ull);
}

TEST(FirmwareVersion, UpdateActionComparesAllButTheHash) {
  const auto pack = [](std::uint8_t ma, std::uint8_t mi, std::uint8_t pa, std::uint16_t build = 0,
                       std::uint32_t hash = 0) {
    return FirmwareVersion{ma, mi, pa, build, hash}.pack();
  };
  struct Case {
    std::uint64_t current, update;
    UpdateAction want;
  };
  // Parts are compared as numbers from the left, so 1.10.0 is above 1.2.3, and the build only
  // decides when the first three are equal: 1.2.4 with build 0 beats 1.2.3 with 8191, the largest
  // build 13 bits can hold.
  const std::vector<Case> cases = {
      {pack(1, 2, 3, 45, 1), pack(1, 2, 3, 45, 0xFFFFFF), UpdateAction::NoChange},
      {kExample, kExample | 0xE0'0000'0000ull, UpdateAction::NoChange},
      {pack(1, 2, 3, 45), pack(1, 2, 3, 46), UpdateAction::Upgrade},
      {pack(1, 10, 0), pack(1, 2, 3), UpdateAction::Downgrade},
      {pack(1, 2, 3, 8191), pack(1, 2, 4), UpdateAction::Upgrade},
      {pack(2, 0, 0), pack(1, 255, 255, 8191), UpdateAction::Downgrade},
      {0, ~0ull, UpdateAction::Upgrade},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::update_action(c.current, c.update), c.want) << c.current << " -> " << c.update;
  }
  EXPECT_EQ(
      json::to_json(std::vector<UpdateAction>{UpdateAction::Upgrade, UpdateAction::Downgrade, UpdateAction::NoChange}),
      R"(["Upgrade","Downgrade","NoChange"])");
}

TEST(FirmwareListEntry, ShowsTheReleaseDateInTheLocalZone) {
  auto m = json::from_text<fw::Metadata>(
      R"({"filename":"relay.bin","rel_date":"2024-05-01 12:00:00+02:00","component":2,"version":72623859790382856})");
  ASSERT_TRUE(m.ok()) << m.error();
  // 12:00 at +02:00 is kept as 10:00 UTC; the original offset is not part of the value.
  EXPECT_EQ(m->rel_date, commons::rfc3339::from_parts(2024, 5, 1, 10, 0, 0).value());
  struct Case {
    const char* tz;
    std::string rel_date;
  };
  // POSIX zone texts count hours west of Greenwich, so "<+01>-1" is one hour ahead of UTC and
  // turns 10:00 into 11:00. A zero offset is written as Z.
  const std::vector<Case> cases = {
      {"UTC0", "2024-05-01T10:00:00Z"},
      {"<+01>-1", "2024-05-01T11:00:00+01:00"},
      {"<-0530>5:30", "2024-05-01T04:30:00-05:30"},
  };
  for (const auto& c : cases) {
    Zone zone(c.tz);
    // The version number is 0x0102030405060708, whose low three bytes 06 07 08 print as 60708.
    EXPECT_EQ(json::to_json(fw::FirmwareListEntry::from_metadata(*m)),
              R"({"filename":"relay.bin","version":"1.2.3","version_hash":"60708","rel_date":")" + c.rel_date +
                  R"(","component":2,"ver_num":72623859790382856})")
        << c.tz;
  }
  Zone utc("UTC0");
  // Fractions appear only when nonzero, here as three digits for whole milliseconds and nine for a
  // single nanosecond.
  m->rel_date.nanos = 120'000'000;
  EXPECT_EQ(fw::FirmwareListEntry::from_metadata(*m).rel_date, "2024-05-01T10:00:00.120Z");
  m->rel_date.nanos = 1;
  EXPECT_EQ(fw::FirmwareListEntry::from_metadata(*m).rel_date, "2024-05-01T10:00:00.000000001Z");
}

TEST(FirmwareRepository, AListFromAnOlderRefreshNeverReplacesANewerOne) {
  fw::FirmwareRepository repo;
  const auto entry = [](std::string name) { return fw::Metadata{std::move(name), {}, fw::NodeType::Relay, {}}; };
  // Age is decided by the order of the begin_refresh() calls, not by which refresh finishes first.
  const auto older = repo.begin_refresh();
  const auto newer = repo.begin_refresh();
  EXPECT_TRUE(repo.replace(newer, {entry("new")}));
  // Refusal is told by the return value, and the stored list stays as it was.
  EXPECT_FALSE(repo.replace(older, {entry("old")}));
  ASSERT_EQ(repo.entries().size(), 1u);
  EXPECT_EQ(repo.entries()[0].filename, "new");
  // The newer one finishing last is kept as well, and an empty list empties.
  const auto a = repo.begin_refresh();
  const auto b = repo.begin_refresh();
  // The older refresh is accepted although a newer one has begun, because only a newer list
  // already stored blocks it.
  EXPECT_TRUE(repo.replace(a, {entry("a")}));
  EXPECT_TRUE(repo.replace(b, {}));
  EXPECT_TRUE(repo.entries().empty());
}

}  // namespace
