/*
 * Turns a script's call into a background request and its outcome into a later callback. http_call
 * checks the URL and method inside the run, builds a request that owns its data and passes it to
 * ScriptHttp::start, which takes a place under the mutex and spawns a coroutine. That coroutine
 * sends the request, decodes the body, schedules the response function and records the callback id
 * in the block's state. The counters behind the bounds are shared by the runs and the tasks, so
 * each place taken in start is matched by one release when the task ends.
 */
#include "commons/hlvm/ext/http.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/url/parse.hpp>

#include "commons/hlvm/ext.hpp"
#include "commons/hlvm/ext/charset.hpp"
#include "commons/logger/log.hpp"
#include "commons/tls/https_client.hpp"

namespace commons::hlvm::ext::http {

namespace {

namespace asio = boost::asio;
using halang::value::Value;
using logic::callback::LogicCallback;
using logic::state::StateKey;

constexpr std::string_view kTarget = "commons::hlvm::ext::http";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

Status fail(std::string_view message) { return refuse(kTarget, message); }

// A header value the script sees: kept when it holds only TAB and visible ASCII, else empty.
std::string_view visible(std::string_view value) {
  // Bytes above 0x7E fail whether char is signed or not: 0xC3 is either -61, below 0x20, or 195,
  // above 0x7E.
  const bool ok = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  return ok ? value : std::string_view();
}

// The body as a script text: a script text holds no NUL, so each becomes U+FFFD.
std::string without_nul(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  // A NUL grows from one byte to three, so the 8 spare bytes cover four of them; with more, the
  // string simply reallocates.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0')
      out += kReplacement;
    else
      out += c;
  }
  return out;
}

// The three arguments of "http::on_response".
std::vector<Value> response_arguments(unsigned status, std::string body, const http_client::Headers& headers) {
  // The order is what the script function receives: status, body, headers. A body that cannot be
  // made a script string is passed as an empty one, and a header with an unsuitable value keeps
  // its name with an empty value.
  std::vector<Value> args;
  args.push_back(Value::from_u16(static_cast<std::uint16_t>(status)));
  auto text = Value::from_string(without_nul(std::move(body)));
  args.push_back(text ? std::move(text).value() : Value::from_string("").value());
  Value map = Value::new_map();
  for (const auto& [name, value] : headers) map.map_insert_string(name, visible(value));
  args.push_back(std::move(map));
  return args;
}

}  // namespace

// The constructor is private so that an object is always owned by a shared_ptr; start calls
// shared_from_this, which throws without such an owner.
std::shared_ptr<ScriptHttp> ScriptHttp::create(asio::any_io_executor executor, http_client::Settings settings,
                                               Bounds bounds, std::shared_ptr<const clock::Clock> clock) {
  return std::shared_ptr<ScriptHttp>(
      new ScriptHttp(std::move(executor), std::move(settings), bounds, std::move(clock)));
}

ScriptHttp::ScriptHttp(asio::any_io_executor executor, http_client::Settings settings, Bounds bounds,
                       std::shared_ptr<const clock::Clock> clock)
    : executor_(std::move(executor)), client_(std::move(settings)), bounds_(bounds), clock_(std::move(clock)) {}

std::size_t ScriptHttp::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

// Must be called exactly once for each place start has taken. The block's entry is erased when its
// count reaches 0, so the map does not grow with blocks that have nothing in flight.
void ScriptHttp::release(const logic::block::BlockId& block) {
  std::lock_guard lock(mutex_);
  --in_flight_;
  if (auto it = per_block_.find(block); it != per_block_.end() && --it->second == 0) per_block_.erase(it);
}

commons::Status ScriptHttp::start(http_client::Request request, const logic::block::BlockId& block,
                                  std::shared_ptr<logic::callback::CallbackScheduler> scheduler,
                                  std::shared_ptr<logic::state::LogicBlockState> state) {
  {
    // Testing the bounds and counting happen under one lock, or two calls could both take the last
    // place. The lookup creates an entry with count 0 for a new block, which is removed again on
    // refusal: with 256 requests in flight by default, a block's first call is refused and leaves
    // no entry behind.
    std::lock_guard lock(mutex_);
    std::size_t& mine = per_block_[block];
    if (mine >= bounds_.per_block || in_flight_ >= bounds_.in_process) {
      if (mine == 0) per_block_.erase(block);
      return err(fmt::format("too many requests in flight (at most {} of one block, {} in all)", bounds_.per_block,
                             bounds_.in_process));
    }
    ++mine;
    ++in_flight_;
  }
  // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
  // while captures would live in the lambda object, which is gone once start returns.
  auto task = [](std::shared_ptr<ScriptHttp> self, http_client::Request request, logic::block::BlockId block,
                 std::shared_ptr<logic::callback::CallbackScheduler> scheduler,
                 std::shared_ptr<logic::state::LogicBlockState> state) -> asio::awaitable<void> {
    // The place is given back however the task ends.
    struct Place {
      // References are enough, since both refer to parameters of the coroutine, which outlive its
      // local variables.
      ScriptHttp& http;
      const logic::block::BlockId& block;
      ~Place() { http.release(block); }
    } place{*self, block};
    try {
      auto sent = co_await self->client_.send(std::move(request));
      // A failed send leaves status 0, an empty body and no headers, and the callback is still
      // scheduled, so the script hears of the failure.
      unsigned status = 0;
      std::string body;
      http_client::Headers headers;
      if (!sent) {
        logger::error(kTarget, "http_call: send error {}", sent.error());
      } else {
        status = sent->status;
        if (sent->body) {
          std::optional<std::string_view> content_type;
          for (const auto& [name, value] : sent->headers) {
            // A plain comparison works because the client hands names back in lower case. With
            // several such headers the first one counts.
            if (name == "content-type") {
              content_type = value;
              break;
            }
          }
          // content_type is a view into the reply's headers, so decoding has to come before they
          // are moved away below.
          body = charset::decode(*sent->body, content_type);
        }
        headers = std::move(sent->headers);
      }
      LogicCallback callback;
      callback.block_id = block;
      callback.args = response_arguments(status, std::move(body), headers);
      callback.fn_hash = halang::vm::fn_hash(kResponseFunction);
      callback.id = logic::callback::next_callback_id();
      callback.due_at = self->clock_->now();
      // The id stored in the state is the one the scheduler returns, not the one set on the
      // callback above.
      const std::uint64_t id = scheduler->schedule(std::move(callback));
      state->insert_entry(StateKey::callback(), descriptors::varval::Number::Int(static_cast<std::int64_t>(id)));
    } catch (const std::exception& e) {
      log_failure(kTarget, "http_call", e.what());
    }
  };
  // shared_from_this keeps this object, with its client and counters, alive until the task ends.
  // Nothing waits for a detached task, which is why its exceptions are caught and logged inside.
  asio::co_spawn(executor_, task(shared_from_this(), std::move(request), block, std::move(scheduler), std::move(state)),
                 asio::detached);
  return {};
}

Status http_call(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) noexcept {
  return guarded(kTarget, "http_call", [&]() -> Status {
    if (args == nullptr) return halang::core::status::kBadArgument;
    auto* context = static_cast<CallbackContext*>(usr);
    if (context == nullptr || !context->scheduler || !context->http) return fail("usr argument is required");
    auto url_text = halang::value::arg(argc, args, 1).as_string();
    if (!url_text) return fail("http_call: incorrect argument type");
    const std::string& text = *url_text;
    // The cast matters where char is signed: byte 0xC3 would be -61 there and pass for a control
    // character.
    const bool controls =
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    auto parsed = controls ? boost::system::result<boost::urls::url_view>(boost::urls::error::bad_pct_hexdig)
                           : boost::urls::parse_uri(text);
    if (!parsed) return fail("http_call: invalid url: " + text);
    // User info may hold a password: such a URL is refused, and not quoted.
    if (parsed->has_userinfo()) return fail("http_call: invalid url: a URL with user info is refused");
    const halang::value::ValueRef client = halang::value::arg(argc, args, 0);
    const std::string method = client.http_method().value_or("");
    if (!tls::is_token(method)) return fail("http_call: invalid method: " + method);
    http_client::Request request;
    request.method = method;
    // parsed is only a view into url_text. The assignment copies it, which the request needs
    // because it outlives this call.
    request.url = *parsed;
    request.body = client.http_body().value_or("");
    if (auto headers = client.http_headers()) request.headers.assign(headers->begin(), headers->end());
    // Pairs sort by name, then value, so the same headers go out in the same order however the
    // script value lists them.
    std::sort(request.headers.begin(), request.headers.end());
    if (auto started = context->http->start(std::move(request), context->block_id, context->scheduler, context->state);
        !started) {
      return fail("http_call: " + started.error());
    }
    return halang::core::status::kOk;
  });
}

}  // namespace commons::hlvm::ext::http
