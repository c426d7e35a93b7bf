/*
 * Pins the exact JSON that to_json writes for block state and register events. Both carry the
 * value as a quoted string, whatever its type, but the state event spells its key `blockId` and
 * the register event `block_id`.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "commons/logic/events.hpp"

namespace {

using namespace commons::logic::events;
using commons::logic::block::BlockId;
using commons::logic::block::VirtualIOPointer;

// Keeps the pointer at b1, channel 2, so expected texts differ only in direction and value.
std::string state(BlockChannelValue v, BlockIoDirection dir = BlockIoDirection::Output) {
  return to_json(BlockStateEvent{VirtualIOPointer{BlockId("b1"), 2}, dir, std::move(v)});
}

TEST(BlockEvents, StatePayloadCarriesEveryValueAsText) {
  EXPECT_EQ(state(BlockChannelValue::floating(21.5)),
            R"({"pointer":{"blockId":"b1","channelId":2},"direction":"output","value":"21.5"})");
  EXPECT_EQ(to_json(BlockStateEvent{VirtualIOPointer{BlockId("x"), 3}, BlockIoDirection::Input,
                                    BlockChannelValue::text("a\"b\nc")}),
            R"({"pointer":{"blockId":"x","channelId":3},"direction":"input","value":"a\"b\nc"})");
  struct Case {
    BlockChannelValue value;
    const char* text;
  };
  // The text doesn't keep the type: floating 2.0 gives "2", and true gives "1". Floats never use
  // an exponent here, so 1e-7 is written out as 0.0000001, and negative zero keeps its sign.
  const Case cases[] = {
      {BlockChannelValue::integer(-5), "-5"},
      {BlockChannelValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {BlockChannelValue::floating(-5.0), "-5"},
      {BlockChannelValue::floating(2.0), "2"},
      {BlockChannelValue::floating(0.1), "0.1"},
      {BlockChannelValue::floating(1e-7), "0.0000001"},
      {BlockChannelValue::floating(1e21), "1000000000000000000000"},
      {BlockChannelValue::floating(-0.0), "-0"},
      {BlockChannelValue::floating(std::nan("")), "NaN"},
      {BlockChannelValue::floating(std::numeric_limits<double>::infinity()), "inf"},
      {BlockChannelValue::floating(-std::numeric_limits<double>::infinity()), "-inf"},
      {BlockChannelValue::boolean(true), "1"},
      {BlockChannelValue::boolean(false), "0"},
      {BlockChannelValue::text(""), ""},
  };
  for (const auto& c : cases) {
    // The text goes between the quotes unescaped, so a row needing JSON escapes would not match;
    // the quote and newline case stands apart above.
    EXPECT_EQ(
        state(c.value),
        std::string(R"({"pointer":{"blockId":"b1","channelId":2},"direction":"output","value":")") + c.text + "\"}")
        << c.text;
  }
}

TEST(BlockEvents, RegisterPayloadWritesTheValueAsDecimalText) {
  EXPECT_EQ(to_json(BlockRegisterEvent{"b1", 42}), R"({"block_id":"b1","value":"42"})");
  // One backslash in the id becomes two in the JSON.
  EXPECT_EQ(to_json(BlockRegisterEvent{"b\\", std::numeric_limits<std::int64_t>::min()}),
            R"({"block_id":"b\\","value":"-9223372036854775808"})");
}

}  // namespace
