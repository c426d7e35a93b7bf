#pragma once
// The block event emitter: the execution service's listener, which shows the changes of every
// block run to the window. Each state change becomes a "logic_state" event and each register
// change a "logic_register" event, all state events of a call before its register events, each
// list in its order. Events are posted to the window and never waited for, so a busy window
// never holds up a run. An event that cannot be sent is logged and the rest still go out.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "commons/logic/events.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/event.hpp"

namespace hlvn::logic::block_events_emitter {

using commons::logic::events::BlockRegisterEvent;
using commons::logic::events::BlockStateEvent;

inline constexpr dispatch::Event kStateEvent = dispatch::event<BlockStateEvent>("logic_state");
inline constexpr dispatch::Event kRegisterEvent = dispatch::event<BlockRegisterEvent>("logic_register");

// Sends one event: (event name, payload); nothing, or the reason it could not be sent.
template <class Payload>
using Emitter = std::function<commons::Status(std::string_view, const Payload&)>;

// An emitter over its own copy of the application handle: the payload as JSON, posted to every
// window. Without a handle (no window) it sends nothing.
Emitter<BlockStateEvent> state_emitter(std::shared_ptr<app_handle::AppHandle> app);
Emitter<BlockRegisterEvent> register_emitter(std::shared_ptr<app_handle::AppHandle> app);

class BlockEventsEmitter final : public commons::logic::service::execution::BlockEventListener {
 public:
  BlockEventsEmitter(Emitter<BlockStateEvent> state, Emitter<BlockRegisterEvent> reg)
      : state_(std::move(state)), register_(std::move(reg)) {}
  // The listener of the running application: both emitters over copies of its handle.
  static std::shared_ptr<BlockEventsEmitter> for_app(const std::shared_ptr<app_handle::AppHandle>& app);

  void on_block_events(std::vector<BlockStateEvent> states, std::vector<BlockRegisterEvent> registers) override;

 private:
  Emitter<BlockStateEvent> state_;
  Emitter<BlockRegisterEvent> register_;
};

}  // namespace hlvn::logic::block_events_emitter
