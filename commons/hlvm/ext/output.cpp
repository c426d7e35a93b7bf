// output::set, output::get and output::toggle: a block's output channels. Every change is stored
// in the block's state first and then recorded as an event of the run.

#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::output {

namespace {

// Lets a script write, read and invert the outputs that its block's descriptor lists. Each call
// resolves the id with find_output, which yields both the declared kind and the channel number.
// Setting converts the argument by that kind, toggling inverts the value found by current, and
// both finish in store_and_record, which stores the value and appends the event. Reading and
// toggling go through current, so they see what the same run wrote earlier.
constexpr std::string_view kTarget = "commons::hlvm::ext::output";

using descriptors::block::LogicBlockDescriptorVariableType;
using descriptors::varval::Number;
using halang::core::status::kOk;
using halang::value::ValueRef;
using logic::events::BlockChannelValue;
using logic::events::BlockIoDirection;
using logic::state::StateKey;
using logic::state::StateKeyView;
using logic::state::StateKind;

Status fail(std::string_view message) { return refuse(kTarget, message); }

// The first output with the id and its 1-based channel id; none when the descriptor has none.
const LogicBlockDescriptorIO* find_output(const OutputContext& ctx, std::string_view id, std::uint32_t& channel) {
  // The channel is written only on a match, and the output at index 0 gets channel 1. If two
  // outputs share an id, the later one can't be reached by it.
  for (std::size_t i = 0; i < ctx.outputs.size(); ++i)
    if (ctx.outputs[i].variable.id == id) {
      channel = static_cast<std::uint32_t>(i + 1);
      return &ctx.outputs[i];
    }
  return nullptr;
}

// The text of an output id argument as valid UTF-8 (each invalid sequence replaced by U+FFFD):
// the machine's own bytes when they are valid, else a repaired copy kept in `repaired`; none
// when the argument is no text.
std::optional<std::string_view> id_text(ValueRef given, std::string& repaired) {
  // A valid text is returned as a view of the machine's own string, which saves a copy but ties
  // the view to that value's life.
  if (const auto* raw = given.raw(); raw != nullptr && raw->is_string() && base::utf8::valid(raw->as_string()))
    return raw->as_string();
  auto text = given.as_string();
  if (!text) return std::nullopt;
  // The returned view points into the caller's string, so that string must outlive the view and
  // stay unchanged while it is used.
  repaired = std::move(text).value();
  return std::string_view(repaired);
}

// The output's value as the run sees it: its own last write, else the state's.
std::optional<VarVal> current(const OutputContext& ctx, std::string_view id) {
  // The run's kept writes are asked first. Without this, a script that sets an output and then
  // reads it would get the value from before its own write, because kept writes are not yet in
  // ctx.state.
  if (ctx.writes != nullptr)
    if (const VarVal* written = ctx.writes->find(StateKind::Output, id)) return *written;
  return ctx.state.get(StateKeyView{StateKind::Output, id});
}

// `id` is the descriptor's own id of the output.
void store_and_record(OutputContext& ctx, std::string_view id, std::uint32_t channel, VarVal value) {
  // The event's value must be made before the moves below, which leave `value` unspecified.
  BlockChannelValue event_value = to_channel_value(value);
  // With a write list the block's state is not touched here; without one the value goes straight
  // into it.
  if (ctx.writes != nullptr)
    ctx.writes->put(StateKind::Output, id, std::move(value));
  else
    ctx.state.insert_value(StateKeyView{StateKind::Output, id}, std::move(value));
  // An event is added even if the value equals the stored one: setting true twice gives two
  // events, in call order.
  ctx.events.push_back(BlockStateEvent{{ctx.block_id, channel}, BlockIoDirection::Output, std::move(event_value)});
}

}  // namespace

Status set_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "set_output", [&]() -> Status {
    if (argc < 2 || args == nullptr) return fail("set_output: two arguments required");
    if (usr == nullptr) return fail("set_output: usr argument is required");
    auto& ctx = *static_cast<OutputContext*>(usr);
    std::string repaired;
    const auto id = id_text(halang::value::arg(argc, args, 0), repaired);
    if (!id) return fail("invalid tag read");
    std::uint32_t channel = 0;
    const auto* out = find_output(ctx, *id, channel);
    // An id that the descriptor doesn't list is no error: the call succeeds with nothing stored or
    // recorded.
    if (out == nullptr) return kOk;
    const ValueRef given = halang::value::arg(argc, args, 1);
    VarVal value;
    // The declared kind, not the argument's, picks the conversion. A Boolean output refuses Int 1,
    // since only a Bool number will do, while the default branch serves the remaining kinds and
    // accepts a number of each kind.
    switch (out->variable.kind) {
      case LogicBlockDescriptorVariableType::Boolean: {
        auto n = given.as_number();
        if (!n || !n->is_bool()) return fail("incorrect output type");
        value = Number::Bool(n->b);
        break;
      }
      case LogicBlockDescriptorVariableType::String: {
        auto text = given.as_string();
        if (!text) return fail("incorrect output type");
        value = std::move(text).value();
        break;
      }
      default: {
        auto n = given.as_number();
        if (!n) return fail("incorrect output type");
        value = from_script_number(n.value());
        break;
      }
    }
    store_and_record(ctx, out->variable.id, channel, std::move(value));
    return kOk;
  });
}

Status get_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret, void* usr) noexcept {
  return guarded(kTarget, "get_output", [&]() -> Status {
    if (argc < 1 || args == nullptr) return fail("get_output: one argument required");
    if (usr == nullptr) return fail("get_output: usr argument is required");
    if (ret == nullptr) return fail("get_output: ret_val argument is required");
    const auto& ctx = *static_cast<OutputContext*>(usr);
    auto id = halang::value::arg(argc, args, 0).as_string();
    if (!id) return fail("invalid tag read");
    std::uint32_t channel = 0;
    const auto* out = find_output(ctx, id.value(), channel);
    // An unlisted id succeeds and leaves ret as it was, whereas a listed output that has no value
    // yet is refused below.
    if (out == nullptr) return kOk;
    auto stored = current(ctx, out->variable.id);
    if (!stored) return fail("There was no state for a key: " + id.value());
    const bool is_text = std::holds_alternative<std::string>(*stored);
    // The stored value must agree with the declared kind before it is handed out: text for a
    // String output, a number for the others. A mismatch is refused, not converted.
    if (out->variable.kind == LogicBlockDescriptorVariableType::String) {
      if (!is_text) return fail("There was no string state for a key: " + id.value());
    } else if (is_text) {
      return fail("There was no numeric state for a key: " + id.value());
    }
    return answer(kTarget, "get_output", ret, *stored);
  });
}

Status toggle_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "toggle_output", [&]() -> Status {
    if (argc < 1 || args == nullptr) return fail("toggle_output: one argument required");
    if (usr == nullptr) return fail("toggle_output: usr argument is required");
    auto& ctx = *static_cast<OutputContext*>(usr);
    auto id = halang::value::arg(argc, args, 0).as_string();
    if (!id) return fail("invalid tag read");
    std::uint32_t channel = 0;
    const auto* out = find_output(ctx, id.value(), channel);
    // The value is looked up before a missing descriptor is dealt with, so the order of the tests
    // decides the result for an unlisted id: refused if nothing or a text is stored under it, but
    // kOk without a change if a number is.
    auto stored = current(ctx, out != nullptr ? std::string_view(out->variable.id) : std::string_view(id.value()));
    if (!stored) return fail("There was no state for a key: " + id.value());
    // This points into `stored`, which therefore has to stay alive and unmodified until the new
    // value is made.
    const auto* number = std::get_if<Number>(&*stored);
    if (number == nullptr) return fail("toggle_output: output must be a number type");
    if (out == nullptr) return kOk;
    if (out->variable.kind != LogicBlockDescriptorVariableType::Boolean)
      return fail("toggle_output: output must be boolean");
    // Needed before the std::get<bool> below, which throws if the number holds another kind. A
    // stored Bool true is then written and recorded as false.
    if (!number->is_bool()) return fail("incorrect output type");
    store_and_record(ctx, out->variable.id, channel, VarVal{Number::Bool(!std::get<bool>(number->v))});
    return kOk;
  });
}

}  // namespace commons::hlvm::ext::output
