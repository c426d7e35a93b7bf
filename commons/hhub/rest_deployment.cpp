/*
 * Fetches the hub's configuration and performs the steps of a deployment. The start step reads the
 * transaction id out of the reply header, and the later steps send it back through one shared
 * helper that adds the header and expects 204. Nothing is remembered here between steps: the
 * caller carries the id and must call start first and end last.
 */
#include "commons/hhub/rest_deployment.hpp"

#include "commons/hhub/url.hpp"
#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "commons::hhub::rest";

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> config_url(const std::string& base) { return endpoint(base, {"v1", "config"}); }

Result<std::string> deploy_url(const std::string& base, std::string_view step) {
  return endpoint(base, {"v1", "config", "deploy", std::string(step)});
}

// Widened to a 64-bit number so that the id is written as digits: 65 gives "65", not the character
// with that code.
std::string tx_text(std::uint8_t tx_id) {
  std::string out;
  json::append_u64(out, tx_id);
  return out;
}

// One request of an open transaction: the token data, the transaction header, then the body.
asio::awaitable<Result<void, Error>> send_in_transaction(std::shared_ptr<const tls::HttpsClient> client,
                                                         tls::Method method, Result<std::string> url,
                                                         const tls::TokenData& token, std::uint8_t tx_id,
                                                         tls::HubBody body) {
  // A URL that could not be built ends the step here, before any request exists.
  if (!url) co_return err(Error::from_failure(url.error()));
  auto request = tls::HubRequest::create(std::move(client), method, std::move(url).value()).with_token(token);
  if (!request) co_return err(Error::from_failure(request.error()));
  request->header(std::string(HHUB_TX_ID_HEADER), tx_text(tx_id));
  // Set directly, so that raw text, JSON and an empty body all take the same path.
  request->body = std::move(body);
  co_return done(expect_status(co_await tls::send_with_token(std::move(request).value()), 204));
}

// Bodies built outside the coroutines (GCC 12, as above).
tls::HubBody raw_body(std::string text) { return tls::HubBody{tls::HubBody::Kind::Raw, std::move(text)}; }

// Serializes at once, so the request owns finished text and needs no reference to the program.
tls::HubBody json_body(const body::LogicProgram& program) {
  return tls::HubBody{tls::HubBody::Kind::Json, json::to_json(program)};
}

tls::HubBody no_body() { return tls::HubBody{}; }

// The pulled configuration as the debug log shows it: configuration values may be secrets, and
// which are is known only with the descriptors, so every value is masked.
std::string shown_config(logic::block::LogicConfig config) {
  // `config` is a copy, so masking leaves the caller's configuration intact. Keys stay readable;
  // only values are replaced.
  for (auto& block : config.blocks) {
    for (auto& [key, value] : block.config) value = "***";
  }
  return json::debug_text(config);
}

}  // namespace

asio::awaitable<Result<logic::block::LogicConfig, Error>> get_config(std::string base_url, tls::TokenData token,
                                                                     std::shared_ptr<const tls::HttpsClient> client) {
  auto reply = co_await call(std::move(client), tls::Method::get, config_url(base_url), token,
                             static_cast<const NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto config = logic::block::LogicConfig::from_text(reply->body);
  if (!config) co_return err(Error::other(std::string(kDecodeError)));
  // The level is checked first to spare the copy and masking when debug is off. This must come
  // before the move below, which empties the configuration.
  if (logger::enabled(logger::Level::Debug, kTarget)) logger::debug(kTarget, "{}", shown_config(*config));
  co_return std::move(config).value();
}

// Checks in stages: header present, characters printable, then the number. "+12" gives 12 and
// "007" gives 7, while "", "+", "-1" and "256" each fail.
Result<std::uint8_t> read_tx_id(const tls::HttpResponse& reply) {
  auto header = reply.header(HHUB_TX_ID_HEADER);
  if (!header) return err("no HHUB_TX_ID_HEADER");
  for (const char c : *header) {
    // Plain char may be signed; as unsigned, a byte such as 0xE9 compares as 233 and is refused.
    // The whole header is checked before parsing, so "12" followed by that byte fails as text, not
    // as a digit.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return err("failed to convert header to a str");
  }
  std::string_view text = *header;
  if (text.empty()) return err("cannot parse integer from empty string");
  // Removes one sign only: a lone "+" leaves nothing and fails below, and in "++1" the second sign
  // fails as a digit.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return err("invalid digit found in string");
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return err("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after every digit, so the value cannot pass 2559 (255 * 10 + 9) and a long number
    // cannot wrap around. For "256" it runs 2, 25, 256 and stops.
    if (value > 255) return err("number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(value);
}

asio::awaitable<Result<std::uint8_t, Error>> deploy_start(std::string base_url, tls::TokenData token,
                                                          std::shared_ptr<const tls::HttpsClient> client) {
  auto reply = co_await call(std::move(client), tls::Method::post, deploy_url(base_url, "start"), token,
                             static_cast<const NoBody*>(nullptr), 204);
  if (!reply) co_return err(std::move(reply).error());
  // Read only after the 204 check. A reply without a usable id fails the start, even though the
  // hub answered with success.
  auto tx_id = read_tx_id(*reply);
  if (!tx_id) co_return err(Error::other(std::move(tx_id).error()));
  co_return *tx_id;
}

asio::awaitable<Result<void, Error>> deploy_blocks(std::string base_url, tls::TokenData token,
                                                   std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id,
                                                   std::string config_json, std::string shown) {
  auto url = deploy_url(base_url, "blocks");
  // The URL is tested only for the log line; a failed one goes on to send_in_transaction, which
  // returns its error.
  if (url) logger::debug(kTarget, "MCU update URL: {}, transaction ID: {}", *url, tx_id);
  // Logs the masked text, never `config_json`, which may hold secrets.
  logger::debug(kTarget, "CONFIG {}", shown);
  co_return co_await send_in_transaction(std::move(client), tls::Method::post, std::move(url), token, tx_id,
                                         raw_body(std::move(config_json)));
}

asio::awaitable<Result<void, Error>> deploy_program(std::string base_url, tls::TokenData token,
                                                    std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id,
                                                    body::LogicProgram program) {
  // The body is built from the program before the first wait on the network.
  co_return co_await send_in_transaction(std::move(client), tls::Method::put, deploy_url(base_url, "program"), token,
                                         tx_id, json_body(program));
}

asio::awaitable<Result<void, Error>> deploy_end(std::string base_url, tls::TokenData token,
                                                std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id) {
  // Has nothing to send but the id in the header, which tells the hub which transaction to commit.
  co_return co_await send_in_transaction(std::move(client), tls::Method::post, deploy_url(base_url, "end"), token,
                                         tx_id, no_body());
}

}  // namespace commons::hhub::rest
