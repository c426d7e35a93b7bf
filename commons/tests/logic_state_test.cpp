// The logic state service and the editor it runs: link checks, blocks completed from their
// descriptors, the undo history of one hub, whole replacements in one transaction, and the
// editor's refusals.

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic/editor.hpp"
#include "commons/logic/service/state.hpp"
#include "testing/json.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using namespace commons::logic;
using block::BlockId;
using block::LogicBlock;
using block::LogicBlockLink;
using block::LogicGroup;
using block::VirtualIOPointer;
using editor::Command;
using editor::CommandType;
using halvane::testing::LogicWorld;
using halvane::testing::make_descriptor;
using halvane::testing::make_variable;
using halvane::testing::VarType;

constexpr auto parse = halvane::testing::parse_json;

// The command starts without previous data. Executing it fills that in when there is something to
// restore, and undo works from it.
Command command(CommandType type, std::string_view data) { return Command{std::nullopt, type, parse(data)}; }

// The version is fixed at 1 to match the descriptors that the fixture loads. The descriptor name
// is free, so a block can also point to one that is not loaded.
std::string block_json(std::string_view id, std::string_view descriptor) {
  return R"({"id":")" + std::string(id) + R"(","descriptor_id":{"provider":"acme","name":")" + std::string(descriptor) +
         R"(","version":1},"group":"process","name":"N"})";
}

// No id is given, so the link gets the one derived from its ends.
std::string link_json(std::string_view src, int sc, std::string_view dst, int dc) {
  return R"({"src":{"blockId":")" + std::string(src) + R"(","channelId":)" + std::to_string(sc) +
         R"(},"dst":{"blockId":")" + std::string(dst) + R"(","channelId":)" + std::to_string(dc) + "}}";
}

// Blocks "num" (output NUMBER, input NUMBER), "enm" (output ENUM, input ENUM) and "orphan",
// whose descriptor is not loaded, all cached for hub "h".
struct StateTest : ::testing::Test {
  LogicWorld w;
  // In make_descriptor the first list holds the outputs and the second the inputs: num has a
  // number and a boolean output but a single number input. The three blocks are created by
  // commands, so each test starts with a history for hub h that is not empty.
  void SetUp() override {
    w.add_descriptor(make_descriptor("num", {VarType::Number, VarType::Boolean}, {VarType::Number}));
    w.add_descriptor(make_descriptor("enm", {VarType::Enum}, {VarType::Enum}));
    // Creating orphan succeeds although its descriptor "gone" is not loaded; the missing
    // descriptor matters only when a link is checked.
    for (auto [id, d] : {std::pair{"num", "num"}, {"enm", "enm"}, {"orphan", "gone"}}) {
      ASSERT_TRUE(w.service->execute_command("h", command(CommandType::CreateBlock, block_json(id, d))).ok());
    }
  }
  commons::Status exec(std::string_view hub, CommandType type, std::string_view data) {
    return w.service->execute_command(hub, command(type, data));
  }
};

// Channels count from 1, so 0 and anything past the last one have no type. For num, source 2 is
// the boolean output and source 3 does not exist. A block that is not cached gives "no descriptor
// found", whereas orphan, cached but without a loaded descriptor, fails as a missing source or
// destination type. A block may be linked to itself.
TEST_F(StateTest, LinkChecksNameTheEndThatDoesNotFit) {
  struct Case {
    VirtualIOPointer src, dst;
    std::string error;  // empty: the link fits
  } cases[] = {
      {{BlockId("num"), 1}, {BlockId("num"), 1}, ""},
      {{BlockId("enm"), 1}, {BlockId("enm"), 1}, ""},
      {{BlockId("nope"), 1}, {BlockId("num"), 1}, "no descriptor found"},
      {{BlockId("num"), 1}, {BlockId("nope"), 1}, "no descriptor found"},
      {{BlockId("num"), 0}, {BlockId("num"), 1}, "no source type found"},
      {{BlockId("num"), 3}, {BlockId("num"), 1}, "no source type found"},
      {{BlockId("orphan"), 1}, {BlockId("num"), 1}, "no source type found"},
      {{BlockId("num"), 1}, {BlockId("num"), 0}, "no destination type found"},
      {{BlockId("num"), 1}, {BlockId("num"), 2}, "no destination type found"},
      {{BlockId("num"), 1}, {BlockId("orphan"), 1}, "no destination type found"},
      {{BlockId("num"), 1}, {BlockId("enm"), 1}, "link terminals type mismatch"},
      {{BlockId("num"), 2}, {BlockId("num"), 1}, "link terminals type mismatch"},
  };
  for (const auto& c : cases) {
    auto r = w.service->check_link(c.src, c.dst);
    // Several cases share an error text, so the ends are printed to show which one failed.
    const std::string where = c.src.block_id.str() + ":" + std::to_string(c.src.channel_id) + " -> " +
                              c.dst.block_id.str() + ":" + std::to_string(c.dst.channel_id);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << where << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << where;
      EXPECT_EQ(r.error(), c.error) << where;
    }
  }
}

// The check must come before the store and the history are touched. A refused link left in the
// history would make the next undo act on something that never happened.
TEST_F(StateTest, RefusedLinksStoreNothingAndAreNotKeptForUndo) {
  // Both values are taken after the fixture has created its blocks, so the comparison shows only
  // what the refused commands did.
  const auto before = w.keys("hhub/");
  const auto kept = w.service->history_size();
  auto mismatch = exec("h", CommandType::CreateLink, link_json("num", 1, "enm", 1));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "link terminals type mismatch");
  auto zero = exec("h", CommandType::CreateLink, link_json("num", 0, "num", 1));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "no source type found");
  EXPECT_EQ(w.keys("hhub/"), before);
  EXPECT_TRUE(w.service->get_links().empty());
  EXPECT_EQ(w.service->history_size(), kept);
}

// The expected form depends on the command: creating and updating take the whole object, deleting
// a link takes a link, but deleting a block or group takes just the id as a JSON string. The
// number 5 therefore fails with a plain type message without a prefix naming a logic type.
TEST_F(StateTest, EditorRefusesDataOfTheWrongForm) {
  struct Case {
    CommandType type;
    std::string data;
    std::string prefix;
  } cases[] = {
      {CommandType::CreateBlock, R"({"id":"x"})", "JSON parsing error (LogicBlock): "},
      {CommandType::UpdateBlock, "[]", "JSON parsing error (LogicBlock): "},
      {CommandType::CreateLink, R"({"src":{}})", "Unable to deserialize LogicBlockLink: "},
      {CommandType::DeleteLink, "7", "Unable to deserialize LogicBlockLink: "},
      {CommandType::CreateGroup, R"({"name":1})", "Unable to deserialize LogicGroup: "},
      {CommandType::UpdateGroup, "null", "Unable to deserialize LogicGroup: "},
      {CommandType::DeleteBlock, "5", "invalid type: integer `5`, expected a string"},
      {CommandType::DeleteGroup, "5", "invalid type: integer `5`, expected a string"},
  };
  const auto before = w.keys("hhub/");
  for (const auto& c : cases) {
    auto r = exec("h", c.type, c.data);
    ASSERT_FALSE(r.ok()) << c.data;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
  // One comparison after the loop covers all cases, as a write by any of them would remain
  // visible.
  EXPECT_EQ(w.keys("hhub/"), before);
}

// An empty value is filled in only when the descriptor has a variable of that name and its type is
// suitable. So limit becomes "5", while plan (a schedule) and mode (an operation mode) stay empty
// despite their defaults. The value of name is kept, stray is unknown to the descriptor, and
// unused is not added because the block does not list it.
TEST_F(StateTest, BlocksTakeTheDefaultsOfEmptyConfigValues) {
  auto d = make_descriptor("cfg", {}, {});
  d.config = {make_variable("limit", VarType::Number, "5"), make_variable("plan", VarType::Schedule, "1"),
              make_variable("mode", VarType::OperationMode, "2"), make_variable("name", VarType::String, "x"),
              make_variable("unused", VarType::Number, "9")};
  w.add_descriptor(d);
  LogicBlock b;
  b.id = BlockId("c1");
  b.descriptor_id = d.id;
  b.config = {{"limit", ""}, {"plan", ""}, {"mode", ""}, {"name", "kept"}, {"stray", ""}};
  w.service->prepare_block(b);
  EXPECT_EQ(b.config, (std::map<std::string, std::string>{
                          {"limit", "5"}, {"plan", ""}, {"mode", ""}, {"name", "kept"}, {"stray", ""}}));
  LogicBlock unknown;
  // Without a loaded descriptor there are no defaults to take, and the block must pass through
  // unchanged.
  unknown.descriptor_id = {"acme", "missing", 1};
  unknown.config = {{"limit", ""}};
  w.service->prepare_block(unknown);
  EXPECT_EQ(unknown.config.at("limit"), "");

  // Saving goes through the same completion.
  b.config = {{"limit", ""}};
  ASSERT_TRUE(w.service->replace_block("h", b).ok());
  EXPECT_EQ(
      w.stored("hhub/h/logic/blocks/c1"),
      R"({"id":"c1","descriptor_id":{"provider":"acme","name":"cfg","version":1},"group":"input","name":"","config":{"limit":"5"}})");
}

// Undoing a creation deletes the block, and links that end at it have to go as well, or they would
// point to a block that no longer exists.
TEST_F(StateTest, UndoingACreatedBlockTakesItsLinksAndUnknownDeletesStillClearTheStore) {
  ASSERT_TRUE(exec("h", CommandType::CreateBlock, block_json("extra", "num")).ok());
  for (auto text : {link_json("num", 1, "extra", 1), link_json("extra", 1, "num", 1), link_json("num", 1, "num", 1)}) {
    // The links are saved through the repository and not by commands, so they are not in the
    // history. Creating extra remains the latest command, the one that undo takes back.
    ASSERT_TRUE(w.links->write()->save("h", LogicBlockLink::from_value(parse(text)).value()).ok());
  }
  ASSERT_TRUE(w.service->undo_command("h").ok());
  EXPECT_EQ(w.stored("hhub/h/logic/blocks/extra"), "<absent>");
  EXPECT_FALSE(w.blocks->read()->get(BlockId("extra")).has_value());
  const auto left = w.service->get_links();
  // Of the three links only num:1 -> num:1 does not touch extra.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].src.block_id.str(), "num");
  EXPECT_EQ(left[0].dst.block_id.str(), "num");
  EXPECT_EQ(w.keys("hhub/h/logic/links/"), std::vector<std::string>{"hhub/h/logic/links/" + left[0].id.str()});

  // A block id that only the store knows: its entry goes, the command succeeds with no undo data.
  w.put("hhub/h/logic/blocks/stale", "{}");
  Command stale = command(CommandType::DeleteBlock, R"("stale")");
  // The editor is called directly, because the test needs to look at the command after it ran.
  // Executing takes the data out of it, which is why data is null afterwards.
  ASSERT_TRUE(editor::execute(stale, "h", *w.service).ok());
  EXPECT_FALSE(stale.previous.has_value());
  EXPECT_TRUE(stale.data.is_null());
  EXPECT_EQ(w.stored("hhub/h/logic/blocks/stale"), "<absent>");
  // With no previous data there is nothing to restore, so this undo succeeds and does nothing.
  ASSERT_TRUE(editor::undo(std::move(stale), "h", *w.service).ok());
  EXPECT_EQ(w.stored("hhub/h/logic/blocks/stale"), "<absent>");
}

// There is one history, and it is tied to the hub of its commands. Naming another hub, by an undo
// or by a new command, drops what was kept, so an old command can never be replayed against the
// wrong hub.
TEST_F(StateTest, TheHistoryBelongsToOneHubAndAnUndoNeverReachesAnother) {
  const auto kept = w.service->history_size();
  ASSERT_GT(kept, 0u);
  // An undo for another hub empties the history and changes neither hub.
  const auto before = w.keys("hhub/");
  ASSERT_TRUE(w.service->undo_command("other").ok());
  EXPECT_EQ(w.service->history_size(), 0u);
  EXPECT_EQ(w.keys("hhub/"), before);
  // The history is gone, not set aside: coming back to h finds nothing to undo, and that still
  // counts as success.
  ASSERT_TRUE(w.service->undo_command("h").ok());
  EXPECT_EQ(w.keys("hhub/"), before);

  // A command for another hub starts that hub's history.
  ASSERT_TRUE(exec("h", CommandType::CreateBlock, block_json("h1", "num")).ok());
  w.service->init_repositories("b");
  ASSERT_TRUE(exec("b", CommandType::CreateBlock, block_json("b1", "num")).ok());
  // The size is 1 because the command for b pushed out the one that created h1.
  EXPECT_EQ(w.service->history_size(), 1u);
  ASSERT_TRUE(w.service->undo_command("b").ok());
  EXPECT_EQ(w.stored("hhub/b/logic/blocks/b1"), "<absent>");
  EXPECT_NE(w.stored("hhub/h/logic/blocks/h1"), "<absent>");
  // The second undo finds an empty history and must not fall back to the creation of h1 in the
  // other hub.
  ASSERT_TRUE(w.service->undo_command("b").ok());
  EXPECT_NE(w.stored("hhub/h/logic/blocks/h1"), "<absent>");
}

// The replacement is tried twice with the same input, first with a failing store and then with a
// working one. Caches and history may change only once the store has accepted the whole
// transaction.
TEST_F(StateTest, FullReplacementIsAllOrNothingAndEmptiesTheHistory) {
  // The damaged link cannot be loaded, yet a full replacement has to remove it too. The key of the
  // other hub must survive both the replacement and the clearing.
  w.put("hhub/h/logic/links/damaged", "{");
  w.put("hhub/other/logic/blocks/keep", "{}");
  LogicGroup room;
  room.id = BlockId("r1");
  room.name = "Hall";
  LogicBlock b;
  b.id = BlockId("n1");
  b.descriptor_id = {"acme", "num", 1};
  LogicBlockLink l = LogicBlockLink::from_value(parse(link_json("n1", 1, "n1", 1))).value();

  w.store->fail_writes = true;
  const auto before = w.keys("hhub/");
  auto failed = w.service->set_full_config("h", {room}, {b}, {l});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "DB error replacing the logic configuration of h, error: disk I/O error");
  EXPECT_EQ(w.keys("hhub/"), before);
  // The three blocks are those of the fixture, still cached after the failure.
  EXPECT_EQ(w.service->get_linked_blocks().size(), 3u);
  EXPECT_GT(w.service->history_size(), 0u);
  ASSERT_FALSE(w.service->clear_configuration("h").ok());
  EXPECT_EQ(w.keys("hhub/"), before);

  w.store->fail_writes = false;
  ASSERT_TRUE(w.service->set_full_config("h", {room}, {b}, {l}).ok());
  // The list holds only the new block, link and room plus the other hub's key; the fixture blocks
  // and the damaged link are gone.
  EXPECT_EQ(w.keys("hhub/"), (std::vector<std::string>{"hhub/h/logic/blocks/n1", "hhub/h/logic/links/" + l.id.str(),
                                                       "hhub/h/logic/rooms/r1", "hhub/other/logic/blocks/keep"}));
  EXPECT_EQ(w.service->history_size(), 0u);
  ASSERT_EQ(w.service->get_linked_blocks().size(), 1u);
  ASSERT_EQ(w.service->get_links().size(), 1u);

  // This deletion puts a command into the empty history, so the last check shows that clearing
  // empties it rather than finding it empty already.
  ASSERT_TRUE(exec("h", CommandType::DeleteBlock, R"("n1")").ok());
  ASSERT_TRUE(w.service->clear_configuration("h").ok());
  EXPECT_EQ(w.keys("hhub/"), std::vector<std::string>{"hhub/other/logic/blocks/keep"});
  EXPECT_TRUE(w.service->get_linked_blocks().empty());
  EXPECT_TRUE(w.service->get_links().empty());
  EXPECT_EQ(w.service->history_size(), 0u);
}

// Deleting keeps the removed block as previous data, hence "previous: Some(", and takes the id out
// of the command, hence "data: null". The text between these two parts is not compared.
TEST_F(StateTest, UndoLogsTheCommandWithItsDataTakenOut) {
  commons::logger::testing::Capture log;
  ASSERT_TRUE(exec("h", CommandType::DeleteBlock, R"("orphan")").ok());
  ASSERT_TRUE(w.service->undo_command("h").ok());
  bool found = false;
  for (const auto& r : log.records()) {
    if (r.target == "commons::logic::editor" && r.message.starts_with("UNDO Command { previous: Some(") &&
        r.message.ends_with("cmd: DeleteBlock, data: null }")) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The block comes back from the kept data, although its descriptor is not loaded.
  EXPECT_NE(w.stored("hhub/h/logic/blocks/orphan"), "<absent>");
}

}  // namespace
