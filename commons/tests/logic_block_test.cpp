/*
 * Pins how a logic configuration is read from JSON text and written back. Helpers wrap one block,
 * link or group in an otherwise empty configuration, so an error table can put a single fragment
 * through the whole reader. Successful reads are compared with hand-built structs, and written
 * text and debug text with literals; several values are then read again to prove the round trip.
 * The error tables hold messages without their position, which one test checks separately. Some
 * types are also read from a parsed value, where the rule for repeated keys differs.
 */
#include <gtest/gtest.h>

#include "commons/logic/block.hpp"
#include "commons/tests/record_support.hpp"

namespace {

namespace json = commons::json;

using namespace commons::logic::block;
using commons::descriptors::block::LogicBlockDescriptorId;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using halvane::testing::expect_text_errors;
using halvane::testing::read_value;
using halvane::testing::strip_position;

// Smallest valid fragments: a complete descriptor id and two link ends, block a with channel 1 and
// block b with channel 2. Tests splice them in as text, so a change here also changes expected
// outputs further down.
const std::string kDesc = R"({"provider":"p","name":"n","version":1})";
const std::string kPtrA = R"({"blockId":"a","channelId":1})";
const std::string kPtrB = R"({"blockId":"b","channelId":2})";

// Joins raw text without checking it, which lets the error tables pass in broken fragments. Each
// argument is a whole array, brackets included. Groups come first, so a bad group is met before
// the other lists are read.
std::string config_with(std::string groups, std::string blocks, std::string links) {
  return R"({"groups":)" + groups + R"(,"blocks":)" + blocks + R"(,"links":)" + links + "}";
}
std::string with_block(const std::string& block) { return config_with("[]", "[" + block + "]", "[]"); }
std::string with_link(const std::string& link) { return config_with("[]", "[]", "[" + link + "]"); }
std::string with_group(const std::string& group) { return config_with("[" + group + "]", "[]", "[]"); }

commons::Result<LogicConfig> read_text(const std::string& text) { return LogicConfig::from_text(text); }

TEST(ModelConfig, EmptyConfigurationReadsAndWritesCompactly) {
  // The keys come in another order, an unknown key holds nested values, and there is white space
  // on both ends, a line break included. None of it may leave a trace: the written text has a
  // fixed key order and no blanks.
  auto r = read_text(R"( {"links":[],"x":{"y":[1,2,{"z":null}]},"blocks":[],"groups":[]} )"
                     "\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), LogicConfig{});
  EXPECT_EQ(halvane::testing::to_text(json::to_value(*r)), R"({"groups":[],"blocks":[],"links":[]})");
  EXPECT_EQ(json::debug_text(r.value()), "LogicConfig { groups: [], blocks: [], links: [] }");
}

TEST(ModelConfig, ConfigurationFailures) {
  // Required fields are reported in declaration order, so {} names only groups. A null is not a
  // missing field: it is read as a value and fails on its type. A record may also be an array of
  // its fields in declared order; two of three elements are too few, and a fourth is reported as
  // trailing characters.
  expect_text_errors<LogicConfig>({
      {"{}", "missing field `groups`"},
      {R"({"groups":[]})", "missing field `blocks`"},
      {R"({"groups":[],"blocks":[]})", "missing field `links`"},
      {R"({"Groups":[],"blocks":[],"links":[]})", "missing field `groups`"},
      {R"({"groups":null})", "invalid type: null, expected a sequence"},
      {R"({"groups":[],"groups":[]})", "duplicate field `groups`"},
      {"[[],[]]", "invalid length 2, expected struct LogicConfig with 3 elements"},
      {"[[],[],[],[]]", "trailing characters"},
      {"[[],[],[],]", "trailing comma"},
      {"5", "invalid type: integer `5`, expected struct LogicConfig"},
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {config_with("[]", "[]", "[]") + ",", "trailing characters"},
      {R"({"groups":[)", "EOF while parsing a list"},
  });
  auto arr = read_text("[[],[],[]]");
  ASSERT_TRUE(arr.ok()) << arr.error();
}

TEST(ModelConfig, ErrorsFromTextCarryThePosition) {
  auto r = read_text("{\n  \"groups\": [],\n  \"blocks\": [],\n  \"groups\": []\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(strip_position(r.error()), "duplicate field `groups`");
  EXPECT_NE(r.error().find(" at line 4 column "), std::string::npos) << r.error();
  // This error arises inside the descriptor id of a block and must still carry a position. The
  // missing name is not reported, because the repeated key is met first.
  auto v = read_text(with_block(R"({"id":"b","descriptor_id":{"provider":"p","version":1,"version":2}})"));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(strip_position(v.error()), "duplicate field `version`");
  EXPECT_NE(v.error(), strip_position(v.error()));
}

TEST(ModelConfig, BlockReadsWithDefaultsAndWritesOnlyWhatIsSet) {
  // color is unknown and skipped, a null for ioType or d_id counts as absent, and the missing
  // config becomes an empty map.
  auto r = read_text(with_block(R"({"id":"b1","descriptor_id":)" + kDesc +
                                R"(,"group":"input","name":"N","color":"red","ioType":null,"d_id":null})"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->blocks.size(), 1u);
  const LogicBlock& b = r->blocks[0];
  LogicBlock want;
  want.id = BlockId("b1");
  want.descriptor_id = LogicBlockDescriptorId{"p", "n", 1};
  want.group = LogicBlockType::Input;
  want.name = "N";
  EXPECT_EQ(b, want);
  // Optional fields without a value and the empty map are left out of the text, while the debug
  // text below lists them too, under member names such as io_type for the key ioType.
  EXPECT_EQ(halvane::testing::to_text(json::to_value(b)),
            R"({"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},"group":"input","name":"N"})");
  EXPECT_EQ(json::debug_text(b),
            "LogicBlock { id: BlockId(\"b1\"), descriptor_id: LogicBlockDescriptorId { provider: \"p\", "
            "name: \"n\", version: 1 }, d_id: None, group: Input, name: \"N\", io_type: None, "
            "io_register: None, config: {} }");

  LogicBlock full = want;
  full.d_id = BlockId("prog");
  full.io_type = LogicBlockIOType::Register;
  // Unlike the block, a pointer also writes its unset members: register appears as null in the
  // text.
  full.io_register = IOPointer{3, commons::modules::ModuleId("m1"), std::nullopt};
  // k is given before a, yet a is written first, since the map is sorted by key.
  full.config = {{"k", "v"}, {"a", "b\n"}};
  const std::string written = halvane::testing::to_text(json::to_value(full));
  EXPECT_EQ(written,
            R"({"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},"d_id":"prog",)"
            R"("group":"input","name":"N","ioType":"register","ioRegister":{"type":3,"id":"m1","register":null},)"
            R"("config":{"a":"b\n","k":"v"}})");
  auto back = read_text(with_block(written));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->blocks.at(0), full);
  // The same text goes once through the text reader, inside a configuration, and once through a
  // parsed value; both must give back an equal block.
  auto from_value = read_value<LogicBlock>(written);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(from_value.value(), full);
  EXPECT_EQ(json::debug_text(full),
            "LogicBlock { id: BlockId(\"b1\"), descriptor_id: LogicBlockDescriptorId { provider: \"p\", "
            "name: \"n\", version: 1 }, d_id: Some(BlockId(\"prog\")), group: Input, name: \"N\", "
            "io_type: Some(Register), io_register: Some(IOPointer { module_type: Some(3), "
            "id: Some(ModuleId(\"m1\")), register: None }), config: {\"a\": \"b\\n\", \"k\": \"v\"} }");
}

TEST(ModelConfig, BlockFailures) {
  // Everything a block requires except its name, and without the closing brace. Each case adds
  // what it tests and closes the object.
  const std::string head = R"("id":"b","descriptor_id":)" + kDesc + R"(,"group":"input")";
  // Errors are raised as soon as the reader meets them, so {"group":"Input"} fails on the variant
  // although id is missing too; missing fields are noticed only at the end of the object. A
  // variant is a string or an object with one key and null: {"input":null} would read, while a
  // second key or another value fails. Key spelling is mixed, descriptor_id but ioType, and a
  // misspelt key is skipped, so descriptorId ends as a missing descriptor_id.
  expect_text_errors<LogicConfig>({
      {with_block("{}"), "missing field `id`"},
      {with_block(R"({"id":"b","group":"input","d_id":null,"ioType":null,"ioRegister":null,"config":{}})"),
       "missing field `descriptor_id`"},
      {with_block(R"({"id":"b","descriptorId":)" + kDesc + R"(,"group":"input","name":"n"})"),
       "missing field `descriptor_id`"},
      {with_block(R"({"id":"b","descriptor_id":)" + kDesc + R"(,"name":"n"})"), "missing field `group`"},
      {with_block("{" + head + "}"), "missing field `name`"},
      {with_block("{" + head + R"(,"name":null})"), "invalid type: null, expected a string"},
      {with_block("{" + head + R"(,"name":"n","config":null})"), "invalid type: null, expected a map"},
      {with_block("{" + head + R"(,"name":"n","config":[]})"), "invalid type: sequence, expected a map"},
      {with_block("{" + head + R"(,"name":"n","config":{"a":5}})"), "invalid type: integer `5`, expected a string"},
      {with_block("{" + head + R"(,"name":"n","config":{},"config":{}})"), "duplicate field `config`"},
      {with_block(R"({"id":"b","id":"b"})"), "duplicate field `id`"},
      {with_block("{" + head + R"(,"group":"input"})"), "duplicate field `group`"},
      {with_block(R"({"group":"Input"})"), "unknown variant `Input`, expected one of `input`, `process`, `output`"},
      {with_block(R"({"group":5})"), "expected value"},
      {with_block(R"({"group":{}})"), "expected value"},
      {with_block(R"({"group":{"input":null,"output":null}})"), "expected value"},
      {with_block(R"({"group":{"input" null}})"), "expected `:`"},
      {with_block(R"({"group":{"input":1}})"), "invalid type: integer `1`, expected unit"},
      {with_block(R"({"group":{"input":nul}})"), "expected ident"},
      {with_block(R"({"ioType":"Register"})"),
       "unknown variant `Register`, expected one of `register`, `scheduler`, `operation_mode`, `constant`"},
      {with_block(R"({"descriptor_id":null})"), "invalid type: null, expected struct LogicBlockDescriptorId"},
      {with_block(R"({"descriptor_id":["p","n",1,2]})"), "trailing characters"},
      {with_block(R"({"descriptor_id":["p","n",1,]})"), "trailing comma"},
      {with_block(R"({"descriptor_id":["p","n"]})"),
       "invalid length 2, expected struct LogicBlockDescriptorId with 3 elements"},
      {with_block("[]"), "invalid length 0, expected struct LogicBlock with 8 elements"},
      {with_block(R"(["b",)" + kDesc + R"(,null,"input"])"),
       "invalid length 4, expected struct LogicBlock with 8 elements"},
      {with_block(R"(["b",)" + kDesc + R"(,null,"input","n",null,null,{},1])"), "trailing characters"},
      {with_block(R"("b")"), "invalid type: string \"b\", expected struct LogicBlock"},
      {with_block("5"), "invalid type: integer `5`, expected struct LogicBlock"},
  });
}

TEST(ModelConfig, BlockArrayFormAndIgnoredKeys) {
  // Elements follow the order id, descriptor_id, d_id, group, name, ioType, ioRegister, config.
  // The last may be left out, so seven are enough, whereas an unset field in the middle needs null
  // to hold its place.
  auto seven = read_text(with_block(R"(["b",)" + kDesc + R"(,null,"output","n",null,null])"));
  ASSERT_TRUE(seven.ok()) << seven.error();
  EXPECT_TRUE(seven->blocks.at(0).config.empty());
  EXPECT_EQ(seven->blocks.at(0).group, LogicBlockType::Output);
  // Repeated keys inside config are allowed and the later one wins, so a is 2. A repeated field of
  // a record is an error instead.
  auto eight = read_text(with_block(R"(["b",)" + kDesc + R"(,"d","process","n","constant",{},{"a":"1","a":"2"}])"));
  ASSERT_TRUE(eight.ok()) << eight.error();
  const LogicBlock& b = eight->blocks.at(0);
  EXPECT_EQ(b.d_id, BlockId("d"));
  EXPECT_EQ(b.io_type, LogicBlockIOType::Constant);
  // An empty object makes a pointer that is present but holds no values, which differs from no
  // pointer at all.
  EXPECT_EQ(b.io_register, IOPointer{});
  EXPECT_EQ(b.config, (std::map<std::string, std::string>{{"a", "2"}}));
  // Declared field names are not keys, so these are skipped like any unknown key.
  auto snake = read_text(with_block(R"({"id":"b","descriptor_id":)" + kDesc +
                                    R"(,"group":{"input":null},"name":"","io_type":"register","io_register":{}})"));
  ASSERT_TRUE(snake.ok()) << snake.error();
  EXPECT_EQ(snake->blocks.at(0).io_type, std::nullopt);
  EXPECT_EQ(snake->blocks.at(0).io_register, std::nullopt);
}

TEST(ModelConfig, PointersReadByTheirRules) {
  auto r = read_text(with_block(R"({"id":"b","descriptor_id":)" + kDesc +
                                R"(,"group":"input","name":"n","ioRegister":{"type":3,"id":null,"register":12}})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->blocks.at(0).io_register, (IOPointer{3, std::nullopt, 12}));
  // In array form three nulls equal a default pointer, but all three places have to be there: the
  // table below rejects [null,null].
  auto nulls = read_text(with_block(R"({"id":"b","descriptor_id":)" + kDesc +
                                    R"(,"group":"input","name":"n","ioRegister":[null,null,null]})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(nulls->blocks.at(0).io_register, IOPointer{});
  EXPECT_EQ(halvane::testing::to_text(json::to_value(IOPointer{})), R"({"type":null,"id":null,"register":null})");

  // Text up to the pointer of a block; each case supplies the pointer and the brace that closes
  // the block.
  const std::string block = R"({"id":"b","descriptor_id":)" + kDesc + R"(,"group":"input","name":"n","ioRegister":)";
  // Numbers must fit their type. register is a u8, so 255 passes and the first case fails only on
  // its repetition, while 256 and -1 are out of range; type is a u32 and ends at 4294967295. A
  // floating point number is refused for an integer, even 1.0. Link ends are stricter than block
  // pointers: blockId and channelId are both required and null is refused. Many of these cases
  // leave out dst, because src fails first.
  expect_text_errors<LogicConfig>({
      {with_block(block + R"({"register":255,"register":1}})"), "duplicate field `register`"},
      {with_block(block + R"({"type":null,"type":1}})"), "duplicate field `type`"},
      {with_block(block + R"({"register":256}})"), "invalid value: integer `256`, expected u8"},
      {with_block(block + R"({"register":-1}})"), "invalid value: integer `-1`, expected u8"},
      {with_block(block + R"({"register":"5"}})"), "invalid type: string \"5\", expected u8"},
      {with_block(block + R"({"type":4294967296}})"), "invalid value: integer `4294967296`, expected u32"},
      {with_block(block + R"({"type":1.5}})"), "invalid type: floating point `1.5`, expected u32"},
      {with_block(block + R"({"id":5}})"), "invalid type: integer `5`, expected a string"},
      {with_block(block + R"([null,null]})"), "invalid length 2, expected struct IOPointer with 3 elements"},
      {with_block(block + R"([]})"), "invalid length 0, expected struct IOPointer with 3 elements"},
      {with_block(block + R"([null,null,null,null]})"), "trailing characters"},
      {with_block(block + R"(nul})"), "expected ident"},
      {with_block(block + R"(5})"), "invalid type: integer `5`, expected struct IOPointer"},
      {with_link(R"({"src":{"blockId":"a"},"dst":)" + kPtrB + "}"), "missing field `channelId`"},
      {with_link(R"({"src":{},"dst":)" + kPtrB + "}"), "missing field `blockId`"},
      {with_link(R"({"src":{"block_id":"a","channel_id":1}})"), "missing field `blockId`"},
      {with_link(R"({"src":{"blockId":"a","channelId":null}})"), "invalid type: null, expected u32"},
      {with_link(R"({"src":{"blockId":"a","channelId":1.0}})"), "invalid type: floating point `1.0`, expected u32"},
      {with_link(R"({"src":{"blockId":"a","channelId":-1}})"), "invalid value: integer `-1`, expected u32"},
      {with_link(R"({"src":{"blockId":null}})"), "invalid type: null, expected a string"},
      {with_link(R"({"src":["a",1,2]})"), "trailing characters"},
      {with_link(R"({"src":["a"]})"), "invalid length 1, expected struct VirtualIOPointer with 2 elements"},
      {with_link(R"({"src":"a"})"), "invalid type: string \"a\", expected struct VirtualIOPointer"},
      {with_link(R"({"src":{"blockId":"a","blockId":"a"}})"), "duplicate field `blockId`"},
  });
  VirtualIOPointer p{BlockId("a"), 7};
  EXPECT_EQ(json::debug_text(p), "VirtualIOPointer { block_id: BlockId(\"a\"), channel_id: 7 }");
  EXPECT_EQ(halvane::testing::to_text(json::to_value(p)), R"({"blockId":"a","channelId":7})");
}

TEST(ModelConfig, LinksWithoutIdTakeTheEmptyLinkId) {
  // Three links: one without an id, one with dst before src and an unknown Src key, and one in
  // array form that gives its id. Only a missing id is replaced by the fixed one; a given id is
  // kept as it is.
  auto r = read_text(config_with("[]", "[]",
                                 R"([{"src":)" + kPtrA + R"(,"dst":)" + kPtrB + R"(},{"dst":)" + kPtrB + R"(,"src":)" +
                                     kPtrA + R"(,"Src":1},["",)" + kPtrA + "," + kPtrB + "]]"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->links.size(), 3u);
  // Both links get the same fixed id, so the reader does not demand unique link ids.
  EXPECT_EQ(r->links[0].id.str(), "dde45277-fdc1-3c38-86df-c587a57d08ed");
  EXPECT_EQ(r->links[1].id.str(), "dde45277-fdc1-3c38-86df-c587a57d08ed");
  EXPECT_EQ(r->links[2].id.str(), "");
  EXPECT_EQ(r->links[0].dst, (VirtualIOPointer{BlockId("b"), 2}));
  const std::string written = halvane::testing::to_text(json::to_value(r->links[0]));
  EXPECT_EQ(written, R"({"id":"dde45277-fdc1-3c38-86df-c587a57d08ed","src":{"blockId":"a","channelId":1},)"
                     R"("dst":{"blockId":"b","channelId":2}})");
  auto back = read_value<LogicBlockLink>(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), r->links[0]);
  EXPECT_EQ(json::debug_text(r->links[2]),
            "LogicBlockLink { id: BlockId(\"\"), src: VirtualIOPointer { block_id: BlockId(\"a\"), "
            "channel_id: 1 }, dst: VirtualIOPointer { block_id: BlockId(\"b\"), channel_id: 2 } }");

  // The length in a message is the index of the first required element that is not there. An empty
  // array gives 1, not 0: the id at index 0 has a default, src at index 1 has none. With an id and
  // src alone, the missing dst gives 2.
  expect_text_errors<LogicConfig>({
      {with_link("{}"), "missing field `src`"},
      {with_link(R"({"id":"l","dst":)" + kPtrB + "}"), "missing field `src`"},
      {with_link(R"({"id":"l","src":)" + kPtrA + "}"), "missing field `dst`"},
      {with_link(R"({"Src":)" + kPtrA + R"(,"dst":)" + kPtrB + "}"), "missing field `src`"},
      {with_link(R"({"id":null})"), "invalid type: null, expected a string"},
      {with_link(R"({"src":)" + kPtrA + R"(,"src":)" + kPtrA + "}"), "duplicate field `src`"},
      {with_link("[]"), "invalid length 1, expected struct LogicBlockLink with 3 elements"},
      {with_link(R"(["l"])"), "invalid length 1, expected struct LogicBlockLink with 3 elements"},
      {with_link(R"(["l",)" + kPtrA + "]"), "invalid length 2, expected struct LogicBlockLink with 3 elements"},
      {with_link(R"(["l",)" + kPtrA + "," + kPtrB + ",1]"), "trailing characters"},
      {with_link("5"), "invalid type: integer `5`, expected struct LogicBlockLink"},
  });
}

TEST(ModelConfig, GroupsAndMembers) {
  // The date has a blank instead of T and a small z; both are accepted, and it is written back
  // with T and Z. The second member is in array form and holds the largest and smallest i32 as its
  // position.
  auto r = read_text(
      with_group(R"({"name":"R","create_date":"2024-05-01 12:00:00z","blocks":[{"block_id":"b","pos_x":-5,"pos_y":0},)"
                 R"(["c",2147483647,-2147483648]]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  const LogicGroup& g = r->groups.at(0);
  EXPECT_EQ(g.id.str().size(), 36u);
  EXPECT_EQ(commons::rfc3339::format(g.create_date), "2024-05-01T12:00:00Z");
  ASSERT_EQ(g.blocks.size(), 2u);
  EXPECT_EQ(g.blocks[0], (LogicGroupMember{BlockId("b"), -5, 0}));
  EXPECT_EQ(g.blocks[1], (LogicGroupMember{BlockId("c"), 2147483647, -2147483648}));

  // Reading the same text twice gives two different ids, because a missing id is generated on each
  // read. Such groups do not compare equal. A missing create_date, by contrast, becomes the fixed
  // epoch.
  auto again = read_text(with_group(R"({"name":"R","blocks":[]})"));
  auto twice = read_text(with_group(R"({"name":"R","blocks":[]})"));
  ASSERT_TRUE(again.ok() && twice.ok());
  EXPECT_NE(again->groups.at(0).id, twice->groups.at(0).id);
  EXPECT_EQ(again->groups.at(0).create_date, commons::rfc3339::UtcTime::epoch());

  LogicGroup room{BlockId("r1"),
                  "Room \"1\"",
                  commons::rfc3339::from_parts(2024, 5, 1, 10, 20, 30, 123456700).value(),
                  {{BlockId("b"), 1, -2}}};
  // The fraction is written with nine digits: 123456700 nanoseconds become .123456700, trailing
  // zeros included.
  const std::string written = halvane::testing::to_text(json::to_value(room));
  EXPECT_EQ(written, R"({"id":"r1","name":"Room \"1\"","create_date":"2024-05-01T10:20:30.123456700Z",)"
                     R"("blocks":[{"block_id":"b","pos_x":1,"pos_y":-2}]})");
  // White space after the object is accepted; the last check of this test shows that a comma is
  // not.
  auto back = LogicGroup::from_text(written + " \n");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), room);
  auto value = read_value<LogicGroup>(written);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), room);
  EXPECT_EQ(json::debug_text(room),
            "LogicGroup { id: BlockId(\"r1\"), name: \"Room \\\"1\\\"\", create_date: "
            "2024-05-01T10:20:30.123456700Z, blocks: [LogicGroupMember { block_id: BlockId(\"b\"), "
            "pos_x: 1, pos_y: -2 }] }");

  auto keep_empty = LogicGroup::from_text(R"({"id":"","name":"","blocks":[]})");
  ASSERT_TRUE(keep_empty.ok()) << keep_empty.error();
  EXPECT_TRUE(keep_empty->id.empty());

  // The two readers differ on a repeated key: from text it is an error, from a parsed value the
  // later name wins.
  const char* dup = R"({"name":"a","name":"b","blocks":[]})";
  auto text_dup = LogicGroup::from_text(dup);
  ASSERT_FALSE(text_dup.ok());
  EXPECT_EQ(strip_position(text_dup.error()), "duplicate field `name`");
  auto value_dup = read_value<LogicGroup>(dup);
  ASSERT_TRUE(value_dup.ok()) << value_dup.error();
  EXPECT_EQ(value_dup->name, "b");
  auto comma = LogicGroup::from_text(std::string(R"({"name":"a","blocks":[]})") + ",");
  ASSERT_FALSE(comma.ok());
  EXPECT_EQ(strip_position(comma.error()), "trailing characters");
}

TEST(ModelConfig, GroupFailures) {
  // create_date is checked while it is read, so its cases need no name or blocks. Positions are
  // i32: 2147483648 is one too many, and 10.0 fails for its type. In array form id and create_date
  // have defaults, which explains the lengths: [] stops at name, index 1, and ["i","n"] at blocks,
  // index 3.
  expect_text_errors<LogicConfig>({
      {with_group("{}"), "missing field `name`"},
      {with_group(R"({"name":"r"})"), "missing field `blocks`"},
      {with_group(R"({"id":null,"name":"r","blocks":[]})"), "invalid type: null, expected a string"},
      {with_group(R"({"id":"a","id":"a"})"), "duplicate field `id`"},
      {with_group(R"({"create_date":"2024-05-01T00:00:00Z","create_date":"2024-05-01T00:00:00Z"})"),
       "duplicate field `create_date`"},
      {with_group(R"({"create_date":""})"), "premature end of input"},
      {with_group(R"({"create_date":"2024-13-01T00:00:00Z"})"), "input is out of range"},
      {with_group(R"({"create_date":"2024-05-01T00:00:00Z x"})"), "trailing input"},
      {with_group(R"({"create_date":5})"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {with_group(R"({"create_date":null})"),
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {with_group("[]"), "invalid length 1, expected struct LogicGroup with 4 elements"},
      {with_group(R"(["i","n"])"), "invalid length 3, expected struct LogicGroup with 4 elements"},
      {with_group(R"(["i","n","1970-01-01T00:00:00Z",[],1])"), "trailing characters"},
      {with_group(R"({"name":"r","blocks":null})"), "invalid type: null, expected a sequence"},
      {with_group(R"({"blocks":[{"block_id":"b","pos_x":2147483648}]})"),
       "invalid value: integer `2147483648`, expected i32"},
      {with_group(R"({"blocks":[{"block_id":"b","pos_x":10.0}]})"),
       "invalid type: floating point `10.0`, expected i32"},
      {with_group(R"({"blocks":[{"block_id":"b","pos_x":1}]})"), "missing field `pos_y`"},
      {with_group(R"({"blocks":[{"pos_y":1}]})"), "missing field `block_id`"},
      {with_group(R"({"blocks":[["b",1]]})"), "invalid length 2, expected struct LogicGroupMember with 3 elements"},
      {with_group(R"({"blocks":[1]})"), "invalid type: integer `1`, expected struct LogicGroupMember"},
      {with_group("5"), "invalid type: integer `5`, expected struct LogicGroup"},
  });
  // Read from a parsed value, the date keeps its texts and loses the position.
  halvane::testing::expect_errors<LogicGroup>({
      {R"({"name":"r","create_date":5,"blocks":[]})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"name":"r","create_date":"2024-02-30T00:00:00Z","blocks":[]})", "no possible date and time matching input"},
  });
  // The offset is applied, not stored: midnight at +02:00 is 22:00 of the day before in UTC.
  auto arr = read_text(with_group(R"(["i","n","2024-05-01T00:00:00+02:00",[]])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(commons::rfc3339::format(arr->groups.at(0).create_date), "2024-04-30T22:00:00Z");
}

TEST(ModelConfig, BytesAreCheckedForUtf8) {
  std::string bad = with_block(R"({"id":"b","descriptor_id":)" + kDesc + R"(,"group":"input","name":"\xff"})");
  // Within the raw string \xff is four characters of text. They are replaced by the one byte 0xff,
  // which cannot occur in UTF-8, so the error comes from the encoding and not from a bad escape.
  bad.replace(bad.find("\\xff"), 4, "\xff");
  auto r = LogicConfig::from_bytes(std::vector<std::uint8_t>(bad.begin(), bad.end()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(strip_position(r.error()), "invalid unicode code point");
  const std::string good = with_block(R"({"id":"b","descriptor_id":)" + kDesc + R"(,"group":"input","name":"Ż"})");
  auto ok = LogicConfig::from_bytes(std::vector<std::uint8_t>(good.begin(), good.end()));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->blocks.at(0).name, "Ż");
}

TEST(ModelConfig, DeepNestingInSkippedValuesIsBounded) {
  // The 200 brackets are balanced and sit under an unknown key, so nesting depth is the only thing
  // wrong. Skipping a value therefore has to count levels too, which bounds its depth; the exact
  // limit is not fixed here.
  std::string deep =
      R"({"groups":[],"blocks":[],"links":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read_text(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(strip_position(r.error()), "recursion limit exceeded");
}

}  // namespace
