// The logic editing commands through the command table, over the services that the set-up step
// builds on a real store: every editor command kind and its undo with the exact stored keys and
// values, the room list, clearing, the block and link lists, hubs kept apart, the argument
// errors, and the answers without a connected hub.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/session/session.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "testing/json.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using halvane::testing::Answer;
using halvane::testing::make_descriptor;
using halvane::testing::VarType;

using halvane::testing::error;
using halvane::testing::kNull;
using halvane::testing::ok;

constexpr auto parse = halvane::testing::parse_json;

// The content of an answer that is a JSON string.
std::string text_of(const Answer& a) {
  // EXPECT does not stop the test, so an answer that is not a string comes back as a marked text
  // with its JSON, and the caller's comparison then fails with something readable.
  EXPECT_EQ(a.kind, Answer::Kind::Ok) << a;
  auto v = parse(a.json);
  return v.is_string() ? v.get<std::string>() : "<not a string: " + a.json + ">";
}

// The id of the link from channel 1 of block a to channel 2 of block b. The command data carries
// no id, and the tests expect this same one after every creation, so it must depend on the link's
// content and not on chance.
constexpr std::string_view kLinkAB = "7861f671-9792-37b5-b8cc-5066c3bdb7fc";
// Compared with the stored value as text, so the order of the keys and the lack of spaces matter.
const std::string kBlockA =
    R"({"id":"a","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"A"})";
const std::string kBlockB =
    R"({"id":"b","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"B"})";
const std::string kBlockBRenamed =
    R"({"id":"b","descriptor_id":{"provider":"acme","name":"io","version":1},"group":"process","name":"B2"})";
// What the editor sends. The stored form below is the same link with its id put in front.
const std::string kLinkData = R"({"src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})";
const std::string kLinkStored = R"({"id":"7861f671-9792-37b5-b8cc-5066c3bdb7fc",)"
                                R"("src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})";

struct LogicCommands : halvane::testing::SetUpApp {
  std::shared_ptr<hlvn::session::Session> session = h.registry().get<hlvn::session::Session>();
  // Adds the descriptor that blocks A and B refer to and opens the logic of hub-a, since the
  // editing commands fail without a hub.
  void SetUp() override {
    ASSERT_TRUE(session);
    ASSERT_TRUE(descriptors()
                    ->write()
                    ->add(make_descriptor("io", {VarType::Number}, {VarType::Boolean, VarType::Number}), "x = 1\n")
                    .ok());
    open_hub_logic("hub-a");
  }
  Answer undo() { return h.invoke("logic_undo_command"); }
  std::string linked() { return text_of(h.invoke("logic_get_linked_blocks")); }
  // Builds the full store key, for example hhub/hub-a/logic/blocks/a, and reads it past the
  // commands. A key that does not exist reads as "<absent>".
  std::string at(std::string_view hub, std::string_view part) {
    return stored("hhub/" + std::string(hub) + "/logic/" + std::string(part));
  }
  // Sorted, so the comparisons do not depend on the order in which the store lists its keys.
  std::vector<std::string> keys(std::string_view prefix) {
    auto k = sqlite->keys(prefix);
    std::sort(k.begin(), k.end());
    return k;
  }
};

TEST_F(LogicCommands, EveryBlockAndLinkCommandIsStoredExactlyAndUndone) {
  const std::string link_key = "links/" + std::string(kLinkAB);
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  ASSERT_EQ(edit("CreateBlock", kBlockB), kNull);
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);

  ASSERT_EQ(edit("UpdateBlock", kBlockBRenamed), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockBRenamed);
  // The undo puts back the whole earlier text of the block, not just the changed name.
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);

  ASSERT_EQ(edit("CreateLink", kLinkData), kNull);
  EXPECT_EQ(at("hub-a", link_key), kLinkStored);
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", link_key), "<absent>");

  // The same link is created a second time and gets the same id, so its key can be checked again.
  // The undo of the delete restores it in the stored form, id included.
  ASSERT_EQ(edit("CreateLink", kLinkData), kNull);
  ASSERT_EQ(edit("DeleteLink", kLinkData), kNull);
  EXPECT_EQ(at("hub-a", link_key), "<absent>");
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", link_key), kLinkStored);

  // Deleting a block takes its links; the undo brings back the block alone.
  ASSERT_EQ(edit("DeleteBlock", R"("b")"), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  EXPECT_EQ(at("hub-a", link_key), "<absent>");
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);
  EXPECT_EQ(at("hub-a", link_key), "<absent>");

  // What is left to undo: the second CreateLink (whose link the delete already took), then the
  // two CreateBlock commands.
  ASSERT_EQ(undo(), kNull);
  // The first of these undos removes a link that is already gone and still succeeds. The second
  // takes away block b, which leaves block a for the last one.
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  ASSERT_EQ(undo(), kNull);
  EXPECT_TRUE(keys("hhub/").empty());
  // An empty history is no error: the answer is the same null as for an undo that did something.
  EXPECT_EQ(undo(), kNull);  // nothing left to undo
  EXPECT_EQ(linked(), R"({"blocks":[],"links":[]})");
}

TEST_F(LogicCommands, RoomCommandsApplyButAreNeverUndone) {
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  // Started after CreateBlock, so the records searched below come from the room command.
  commons::logger::testing::Capture log;
  ASSERT_EQ(edit("CreateGroup", R"({"name":"Hall","create_date":"2024-01-02T03:04:05Z","blocks":[]})"), kNull);
  // The room is sent without an id, so the generated one has to be read back from the key. Its 36
  // characters are the length of a UUID written with hyphens.
  const auto rooms = keys("hhub/hub-a/logic/rooms/");
  ASSERT_EQ(rooms.size(), 1u);
  const std::string id = rooms[0].substr(std::string("hhub/hub-a/logic/rooms/").size());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(stored(rooms[0]),
            R"({"id":")" + id + R"(","name":"Hall","create_date":"2024-01-02T03:04:05Z","blocks":[]})");
  // Two records are looked for, each by its target and text: the command as it came in, and the
  // room built from it with its new id.
  bool entry = false, grupa = false;
  for (const auto& r : log.records()) {
    entry |= r.target == "hlvn::logic::interface::state" &&
             r.message.starts_with("logic:execute_command Command { previous: None, cmd: CreateGroup, data: ");
    grupa |= r.target == "commons::logic::editor" &&
             r.message == "GRUPA LogicGroup { id: BlockId(\"" + id +
                              "\"), name: \"Hall\", create_date: 2024-01-02T03:04:05Z, blocks: [] }";
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(grupa);

  const std::string updated =
      R"({"id":")" + id +
      R"(","name":"Hall 2","create_date":"2024-01-02T03:04:05Z","blocks":[{"block_id":"a","pos_x":1,"pos_y":2}]})";
  ASSERT_EQ(edit("UpdateGroup", updated), kNull);
  EXPECT_EQ(stored(rooms[0]), updated);
  ASSERT_EQ(undo(), kNull);  // reverts the CreateBlock, not the room commands
  EXPECT_EQ(at("hub-a", "blocks/a"), "<absent>");
  // The room still lists block a although the undo has just removed that block: room records are
  // not adjusted when a block goes.
  EXPECT_EQ(stored(rooms[0]), updated);

  ASSERT_EQ(edit("DeleteGroup", "\"" + id + "\""), kNull);
  EXPECT_TRUE(keys("hhub/").empty());
  // The data of this command is the bare id, so a number is refused while it is being read.
  EXPECT_EQ(edit("DeleteGroup", "5"), error(R"("invalid type: integer `5`, expected a string")"));
}

TEST_F(LogicCommands, RoomsStartWithTheDefaultRoomAndClearingLeavesANewOne) {
  // The store has no room yet, so asking for the list creates the default one. The comparison with
  // the stored text shows that it was saved and not just returned.
  const std::string first = text_of(h.invoke("logic_get_rooms"));
  auto rooms = parse(first);
  ASSERT_TRUE(rooms.is_array() && rooms.size() == 1u) << first;
  EXPECT_EQ(rooms[0]["name"], "Group #0");
  EXPECT_EQ(rooms[0]["blocks"], parse("[]"));
  const std::string id = rooms[0]["id"].get<std::string>();
  EXPECT_EQ(first, "[" + at("hub-a", "rooms/" + id) + "]");

  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  ASSERT_EQ(edit("CreateBlock", kBlockB), kNull);
  ASSERT_EQ(edit("CreateLink", kLinkData), kNull);
  // An unreadable record must go as well, so clearing cannot depend on parsing what it removes.
  put("hhub/hub-a/logic/rooms/broken", "{");
  put("hhub/hub-b/logic/blocks/a", kBlockA);  // another hub's logic stays
  const std::string cleared = text_of(h.invoke("logic_clear_configuration"));
  auto room = parse(cleared);
  EXPECT_EQ(room["name"], "Group #0");
  EXPECT_EQ(room["blocks"], parse("[]"));
  // Clearing makes a new room with its own id and does not keep or empty the old one.
  EXPECT_NE(room["id"].get<std::string>(), id);
  EXPECT_EQ(keys("hhub/"), (std::vector<std::string>{"hhub/hub-a/logic/rooms/" + room["id"].get<std::string>(),
                                                     "hhub/hub-b/logic/blocks/a"}));
  EXPECT_EQ(at("hub-a", "rooms/" + room["id"].get<std::string>()), cleared);
  EXPECT_EQ(text_of(h.invoke("logic_get_rooms")), "[" + cleared + "]");
  EXPECT_EQ(linked(), R"({"blocks":[],"links":[]})");
  EXPECT_EQ(undo(), kNull);  // the history went with the configuration
  EXPECT_EQ(keys("hhub/hub-a/").size(), 1u);
}

TEST_F(LogicCommands, LinkedBlocksAndDescriptorsAreListed) {
  // B is created before A, yet the list below has A first, so the order of creation does not
  // decide the order of the list.
  ASSERT_EQ(edit("CreateBlock", kBlockB), kNull);
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  ASSERT_EQ(edit("CreateLink", kLinkData), kNull);
  EXPECT_EQ(linked(), R"({"blocks":[)" + kBlockA + "," + kBlockB + R"(],"links":[)" + kLinkStored + "]}");

  auto listed = h.invoke("logic_list_block_descriptors");
  ASSERT_EQ(listed.kind, Answer::Kind::Ok) << listed;
  auto list = parse(listed.json);
  ASSERT_TRUE(list.is_array() && list.size() == 1u) << listed;
  EXPECT_EQ(list[0]["local"], true);
  EXPECT_EQ(list[0]["descriptor"]["id"], parse(R"({"provider":"acme","name":"io","version":1})"));
  // Exactly the two keys checked above, "local" and "descriptor"; a further one would fail here.
  EXPECT_EQ(list[0].size(), 2u);
  EXPECT_TRUE(listed.json.starts_with(R"([{"descriptor":{)")) << listed;
  // The list comes from the live set of descriptors, so emptying that set shows at once.
  descriptors()->write()->clear();
  EXPECT_EQ(h.invoke("logic_list_block_descriptors"), ok("[]"));
}

TEST_F(LogicCommands, EachHubKeepsItsOwnLogicAndUndoStaysWithItsHub) {
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  ASSERT_EQ(edit("CreateBlock", kBlockB), kNull);
  ASSERT_EQ(edit("CreateLink", kLinkData), kNull);

  // Opening another hub gives an empty view and an empty history, while the records of hub-a stay
  // in the store under their own prefix.
  open_hub_logic("hub-b");
  EXPECT_EQ(linked(), R"({"blocks":[],"links":[]})");
  // The undo history was hub A's: an undo on hub B reverts nothing of hub A.
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", "links/" + std::string(kLinkAB)), kLinkStored);
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  EXPECT_EQ(at("hub-b", "blocks/a"), kBlockA);
  // A link to a block that only hub A has is refused on hub B.
  EXPECT_EQ(edit("CreateLink", kLinkData), error(R"("no descriptor found")"));

  open_hub_logic("hub-a");
  ASSERT_EQ(undo(), kNull);  // hub B's CreateBlock is not undone on hub A
  EXPECT_EQ(at("hub-b", "blocks/a"), kBlockA);
  EXPECT_EQ(at("hub-a", "blocks/a"), kBlockA);
  EXPECT_EQ(linked(), R"({"blocks":[)" + kBlockA + "," + kBlockB + R"(],"links":[)" + kLinkStored + "]}");
  // Hub B holds its one block and nothing of the refused link.
  EXPECT_EQ(keys("hhub/hub-b/"), std::vector<std::string>{"hhub/hub-b/logic/blocks/a"});
  // The two blocks and the link between them, untouched by the undos made after the switches.
  EXPECT_EQ(keys("hhub/hub-a/").size(), 3u);
}

TEST_F(LogicCommands, CommandArgumentErrorsNameTheKeyAndChangeNothing) {
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  // An empty prefix matches every key in the store. The comparison after the bad commands is
  // between keys, so it notices records added or removed.
  const auto before = keys("");
  const std::string prefix = "invalid args `command` for command `logic_execute_command`: ";
  // Each pair is the raw arguments and the cause that follows the common prefix. The literals are
  // raw, so the backslashes before the quotes stay and match the escaped JSON of the answer.
  const std::pair<const char*, std::string> cases[] = {
      {"{}", "command logic_execute_command missing required key command"},
      {R"({"command":null})", "invalid type: null, expected struct Command"},
      {R"({"command":"CreateBlock"})", R"(invalid type: string \"CreateBlock\", expected struct Command)"},
      {R"({"command":{}})", "missing field `cmd`"},
      {R"({"command":{"cmd":"DeleteLink"}})", "missing field `data`"},
      {R"({"command":{"cmd":"createBlock","data":"a"}})",
       "unknown variant `createBlock`, expected one of `CreateBlock`, `DeleteBlock`, `UpdateBlock`, `CreateLink`, "
       "`DeleteLink`, `CreateGroup`, `UpdateGroup`, `DeleteGroup`"},
      {R"({"command":{"cmd":{"DeleteBlock":null,"DeleteLink":null},"data":"a"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"command":["DeleteBlock"]})", "invalid length 1, expected struct Command with 2 elements"},
      {R"({"command":["DeleteBlock","a",1]})", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [args, cause] : cases) {
    EXPECT_EQ(h.invoke("logic_execute_command", args), error("\"" + prefix + cause + "\"")) << args;
  }
  EXPECT_EQ(h.invoke_bytes("logic_execute_command"),
            error("\"" + prefix +
                  "command logic_execute_command expected a value for key command but the IPC call used a bytes "
                  "payload\""));
  EXPECT_EQ(keys(""), before);

  // The other forms of a valid command: the array form, cmd as a one-key map, previous ignored.
  ASSERT_EQ(h.invoke("logic_execute_command", R"({"command":["CreateBlock",)" + kBlockB + "]}"), kNull);
  ASSERT_EQ(h.invoke("logic_execute_command",
                     R"({"command":{"previous":"b","data":"b","cmd":{"DeleteBlock":null}},"extra":1})"),
            kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  // The undo restores block b from what was stored when it was deleted. The "previous" value "b"
  // sent with the command plays no part.
  ASSERT_EQ(undo(), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), kBlockB);
  // The commands without arguments never look at the payload.
  EXPECT_EQ(h.invoke_bytes("logic_undo_command"), kNull);
  EXPECT_EQ(at("hub-a", "blocks/b"), "<absent>");
  // Command names are matched with their case, so a capital letter makes the command unknown and
  // not merely failing.
  EXPECT_EQ(h.invoke("Logic_undo_command"), (Answer{Answer::Kind::NotFound, "Command Logic_undo_command not found"}));
}

TEST_F(LogicCommands, WithoutAHubTheEditingCommandsFailAndChangeNothing) {
  ASSERT_EQ(edit("CreateBlock", kBlockA), kNull);
  // Takes away the hub id alone. The logic already loaded stays in memory, which is why the linked
  // blocks can still be listed further down.
  session->set_hhub_id(std::nullopt);
  const auto before = keys("");
  const Answer no_hub = error(R"("HHUB_ID not set")");
  EXPECT_EQ(edit("CreateBlock", kBlockB), no_hub);
  EXPECT_EQ(undo(), no_hub);
  EXPECT_EQ(h.invoke("logic_get_rooms"), no_hub);
  EXPECT_EQ(h.invoke("logic_clear_configuration"), no_hub);
  EXPECT_EQ(keys(""), before);
  EXPECT_EQ(linked(), R"({"blocks":[)" + kBlockA + R"(],"links":[]})");
  EXPECT_EQ(h.invoke("logic_list_block_descriptors").kind, Answer::Kind::Ok);
}

TEST_F(LogicCommands, StoreFailuresAndUnreadableRecordsGiveTheirTexts) {
  // The id "old" is not a UUID and is read all the same. The second record has a number for its
  // name, so it is left out of the list without failing the whole answer.
  put("hhub/hub-a/logic/rooms/old", R"({"id":"old","name":"Old","create_date":"2020-01-01T00:00:00Z","blocks":[]})");
  put("hhub/hub-a/logic/rooms/bad", R"({"id":"bad","name":7})");
  EXPECT_EQ(text_of(h.invoke("logic_get_rooms")),
            R"([{"id":"old","name":"Old","create_date":"2020-01-01T00:00:00Z","blocks":[]}])");

  // From here writes fail. The block must not show up in the linked list, so the state in memory
  // may not run ahead of the store.
  store->fail_writes = true;
  EXPECT_EQ(edit("CreateBlock", kBlockA), error(R"("DB error saving logic block ID: a , error: disk I/O error")"));
  EXPECT_EQ(h.invoke("logic_clear_configuration"),
            error(R"("DB error replacing the logic configuration of hub-a, error: disk I/O error")"));
  // The failed clearing removed nothing: both room records are there, the unreadable one included.
  EXPECT_EQ(keys("hhub/").size(), 2u);
  EXPECT_EQ(linked(), R"({"blocks":[],"links":[]})");
  store->fail_writes = false;
  EXPECT_EQ(undo(), kNull);  // the failed command was not kept
  EXPECT_EQ(keys("hhub/").size(), 2u);
}

}  // namespace
