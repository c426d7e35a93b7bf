#pragma once
// The payloads of the block events that the execution raises to the window: "logic_state" for a
// value on a block channel and "logic_register" for a value a block's program sets for its
// module register. Both are only written, as compact JSON, with every value carried as text.

#include <cstdint>
#include <string>
#include <variant>

#include "commons/logic/block.hpp"

namespace commons::logic::events {

enum class BlockIoDirection : std::uint8_t { Input, Output };

// The value on a channel: a text or a script number (integer, float or truth value).
class BlockChannelValue {
 public:
  static BlockChannelValue text(std::string v) { return BlockChannelValue(std::move(v)); }
  static BlockChannelValue integer(std::int64_t v) { return BlockChannelValue(v); }
  static BlockChannelValue floating(double v) { return BlockChannelValue(v); }
  static BlockChannelValue boolean(bool v) { return BlockChannelValue(v); }

  // The text the interface receives: a text unchanged; an integer in decimal; a float in its
  // shortest plain digits (never an exponent, no fraction when whole, NaN, inf, -inf); a truth
  // value as 1 or 0.
  std::string to_text() const;

  const std::variant<std::string, std::int64_t, double, bool>& get() const noexcept { return v_; }

 private:
  template <class T>
  explicit BlockChannelValue(T v) : v_(std::move(v)) {}
  std::variant<std::string, std::int64_t, double, bool> v_;
};

struct BlockStateEvent {
  block::VirtualIOPointer pointer;
  BlockIoDirection direction{};
  BlockChannelValue value = BlockChannelValue::text("");
};

struct BlockRegisterEvent {
  std::string block_id;
  std::int64_t value = 0;
};

void write_json(const BlockStateEvent& e, std::string& out);
void write_json(const BlockRegisterEvent& e, std::string& out);
std::string to_json(const BlockStateEvent& e);
std::string to_json(const BlockRegisterEvent& e);

// The forms the writers above write.
json::Shape json_shape(json::Tag<BlockStateEvent>);
json::Shape json_shape(json::Tag<BlockRegisterEvent>);

}  // namespace commons::logic::events
