/*
 * Turns the changes of a block run into window events. state_emitter and register_emitter wrap the
 * application handle in a function that converts one payload to JSON and emits it under a given
 * event name. for_app joins the two into one listener, and on_block_events feeds them change by
 * change, logging a failed send and going on with the next.
 */
#include "desktop/logic/block_events_emitter.hpp"

#include <string>

#include "commons/logger/log.hpp"

namespace hlvn::logic::block_events_emitter {
namespace {

constexpr std::string_view kTarget = "hlvn::logic::block_events_emitter";

// Both outcomes return success: without a handle the payload is not even converted, and the caller
// sees no error to log.
template <class Payload>
Emitter<Payload> app_emitter(std::shared_ptr<app_handle::AppHandle> app) {
  return [app = std::move(app)](std::string_view name, const Payload& payload) -> commons::Status {
    if (app) app->emit(std::string(name), commons::logic::events::to_json(payload));
    return {};
  };
}

}  // namespace

Emitter<BlockStateEvent> state_emitter(std::shared_ptr<app_handle::AppHandle> app) {
  return app_emitter<BlockStateEvent>(std::move(app));
}

Emitter<BlockRegisterEvent> register_emitter(std::shared_ptr<app_handle::AppHandle> app) {
  return app_emitter<BlockRegisterEvent>(std::move(app));
}

// Each emitter holds its own shared pointer, so the handle stays alive as long as the listener
// does.
std::shared_ptr<BlockEventsEmitter> BlockEventsEmitter::for_app(const std::shared_ptr<app_handle::AppHandle>& app) {
  return std::make_shared<BlockEventsEmitter>(state_emitter(app), register_emitter(app));
}

// Both emitters must hold a callable, since calling an empty std::function throws. Empty lists
// send nothing.
void BlockEventsEmitter::on_block_events(std::vector<BlockStateEvent> states,
                                         std::vector<BlockRegisterEvent> registers) {
  for (const auto& change : states) {
    if (auto sent = state_(kStateEvent.name, change); !sent)
      commons::logger::error(kTarget, "Unable to emit logic_state change: {}", sent.error());
  }
  for (const auto& change : registers) {
    if (auto sent = register_(kRegisterEvent.name, change); !sent)
      commons::logger::error(kTarget, "Unable to emit logic_register change: {}", sent.error());
  }
}

}  // namespace hlvn::logic::block_events_emitter
