// The logic editing commands over a real store: every editor command kind and its undo with the
// exact stored keys and values, the room list, clearing, the block and link lists, hubs kept
// apart, and the answers without a connected hub.

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/logic/interface/state.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using namespace hlvn::logic::interface::state;
using commons::logic::editor::Command;
using commons::logic::editor::CommandType;
using commons::modules::ModuleId;
using halvane::testing::make_descriptor;
using halvane::testing::VarType;

commons::json::Value parse(std::string_view text) {
  auto v = commons::json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : commons::json::Value();
}

constexpr std::string_view kLinkAB = "7861f671-9792-37b5-b8cc-5066c3bdb7fc";
const std::string kBlockA =
    R"({"id":"a","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"A"})";
const std::string kBlockB =
    R"({"id":"b","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"B"})";
const std::string kBlockBRenamed =
    R"({"id":"b","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"B2"})";
const std::string kLinkData = R"({"src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})";
const std::string kLinkStored = R"({"id":"7861f671-9792-37b5-b8cc-5066c3bdb7fc",)"
                                R"("src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})";

struct LogicCommands : ::testing::Test {
  halvane::testing::LogicWorld w;
  hlvn::session::Session session{w.store, nullptr, w.tmp.path()};

  void SetUp() override {
    w.add_descriptor(make_descriptor("io", {VarType::Number}, {VarType::Boolean, VarType::Number}));
    connect("hub-a");
  }
  void connect(std::string hub) {
    session.set_hhub_id(ModuleId(hub));
    w.service->init_repositories(hub);
  }
  commons::Status run(CommandType type, std::string_view data) {
    return logic_execute_command(*w.service, session, Command{std::nullopt, type, parse(data)});
  }
  commons::Status undo() { return logic_undo_command(*w.service, session); }
  std::string at(std::string_view hub, std::string_view part) { return w.stored("hhub/" + std::string(hub) + "/logic/" + std::string(part)); }
};

TEST_F(LogicCommands, EveryBlockAndLinkCommandIsStoredExactlyAndUndone) {
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockB).ok());
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);

  ASSERT_TRUE(run(CommandType::UpdateBlock, kBlockBRenamed).ok());
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockBRenamed);
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);

  ASSERT_TRUE(run(CommandType::CreateLink, kLinkData).ok());
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), kLinkStored);
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), "<absent>");

  ASSERT_TRUE(run(CommandType::CreateLink, kLinkData).ok());
  ASSERT_TRUE(run(CommandType::DeleteLink, kLinkData).ok());
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), "<absent>");
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), kLinkStored);

  // Deleting a block takes its links; the undo brings back the block alone.
  ASSERT_TRUE(run(CommandType::DeleteBlock, R"("b")").ok());
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), "<absent>");
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), "<absent>");

  // What is left to undo: the second CreateLink (whose link the delete already took), then the
  // two CreateBlock commands.
  ASSERT_TRUE(undo().ok());
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  ASSERT_TRUE(undo().ok());
  EXPECT_TRUE(w.keys("hhub/").empty());
  EXPECT_TRUE(undo().ok());  // nothing left to undo
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(), R"({"blocks":[],"links":[]})");
}

TEST_F(LogicCommands, RoomCommandsApplyButAreNeverUndone) {
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  commons::logger::testing::Capture log;
  ASSERT_TRUE(run(CommandType::CreateGroup, R"({"name":"Hall","create_date":"2024-01-02T03:04:05Z","blocks":[]})").ok());
  const auto rooms = w.keys("hhub/hub-a/logic/rooms/");
  ASSERT_EQ(rooms.size(), 1u);
  const std::string id = rooms[0].substr(std::string("hhub/hub-a/logic/rooms/").size());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(w.stored(rooms[0]),
            R"({"id":")" + id + R"(","name":"Hall","create_date":"2024-01-02T03:04:05Z","blocks":[]})");
  bool grupa = false;
  for (const auto& r : log.records()) {
    grupa |= r.target == "commons::logic::editor" &&
             r.message == "GRUPA LogicGroup { id: BlockId(\"" + id +
                              "\"), name: \"Hall\", create_date: 2024-01-02T03:04:05Z, blocks: [] }";
  }
  EXPECT_TRUE(grupa);

  const std::string updated =
      R"({"id":")" + id + R"(","name":"Hall 2","create_date":"2024-01-02T03:04:05Z","blocks":[{"block_id":"a","pos_x":1,"pos_y":2}]})";
  ASSERT_TRUE(run(CommandType::UpdateGroup, updated).ok());
  EXPECT_EQ(w.stored(rooms[0]), updated);
  ASSERT_TRUE(undo().ok());  // reverts the CreateBlock, not the room commands
  EXPECT_EQ(at("hub-a", "blocks/a"), "<absent>");
  EXPECT_EQ(w.stored(rooms[0]), updated);

  ASSERT_TRUE(run(CommandType::DeleteGroup, "\"" + id + "\"").ok());
  EXPECT_TRUE(w.keys("hhub/").empty());
  auto bad = run(CommandType::DeleteGroup, "5");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string");
}

TEST_F(LogicCommands, RoomsStartWithTheDefaultRoomAndClearingLeavesANewOne) {
  auto first = logic_get_rooms(*w.service, session);
  ASSERT_TRUE(first.ok()) << first.error();
  auto rooms = parse(*first);
  ASSERT_TRUE(rooms.is_array() && rooms.size() == 1u);
  EXPECT_EQ(rooms[0]["name"], "Group #0");
  EXPECT_EQ(rooms[0]["blocks"], parse("[]"));
  const std::string id = rooms[0]["id"].get<std::string>();
  EXPECT_EQ(*first, "[" + w.stored("hhub/hub-a/logic/rooms/" + id) + "]");

  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockB).ok());
  ASSERT_TRUE(run(CommandType::CreateLink, kLinkData).ok());
  w.put("hhub/hub-a/logic/rooms/broken", "{");
  auto cleared = logic_clear_configuration(*w.service, session);
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  auto room = parse(*cleared);
  EXPECT_EQ(room["name"], "Group #0");
  EXPECT_EQ(room["blocks"], parse("[]"));
  EXPECT_NE(room["id"].get<std::string>(), id);
  EXPECT_EQ(w.keys("hhub/"), std::vector<std::string>{"hhub/hub-a/logic/rooms/" + room["id"].get<std::string>()});
  EXPECT_EQ(logic_get_rooms(*w.service, session).value(), "[" + *cleared + "]");
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(), R"({"blocks":[],"links":[]})");
  EXPECT_TRUE(undo().ok());  // the history went with the configuration
  EXPECT_EQ(w.keys("hhub/").size(), 1u);
}

TEST_F(LogicCommands, LinkedBlocksAndDescriptorsAreListed) {
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockB).ok());
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  ASSERT_TRUE(run(CommandType::CreateLink, kLinkData).ok());
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(),
            R"({"blocks":[)" + kBlockA + "," + kBlockB + R"(],"links":[)" + kLinkStored + "]}");

  auto listed = logic_list_block_descriptors(*w.service);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["local"], true);
  EXPECT_EQ((*listed)[0]["descriptor"]["id"], parse(R"({"provider":"acme","name":"io","version":1})"));
  EXPECT_EQ((*listed)[0].size(), 2u);
  w.descriptors->write()->clear();
  EXPECT_EQ(logic_list_block_descriptors(*w.service).value(), parse("[]"));
}

TEST_F(LogicCommands, EachHubKeepsItsOwnLogicAndUndoStaysWithItsHub) {
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockB).ok());
  ASSERT_TRUE(run(CommandType::CreateLink, kLinkData).ok());

  connect("hub-b");
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(), R"({"blocks":[],"links":[]})");
  // The undo history was hub A's: an undo on hub B reverts nothing of hub A.
  ASSERT_TRUE(undo().ok());
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), kLinkStored);
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  EXPECT_EQ(at("hub-b", "blocks/a"), kBlockA);
  // A link to a block that only hub A has is refused on hub B.
  auto refused = run(CommandType::CreateLink, kLinkData);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no descriptor found");

  connect("hub-a");
  ASSERT_TRUE(undo().ok());  // hub B's CreateBlock is not undone on hub A
  EXPECT_EQ(at("hub-b", "blocks/a"), kBlockA);
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(),
            R"({"blocks":[)" + kBlockA + "," + kBlockB + R"(],"links":[)" + kLinkStored + "]}");
  EXPECT_EQ(w.keys("hhub/hub-b/").size(), 1u);
}

TEST_F(LogicCommands, WithoutAHubTheEditingCommandsFailAndChangeNothing) {
  ASSERT_TRUE(run(CommandType::CreateBlock, kBlockA).ok());
  session.set_hhub_id(std::nullopt);
  const auto before = w.keys("");
  auto e = run(CommandType::CreateBlock, kBlockB);
  auto u = undo();
  auto r = logic_get_rooms(*w.service, session);
  auto c = logic_clear_configuration(*w.service, session);
  ASSERT_FALSE(e.ok() || u.ok() || r.ok() || c.ok());
  for (const auto* text : {&e.error(), &u.error(), &r.error(), &c.error()}) EXPECT_EQ(*text, "HHUB_ID not set");
  EXPECT_EQ(w.keys(""), before);
  EXPECT_EQ(logic_get_linked_blocks(*w.service).value(), R"({"blocks":[)" + kBlockA + R"(],"links":[]})");
  EXPECT_TRUE(logic_list_block_descriptors(*w.service).ok());
}

TEST_F(LogicCommands, StoreFailuresAndUnreadableRecordsGiveTheirTexts) {
  w.put("hhub/hub-a/logic/rooms/old",
        R"({"id":"old","name":"Old","create_date":"2020-01-01T00:00:00Z","blocks":[]})");
  w.put("hhub/hub-a/logic/rooms/bad", R"({"id":"bad","name":7})");
  EXPECT_EQ(logic_get_rooms(*w.service, session).value(),
            R"([{"id":"old","name":"Old","create_date":"2020-01-01T00:00:00Z","blocks":[]}])");

  w.store->fail_writes = true;
  auto e = run(CommandType::CreateBlock, kBlockA);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "DB error saving logic block ID: a , error: disk I/O error");
  auto c = logic_clear_configuration(*w.service, session);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "DB error replacing the logic configuration of hub-a, error: disk I/O error");
  EXPECT_EQ(w.keys("hhub/").size(), 2u);
  EXPECT_TRUE(w.service->get_linked_blocks().empty());
  EXPECT_TRUE(undo().ok());  // the failed command was not kept
}

}  // namespace
