#pragma once
// http::call: a block script's request to a web service. The call checks its arguments and
// returns at once; the request runs as a task of its own on the runtime, outside every lock of
// the execution service, and its reply (status, body as text, headers) reaches the script's
// "http::on_response" as an immediate callback of the block. Requests outlive the run that
// made them; at most `Bounds::per_block` of one block and `Bounds::in_process` in all are in
// flight, and a call past either bound fails the run.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "commons/clock.hpp"
#include "commons/hlvm/ext/http_client.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/state.hpp"
#include "commons/result.hpp"

namespace commons::hlvm::ext::http {

inline constexpr std::string_view kResponseFunction = "http::on_response";

struct Bounds {
  std::size_t per_block = 16;
  std::size_t in_process = 256;
};

// The requests of block scripts: the client, the executor their tasks run on, and the count of
// requests in flight. Shared by every run.
class ScriptHttp : public std::enable_shared_from_this<ScriptHttp> {
 public:
  // Replies fall due at the clock's now.
  static std::shared_ptr<ScriptHttp> create(boost::asio::any_io_executor executor, http_client::Settings settings = {},
                                            Bounds bounds = {},
                                            std::shared_ptr<const clock::Clock> clock = clock::system());

  // Starts the request of the block in the background; fails, starting nothing, when a bound is
  // reached. The reply is scheduled through the scheduler and its callback id stored in the
  // state.
  commons::Status start(http_client::Request request, const logic::block::BlockId& block,
                        std::shared_ptr<logic::callback::CallbackScheduler> scheduler,
                        std::shared_ptr<logic::state::LogicBlockState> state);

  std::size_t in_flight() const;
  const http_client::Client& client() const noexcept { return client_; }

 private:
  ScriptHttp(boost::asio::any_io_executor executor, http_client::Settings settings, Bounds bounds,
             std::shared_ptr<const clock::Clock> clock);
  void release(const logic::block::BlockId& block);

  boost::asio::any_io_executor executor_;
  http_client::Client client_;
  Bounds bounds_;
  std::shared_ptr<const clock::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<logic::block::BlockId, std::size_t> per_block_;
  std::size_t in_flight_ = 0;
};

}  // namespace commons::hlvm::ext::http
