// Rooms, blocks and links of a hub in a real store: exact keys and values, caches, start-up
// reads that meet damaged records, store failures, and the identifiers of the logic model.

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "testing/json.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using namespace commons::logic;
using block::BlockId;
using block::LogicBlock;
using block::LogicBlockLink;
using block::LogicGroup;
using commons::logger::Level;
using halvane::testing::LogicWorld;
using halvane::testing::VarType;

constexpr auto parse = halvane::testing::parse_json;

// The level and target must match exactly, while the text only has to occur somewhere in the
// message. Tests can therefore look for a store key or the start of an error without fixing the
// whole line.
bool logged(const commons::logger::testing::Capture& log, Level level, std::string_view target, std::string_view text) {
  for (const auto& r : log.records()) {
    if (r.level == level && r.target == target && r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// The JSON carries no id, so from_value derives one from the four end values. Two calls with the
// same arguments give links with the same id, which is what lets a test remove a link it saved
// earlier by building it again. If parsing fails, the expectation is recorded and an empty link
// comes back, so the error result is never read as a value.
LogicBlockLink link(std::string src, std::uint32_t sc, std::string dst, std::uint32_t dc) {
  auto l = LogicBlockLink::from_value(parse(R"({"src":{"blockId":")" + src + R"(","channelId":)" + std::to_string(sc) +
                                            R"(},"dst":{"blockId":")" + dst + R"(","channelId":)" + std::to_string(dc) +
                                            "}}"));
  EXPECT_TRUE(l.ok());
  return l.ok() ? std::move(l).value() : LogicBlockLink{};
}

// Group and config keep their defaults. In the store the group then reads "input" and the config
// member is left out altogether.
LogicBlock make_block(std::string id) {
  LogicBlock b;
  b.id = BlockId(std::move(id));
  b.descriptor_id = {"acme", "counter", 3};
  b.name = "Counter";
  return b;
}

// Id derived for the link a:1 -> b:2. As it is written out, a change in the derivation makes the
// tests fail; links already stored under derived keys depend on it staying the same.
constexpr std::string_view kLinkAB = "7861f671-9792-37b5-b8cc-5066c3bdb7fc";

// A missing id and the fixed EMPTY_LINK_ID both lead to the derived id. An id that is present as
// an empty string stays empty, and any other text such as "mine" is kept as it is.
TEST(LogicIds, LinkIdsAreDerivedFromTheEndsOnlyWhenAbsentOrEmptyLinkId) {
  const std::string ends = R"("src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2})";
  struct Case {
    std::string json;
    std::string id;
  } cases[] = {
      {"{" + ends + "}", std::string(kLinkAB)},
      {R"({"id":"dde45277-fdc1-3c38-86df-c587a57d08ed",)" + ends + "}", std::string(kLinkAB)},
      {R"({"id":"",)" + ends + "}", ""},
      {R"({"id":"mine",)" + ends + "}", "mine"},
  };
  for (const auto& c : cases) {
    auto l = LogicBlockLink::from_value(parse(c.json));
    // Stops the test here on a failure, because the next check reads through the result.
    ASSERT_TRUE(l.ok()) << c.json;
    EXPECT_EQ(l->id.str(), c.id) << c.json;
  }
  EXPECT_EQ(block::EMPTY_LINK_ID, "dde45277-fdc1-3c38-86df-c587a57d08ed");
  // This text form also stands in the store error messages of the link repository, so changing it
  // changes those messages.
  EXPECT_EQ(link("a", 1, "b", 2).text(), "VirtualIOLink(a:1 -> b:2)");
  // Both ends are wrong here, a negative channel and an empty destination. Only the prefix is
  // compared, so it stays open which of the two is reported first.
  auto bad = LogicBlockLink::from_value(parse(R"({"src":{"blockId":"a","channelId":-1},"dst":{}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Unable to deserialize LogicBlockLink: ")) << bad.error();
}

// Rooms treat an empty id differently from links: it is replaced by a new id at each parse, as a
// room has no ends from which a stable id could be derived.
TEST(LogicIds, RoomsWithoutIdGetAFreshIdOnEveryRead) {
  const auto v = parse(R"({"id":"","name":"R","create_date":"2024-01-02T03:04:05Z","blocks":[]})");
  auto a = LogicGroup::from_value(v);
  auto b = LogicGroup::from_value(v);
  ASSERT_TRUE(a.ok() && b.ok());
  // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(a->id.str().size(), 36u);
  EXPECT_NE(a->id, b->id);
  auto bad = LogicGroup::from_value(parse(R"({"name":5})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Unable to deserialize LogicGroup: ")) << bad.error();
  // The program id of acme:counter:3: UUID v3 (DNS namespace) of "acmecounter3".
  EXPECT_EQ(block::program_id({"acme", "counter", 3}), "7cccddfc-d492-3a3e-9ee7-1aea54335ea6");
}

// Reading is enough to create the room: get_all finds nothing under the hub, makes a default room,
// stores it and returns it. The second read must give an equal room, id and date included, which
// holds only if the first read really stored it.
TEST(LogicRooms, AHubWithoutRoomsGetsTheStoredDefaultRoom) {
  LogicWorld w;
  auto first = w.rooms->read()->get_all("hub-a");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 1u);
  const LogicGroup& room = (*first)[0];
  EXPECT_EQ(room.name, "Group #0");
  EXPECT_TRUE(room.blocks.empty());
  // Listing from the top prefix shows that the room is the one thing written, and that its key
  // ends in its own id.
  EXPECT_EQ(w.keys("hhub/"), std::vector<std::string>{"hhub/hub-a/logic/rooms/" + room.id.str()});
  // Id and date are made at run time, so the expected text takes them from the returned room; the
  // member names, their order and the empty block list are fixed.
  EXPECT_EQ(w.stored("hhub/hub-a/logic/rooms/" + room.id.str()),
            R"({"id":")" + room.id.str() + R"(","name":"Group #0","create_date":")" +
                commons::rfc3339::format(room.create_date) + R"(","blocks":[]})");
  auto second = w.rooms->read()->get_all("hub-a");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
}

// Sorting goes by create_date and not by key: "c" is from January and comes before "a" and "b"
// from May. Those two share one date and come out as A, B.
TEST(LogicRooms, RoomsComeOldestFirstAndDamagedRoomsAreSkippedWithALog) {
  LogicWorld w;
  w.put("hhub/h/logic/rooms/c", R"({"id":"c","name":"C","create_date":"2024-01-01T00:00:00Z","blocks":[]})");
  w.put("hhub/h/logic/rooms/a", R"({"id":"a","name":"A","create_date":"2024-05-01T00:00:00Z","blocks":[]})");
  w.put("hhub/h/logic/rooms/b", R"({"id":"b","name":"B","create_date":"2024-05-01T00:00:00Z","blocks":[]})");
  // Two kinds of damage follow: x is cut off and is not JSON at all, while y is valid JSON that
  // lacks the members a room needs. Both must be skipped without failing the whole read.
  w.put("hhub/h/logic/rooms/x", R"({"id":"x","name":)");
  w.put("hhub/h/logic/rooms/y", R"({"id":"y"})");
  // This key starts with "rooms" but not with "rooms/". With its date in 2020 it would head the
  // list if the scan left out the closing slash.
  w.put("hhub/h/logic/roomsz", R"({"id":"z","name":"Z","create_date":"2020-01-01T00:00:00Z","blocks":[]})");
  commons::logger::testing::Capture log;
  auto rooms = w.rooms->read()->get_all("h");
  ASSERT_TRUE(rooms.ok()) << rooms.error();
  std::vector<std::string> names;
  for (const auto& r : *rooms) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::rooms", "hhub/h/logic/rooms/x"));
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::rooms", "hhub/h/logic/rooms/y"));
  EXPECT_TRUE(logged(log, Level::Debug, "commons::logic::repo::rooms", "LogicRoomRepository:get_all"));
  EXPECT_EQ(w.stored("hhub/h/logic/rooms/x"), R"({"id":"x","name":)");  // left as it was
}

// The answers have two layers: ok() tells whether the store did its work, and the optional inside
// tells whether there was a previous room. That is why the comparisons below dereference twice.
TEST(LogicRooms, SaveAndDeleteAnswerThePreviousRoom) {
  LogicWorld w;
  LogicGroup room;
  room.id = BlockId("r1");
  room.name = "Kitchen";
  room.create_date = commons::rfc3339::parse("2024-01-02T03:04:05Z").value();
  room.blocks = {{BlockId("b1"), 10, -20}};
  // The write guard lives until the end of the test, so the calls below go through it instead of
  // taking the lock again.
  auto rooms = w.rooms->write();
  auto first = rooms->save("h", room);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(
      w.stored("hhub/h/logic/rooms/r1"),
      R"({"id":"r1","name":"Kitchen","create_date":"2024-01-02T03:04:05Z","blocks":[{"block_id":"b1","pos_x":10,"pos_y":-20}]})");
  // The copy keeps the id r1, so the second save overwrites the same key and has the first version
  // to give back.
  LogicGroup renamed = room;
  renamed.name = "Hall";
  auto second = rooms->save("h", renamed);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ(**second, room);
  auto removed = rooms->remove("h", BlockId("r1"));
  ASSERT_TRUE(removed.ok() && removed->has_value());
  EXPECT_EQ(**removed, renamed);
  EXPECT_EQ(w.stored("hhub/h/logic/rooms/r1"), "<absent>");
  // Removing a room that is already gone counts as success with an empty answer, not as an error.
  auto again = rooms->remove("h", BlockId("r1"));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  // A damaged previous value does not turn the save into a failure: the room is stored.
  w.put("hhub/h/logic/rooms/r1", "not json");
  commons::logger::testing::Capture log;
  auto over = rooms->save("h", room);
  ASSERT_TRUE(over.ok());
  // The answer looks the same as for a room saved for the first time; only the log entry shows
  // that an unreadable value was overwritten.
  EXPECT_FALSE(over->has_value());
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::rooms", "hhub/h/logic/rooms/r1"));
  EXPECT_NE(w.stored("hhub/h/logic/rooms/r1"), "not json");
}

// One room, one block and one link are stored while the store still works, so that the failing
// removals have something to leave in place.
TEST(LogicRepos, StoreFailuresGiveTheirTextsAndChangeNothing) {
  LogicWorld w;
  LogicGroup room = LogicGroup::new_default();
  room.id = BlockId("r1");
  ASSERT_TRUE(w.rooms->write()->save("h", room).ok());
  ASSERT_TRUE(w.blocks->write()->save("h", make_block("b1")).ok());
  ASSERT_TRUE(w.links->write()->save("h", link("a", 1, "b", 2)).ok());
  // From here on writes fail with "disk I/O error", while reads go on working.
  w.store->fail_writes = true;

  // Each repository gets one failing save and one failing removal. The block b2 and the link a:1
  // -> c:2 are new, so they would show up as extra entries if a failed save left traces.
  auto r1 = w.rooms->write()->save("h", room);
  auto r2 = w.rooms->write()->remove("h", BlockId("r1"));
  auto b1 = w.blocks->write()->save("h", make_block("b2"));
  auto b2 = w.blocks->write()->remove("h", BlockId("b1"));
  auto l1 = w.links->write()->save("h", link("a", 1, "c", 2));
  auto l2 = w.links->write()->remove("h", link("a", 1, "b", 2));
  // One success among the six is enough to stop the test, which also protects the error() calls
  // below.
  ASSERT_FALSE(r1.ok() || r2.ok() || b1.ok() || b2.ok() || l1.ok() || l2.ok());
  // The messages are compared whole, spacing included. Those for links show the text form of the
  // link where rooms and blocks show an id.
  EXPECT_EQ(r1.error(), "DB error saving logic group ID: r1 , error: disk I/O error");
  EXPECT_EQ(r2.error(), "DB error deleting logic room ID: r1, error: disk I/O error");
  EXPECT_EQ(b1.error(), "DB error saving logic block ID: b2 , error: disk I/O error");
  EXPECT_EQ(b2.error(), "DB error deleting logic block ID: b1, error: disk I/O error");
  EXPECT_EQ(l1.error(), "DB error saving logic block ID: VirtualIOLink(a:1 -> c:2), error: disk I/O error");
  EXPECT_EQ(l2.error(), "DB error deleting logic block ID: VirtualIOLink(a:1 -> b:2), error: disk I/O error");

  // The cache must agree with the store after a failure: b1 was not removed, so it is still found,
  // and b2 was not stored, so it must not be found.
  EXPECT_TRUE(w.blocks->read()->get(BlockId("b1")).has_value());
  EXPECT_FALSE(w.blocks->read()->get(BlockId("b2")).has_value());
  EXPECT_EQ(w.links->read()->get_all().size(), 1u);
  // The link a:1 -> b:2 touches block a, so this call has a real deletion to attempt and cannot
  // succeed simply by finding nothing.
  auto dl = w.links->write()->delete_block_links("h", BlockId("a"));
  ASSERT_FALSE(dl.ok());
  EXPECT_EQ(w.links->read()->get_all().size(), 1u);  // still cached, as it is still stored
  // The three keys are the room r1, the block b1 and the link saved at the start.
  EXPECT_EQ(w.keys("hhub/h/").size(), 3u);
}

// Of the four stored blocks only b1 is both readable and under hub h. Block b2 is valid JSON
// without the needed members, b3 is not JSON, and b4 belongs to another hub.
TEST(LogicBlocks, InitLoadsOneHubAndSkipsDamagedBlocksWithALog) {
  LogicWorld w;
  w.put(
      "hhub/h/logic/blocks/b1",
      R"({"id":"b1","descriptor_id":{"provider":"acme","name":"counter","version":3},"group":"process","name":"One"})");
  w.put("hhub/h/logic/blocks/b2", R"({"id":"b2"})");
  w.put("hhub/h/logic/blocks/b3", "{oops");
  w.put(
      "hhub/other/logic/blocks/b4",
      R"({"id":"b4","descriptor_id":{"provider":"acme","name":"counter","version":3},"group":"process","name":"Four"})");
  commons::logger::testing::Capture log;
  // The cache is filled by init. The put calls above write to the store directly, so the
  // repository does not know these blocks before this call.
  w.blocks->write()->init("h");
  auto cached = w.blocks->read()->cached_blocks();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].name, "One");
  EXPECT_EQ(w.blocks->read()->get_descriptor_id(BlockId("b1")),
            (commons::descriptors::block::LogicBlockDescriptorId{"acme", "counter", 3}));
  // Looking up a block uses no hub name, so a block of another hub must stay out of the cache
  // altogether.
  EXPECT_FALSE(w.blocks->read()->get(BlockId("b4")).has_value());
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::blocks", "hhub/h/logic/blocks/b2"));
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::blocks", "JSON parsing error (LogicBlock): "));
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::blocks", "hhub/h/logic/blocks/b3"));

  // Switching hubs replaces the cache.
  w.blocks->write()->init("other");
  cached = w.blocks->read()->cached_blocks();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].name, "Four");
}

// The write guard also serves the reads here, so each change is checked in the cache through it
// and in the store through the fixture.
TEST(LogicBlocks, SaveAndDeleteKeepStoreAndCacheTogether) {
  LogicWorld w;
  auto blocks = w.blocks->write();
  auto first = blocks->save("h", make_block("b1"));
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(
      w.stored("hhub/h/logic/blocks/b1"),
      R"({"id":"b1","descriptor_id":{"provider":"acme","name":"counter","version":3},"group":"input","name":"Counter"})");
  LogicBlock changed = make_block("b1");
  // Only the config differs from the first version, so the answer to the save and the cached block
  // can be told apart.
  changed.config = {{"limit", "5"}};
  auto second = blocks->save("h", changed);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ(**second, make_block("b1"));
  EXPECT_EQ(blocks->get(BlockId("b1")), changed);

  // A block stored but not cached is still deleted from the store.
  w.put("hhub/h/logic/blocks/ghost", "{}");
  auto ghost = blocks->remove("h", BlockId("ghost"));
  ASSERT_TRUE(ghost.ok());
  // An empty answer does not mean that nothing was deleted: the next check finds the key gone from
  // the store.
  EXPECT_FALSE(ghost->has_value());
  EXPECT_EQ(w.stored("hhub/h/logic/blocks/ghost"), "<absent>");
  auto removed = blocks->remove("h", BlockId("b1"));
  ASSERT_TRUE(removed.ok() && removed->has_value());
  EXPECT_EQ(**removed, changed);
  EXPECT_TRUE(blocks->cached_blocks().empty());
  EXPECT_TRUE(w.keys("hhub/").empty());
}

// The record under old-key has no id, so it gets the derived id kLinkAB, the same as the second
// record. Loading must merge the two into one link under the key of that id and drop the old key.
TEST(LogicLinks, InitMovesLinksToTheKeyOfTheirIdSoADeleteIsFinal) {
  LogicWorld w;
  const std::string ends = R"("src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2})";
  w.put("hhub/h/logic/links/old-key", "{" + ends + "}");
  w.put("hhub/h/logic/links/" + std::string(kLinkAB), R"({"id":")" + std::string(kLinkAB) + "\"," + ends + "}");
  w.put("hhub/h/logic/links/bad", R"({"src":1})");
  // Differs from the links prefix only in upper case. The key comparison must tell them apart, or
  // a second link would be loaded.
  w.put("hhub/h/logic/LINKS/upper", R"({"id":"upper",)" + ends + "}");
  commons::logger::testing::Capture log;
  w.links->write()->init("h");
  auto all = w.links->read()->get_all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id.str(), kLinkAB);
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::links", "hhub/h/logic/links/bad"));
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::links", "Unable to deserialize LogicBlockLink: "));
  // The 2 counts the readable records, old-key and the one under kLinkAB, before they merge into
  // one link. The damaged record and the upper-case key are not counted.
  EXPECT_TRUE(logged(log, Level::Debug, "commons::logic::repo::links", "LogicBlockLinkRepository:get_all - 2"));
  // The old key is gone, but the damaged record stays in the store: it is skipped on loading, not
  // cleaned up.
  EXPECT_EQ(w.keys("hhub/h/logic/links/"),
            (std::vector<std::string>{"hhub/h/logic/links/" + std::string(kLinkAB), "hhub/h/logic/links/bad"}));
  EXPECT_EQ(w.stored("hhub/h/logic/links/" + std::string(kLinkAB)),
            R"({"id":")" + std::string(kLinkAB) + "\"," + ends + "}");

  // The removal goes to the key of the derived id. Loading again afterwards is the real check: a
  // copy left under old-key would bring the deleted link back.
  auto removed = w.links->write()->remove("h", link("a", 1, "b", 2));
  ASSERT_TRUE(removed.ok() && removed->has_value());
  w.links->write()->init("h");
  EXPECT_TRUE(w.links->read()->get_all().empty());
}

// Block a is the source of the first link and the destination of the second, so both go. The third
// does not touch it, and the fourth starts at "ab", which must not match merely because it begins
// with "a".
TEST(LogicLinks, DeletingABlocksLinksTakesEveryLinkThatTouchesIt) {
  LogicWorld w;
  auto links = w.links->write();
  for (auto l : {link("a", 1, "b", 1), link("c", 1, "a", 2), link("b", 1, "c", 1), link("ab", 1, "c", 2)}) {
    ASSERT_TRUE(links->save("h", l).ok());
  }
  EXPECT_EQ(links->block_link_keys(BlockId("a")).size(), 2u);
  ASSERT_TRUE(links->delete_block_links("h", BlockId("a")).ok());
  auto left = links->get_all();
  ASSERT_EQ(left.size(), 2u);
  for (const auto& l : left) {
    EXPECT_NE(l.src.block_id.str(), "a");
    EXPECT_NE(l.dst.block_id.str(), "a");
  }
  // The store must have lost the same two links as the cache, or the next init would load them
  // again.
  EXPECT_EQ(w.keys("hhub/h/logic/links/").size(), 2u);
}

// Entries are kept by provider, name and version. The test follows one identity from a remote
// entry to a local one and on to a failed replacement, then does the same exchange with a whole
// list of local entries.
TEST(DescriptorRepository, AddCompilesAndKeepsTheOlderEntryWhenTheScriptFails) {
  LogicWorld w;
  using repo::descriptors::BlockDescriptorEntry;
  auto remote = halvane::testing::make_descriptor("counter", {VarType::Number}, {});
  // The descriptor helper gives version 1, so the version is set to match the acme:counter:3 that
  // is looked up below.
  remote.id.version = 3;
  auto compiled = repo::descriptors::compile_entry(remote, "x = 1\n");
  ASSERT_TRUE(compiled.ok()) << compiled.error();
  EXPECT_FALSE(compiled->program.empty());
  auto d = w.descriptors->write();
  // The false marks the entry as remote, as the next check shows.
  d->insert(*compiled, false);
  EXPECT_FALSE(d->values().at(0).local);

  // The identity stays the same and only the name differs, so add must replace the entry: the size
  // stays 1 and the entry becomes local.
  auto local = remote;
  local.name = "local counter";
  ASSERT_TRUE(d->add(local, "y = 2\n").ok());
  ASSERT_EQ(d->values().size(), 1u);
  EXPECT_TRUE(d->values()[0].local);
  EXPECT_EQ(d->get({"acme", "counter", 3})->name, "local counter");
  EXPECT_EQ(d->get_code({"acme", "counter", 3}), "y = 2\n");

  commons::logger::testing::Capture log;
  auto broken = remote;
  broken.name = "broken";
  // The division by a constant zero is already refused when the script is compiled. The returned
  // error names only the script, while the log entry also carries the compiler's reason.
  auto failed = d->add(broken, "x = 5 / 0\n");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Error compiling script [acme:counter:3]");
  EXPECT_TRUE(logged(log, Level::Error, "commons::logic::repo::descriptors",
                     "Error compiling script [acme:counter:3]: compile error [110]"));
  // Compiling comes before replacing, so after a failed add the previous descriptor is still in
  // use.
  EXPECT_EQ(d->get({"acme", "counter", 3})->name, "local counter");
  // The explicit length 6 keeps the zero character in the string. Without it the text would end
  // before that character and be the valid script "x = 1".
  auto nul = d->add(broken, std::string("x = 1\0", 6));
  EXPECT_FALSE(nul.ok());

  // Each lookup differs from the kept entry in one part, first the version, then the name, then
  // the version again. A miss gives a null pointer from get and an empty optional from the other
  // two.
  EXPECT_EQ(d->get({"acme", "counter", 4}), nullptr);
  EXPECT_FALSE(d->get_entry({"acme", "other", 3}).has_value());
  EXPECT_FALSE(d->get_code({"acme", "counter", 2}).has_value());

  // Compiled local blocks replace remote ones of the same identity.
  auto other = halvane::testing::make_descriptor("timer", {}, {});
  d->insert(repo::descriptors::compile_entry(other, "x = 1\n").value(), false);
  auto replacement = other;
  replacement.name = "my timer";
  std::vector<BlockDescriptorEntry> locals;
  locals.push_back(repo::descriptors::compile_entry(replacement, "z = 3\n").value());
  // The entries are moved in and come out marked as local, although no flag is passed.
  d->extend_descriptor_map(std::move(locals));
  auto entry = d->get_entry({"acme", "timer", 1});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->descriptor.name, "my timer");
  EXPECT_EQ(entry->code, "z = 3\n");
  // By now counter became local through add and timer through the list, so no remote entry may be
  // left.
  for (const auto& v : d->values()) EXPECT_TRUE(v.local);
}

}  // namespace
