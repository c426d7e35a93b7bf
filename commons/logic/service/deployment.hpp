#pragma once
// The deployment service: turns the stored logic configuration of the connected hub into what a
// deployment sends (the whole configuration with every block stamped with its program id, one
// program per block descriptor in use), checks every block against its descriptor, and runs the
// four steps of a deployment transaction against the hub. It holds the same room, link, block and
// descriptor repositories as the logic state service and has no state of its own.
//
//   auto tx = co_await deployment.start(hub);                  // the hub's transaction id
//   co_await deployment.deploy_config(hub, hhub_id, *tx);      // validated, checked, sent
//   co_await deployment.deploy_programs(hub, *tx);
//   co_await deployment.end(hub, *tx);                         // the hub makes it active
//
// Nothing is sent by a step whose checks fail: every descriptor in use must be loaded, and no two
// descriptors in use may share one program id (the hub could not tell their blocks apart).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/descriptors/block.hpp"
#include "commons/hhub/body.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/result.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace commons::logic::service::deployment {

using hhub::body::LogicProgram;
using hhub::problem::Error;
using state::SharedBlocks;
using state::SharedDescriptors;
using state::SharedLinks;
using state::SharedRooms;

// The connected hub as a deployment step reaches it: the shared client, the REST base URL and
// the session's token data, read once at the step's start.
struct HubAccess {
  std::shared_ptr<const tls::HttpsClient> client;
  std::string base_url;
  tls::TokenData token;
};

class LogicDeploymentService {
 public:
  LogicDeploymentService(SharedRooms rooms, SharedLinks links, SharedBlocks blocks, SharedDescriptors descriptors);

  // {"groups", "blocks", "links"}: the hub's rooms oldest first (a hub without rooms gets the
  // default room, stored), copies of every block with "d_id" set to its program id, every link.
  Result<json::Value> get_full_config(std::string_view hhub_id) const;
  // The same configuration as its record.
  Result<block::LogicConfig> full_config(std::string_view hhub_id) const;
  // Checks every block whose descriptor is loaded: bound I/O, required values, validation rules.
  // Fails with every message found, joined by "; ".
  Status validate() const;
  // Whether the config variable is shown for this block (its visibleWhen holds).
  static bool is_config_visible(const block::LogicBlock& block,
                                const descriptors::block::LogicBlockDescriptor& descriptor,
                                const descriptors::block::LogicBlockDescriptorVariable& variable);
  // One program per distinct descriptor in use. Fails with "missing block descriptor: " and the
  // descriptor id's debug form when one is not loaded, or when two share a program id.
  Result<std::vector<LogicProgram>> get_programs() const;

  // The deployment steps; each fails with the hub's problem or a text of kind "other".
  boost::asio::awaitable<Result<std::uint8_t, Error>> start(HubAccess hub) const;
  boost::asio::awaitable<Result<void, Error>> deploy_config(HubAccess hub, std::string hhub_id,
                                                            std::uint8_t tx_id) const;
  boost::asio::awaitable<Result<void, Error>> deploy_programs(HubAccess hub, std::uint8_t tx_id) const;
  boost::asio::awaitable<Result<void, Error>> end(HubAccess hub, std::uint8_t tx_id) const;

 private:
  // The configuration as the log may show it: values of STRING config variables masked.
  std::string shown_config(block::LogicConfig config) const;

  SharedRooms rooms_;
  SharedLinks links_;
  SharedBlocks blocks_;
  SharedDescriptors descriptors_;
};

// Reads a config value as a number: "false" 0, "true" 1, else a decimal floating-point text
// (optional sign; inf, infinity, nan in any case, or digits with an optional point and
// exponent), nothing around it. None for anything else.
std::optional<double> read_config_number(std::string_view text);

}  // namespace commons::logic::service::deployment
