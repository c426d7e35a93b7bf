#include "commons/hhub/rest.hpp"

#include "commons/base64.hpp"
#include "commons/hhub/url.hpp"
#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

Result<void, Error> done(Result<tls::HttpResponse, Error> reply) {
  if (!reply) return err(std::move(reply).error());
  return {};
}

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> user_url(const std::string& base, const std::string& name) {
  return endpoint(base, {"v1", "iam", "users", name});
}
Result<std::string> groups_url(const std::string& base) { return endpoint(base, {"v1", "iam", "groups"}); }
Result<std::string> module_url(const std::string& base, const std::string& id) {
  return endpoint(base, {"v1", "modules", id});
}
Result<std::string> module_part_url(const std::string& base, const std::string& id, std::string_view part) {
  return endpoint(base, {"v1", "modules", id, part});
}
Result<std::string> locate_url(const std::string& base, const std::string& id) {
  return endpoint(base, {"v1", "locate", id});
}
Result<std::string> firmware_url(const std::string& base, std::string_view step) {
  return endpoint(base, {"fw", step});
}
Result<std::string> reboot_url(const std::string& base) { return endpoint(base, {"reboot"}); }
Result<std::string> modes_url(const std::string& base) { return endpoint(base, {"v1", "modes"}); }
Result<std::string> schedules_url(const std::string& base) { return endpoint(base, {"v1", "schedules"}); }
Result<std::string> timezones_url(const std::string& base) { return endpoint(base, {"v1", "timezones"}); }

// GET of a list: a 200 reply's body read as a JSON array of records.
template <class T>
asio::awaitable<Result<std::vector<T>, Error>> get_list(std::shared_ptr<const tls::HttpsClient> client,
                                                        Result<std::string> url, tls::TokenData token) {
  auto reply = co_await call(std::move(client), tls::Method::get, std::move(url), token,
                             static_cast<const NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto items = json::from_text<std::vector<T>>(reply->body);
  if (!items) co_return err(Error::other(std::string(kDecodeError)));
  co_return std::move(items).value();
}

Result<std::string> config_url(const std::string& base) { return endpoint(base, {"v1", "config"}); }
Result<std::string> deploy_url(const std::string& base, std::string_view step) {
  return endpoint(base, {"v1", "config", "deploy", std::string(step)});
}

constexpr std::string_view kTarget = "commons::hhub::rest";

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
  if (!url) co_return err(Error::from_failure(url.error()));
  auto request = tls::HubRequest::create(std::move(client), method, std::move(url).value()).with_token(token);
  if (!request) co_return err(Error::from_failure(request.error()));
  request->header(std::string(HHUB_TX_ID_HEADER), tx_text(tx_id));
  request->body = std::move(body);
  co_return done(expect_status(co_await tls::send_with_token(std::move(request).value()), 204));
}

// Bodies built outside the coroutines (GCC 12, as above).
tls::HubBody raw_body(std::string text) { return tls::HubBody{tls::HubBody::Kind::Raw, std::move(text)}; }
tls::HubBody json_body(const body::LogicProgram& program) {
  return tls::HubBody{tls::HubBody::Kind::Json, json::to_json(program)};
}
tls::HubBody no_body() { return tls::HubBody{}; }

// The pulled configuration as the debug log shows it: configuration values may be secrets, and
// which are is known only with the descriptors, so every value is masked.
std::string shown_config(logic::block::LogicConfig config) {
  for (auto& block : config.blocks) {
    for (auto& [key, value] : block.config) value = "***";
  }
  return json::debug_text(config);
}

}  // namespace

Error read_problem(tls::HttpResponse reply) {
  auto parsed = problem::parse_problem_details(reply.body);
  if (!parsed) return Error::other(std::string(kDecodeError));
  return Error::problem(std::move(parsed).value());
}

Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, Success success) {
  if (!reply) return err(Error::from_failure(reply.error()));
  if (!success.accepts(reply->status)) return err(read_problem(std::move(reply).value()));
  return std::move(reply).value();
}

asio::awaitable<Result<void, Error>> update_user(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client, std::string user_name,
                                                 body::UserPatch patch) {
  co_return done(
      co_await call(std::move(client), tls::Method::patch, user_url(base_url, user_name), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> update_group(std::string base_url, tls::TokenData token,
                                                  std::shared_ptr<const tls::HttpsClient> client,
                                                  body::GroupPatch patch) {
  co_return done(co_await call(std::move(client), tls::Method::patch, groups_url(base_url), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> update_module(std::string base_url, tls::TokenData token,
                                                   std::shared_ptr<const tls::HttpsClient> client,
                                                   std::string module_id, body::ModulePatch patch) {
  co_return done(
      co_await call(std::move(client), tls::Method::patch, module_url(base_url, module_id), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> write_register(std::shared_ptr<const tls::HttpsClient> client,
                                                    std::string base_url, tls::TokenData token, std::string module_id,
                                                    std::uint8_t index, std::int64_t value) {
  const body::RegisterWrite write{index, value};
  co_return done(co_await call(std::move(client), tls::Method::patch, module_part_url(base_url, module_id, "registers"),
                               token, &write, Success(200, 204)));
}

asio::awaitable<Result<void, Error>> write_config(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                  tls::TokenData token, std::string module_id, std::uint8_t key,
                                                  std::optional<std::int64_t> value) {
  const body::ConfigWrite write{key, value};
  co_return done(co_await call(std::move(client), tls::Method::patch, module_part_url(base_url, module_id, "configs"),
                               token, &write, 204));
}

asio::awaitable<Result<void, Error>> reboot_module(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                   tls::TokenData token, std::string module_id) {
  co_return done(co_await call(std::move(client), tls::Method::post, module_part_url(base_url, module_id, "reboot"),
                               token, static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> locate_module(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                   tls::TokenData token, std::string module_id) {
  co_return done(co_await call(std::move(client), tls::Method::post, locate_url(base_url, module_id), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> upload_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                     std::string base_url, tls::TokenData token, std::string file) {
  logger::debug(kTarget, "uploading {} bytes", file.size());
  body::FirmwareUpload upload{base64::encode(file)};
  file = {};
  co_return done(
      co_await call(std::move(client), tls::Method::put, firmware_url(base_url, "upload"), token, &upload, 204));
}

asio::awaitable<Result<void, Error>> flash_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                    std::string base_url, tls::TokenData token) {
  co_return done(co_await call(std::move(client), tls::Method::post, firmware_url(base_url, "flash"), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> reboot_hub(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                tls::TokenData token) {
  co_return done(co_await call(std::move(client), tls::Method::post, reboot_url(base_url), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<std::vector<OperationMode>, Error>> get_modes(std::string base_url, tls::TokenData token,
                                                                     std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<OperationMode>(std::move(client), modes_url(base_url), std::move(token));
}

asio::awaitable<Result<void, Error>> add_mode(std::string base_url, tls::TokenData token,
                                              std::shared_ptr<const tls::HttpsClient> client, body::NewGroup mode) {
  co_return done(co_await call(std::move(client), tls::Method::put, modes_url(base_url), token, &mode, 201));
}

asio::awaitable<Result<void, Error>> update_mode(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client, OperationMode mode) {
  co_return done(co_await call(std::move(client), tls::Method::patch, modes_url(base_url), token, &mode, 204));
}

asio::awaitable<Result<void, Error>> delete_mode(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client,
                                                 body::LogicConfigRef mode) {
  co_return done(co_await call(std::move(client), tls::Method::delete_, modes_url(base_url), token, &mode, 204));
}

asio::awaitable<Result<std::vector<Schedule>, Error>> get_schedules(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<Schedule>(std::move(client), schedules_url(base_url), std::move(token));
}

asio::awaitable<Result<void, Error>> add_schedule(std::string base_url, tls::TokenData token,
                                                  std::shared_ptr<const tls::HttpsClient> client,
                                                  body::NewSchedule schedule) {
  co_return done(co_await call(std::move(client), tls::Method::put, schedules_url(base_url), token, &schedule, 201));
}

asio::awaitable<Result<void, Error>> update_schedule(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     Schedule schedule) {
  co_return done(co_await call(std::move(client), tls::Method::patch, schedules_url(base_url), token, &schedule, 204));
}

asio::awaitable<Result<void, Error>> delete_schedule(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     body::LogicConfigRef schedule) {
  co_return done(
      co_await call(std::move(client), tls::Method::delete_, schedules_url(base_url), token, &schedule, 204));
}

asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<Timezone>(std::move(client), timezones_url(base_url), std::move(token));
}

asio::awaitable<Result<logic::block::LogicConfig, Error>> get_config(std::string base_url, tls::TokenData token,
                                                                     std::shared_ptr<const tls::HttpsClient> client) {
  auto reply = co_await call(std::move(client), tls::Method::get, config_url(base_url), token,
                             static_cast<const NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto config = logic::block::LogicConfig::from_text(reply->body);
  if (!config) co_return err(Error::other(std::string(kDecodeError)));
  if (logger::enabled(logger::Level::Debug, kTarget)) logger::debug(kTarget, "{}", shown_config(*config));
  co_return std::move(config).value();
}

Result<std::uint8_t> read_tx_id(const tls::HttpResponse& reply) {
  auto header = reply.header(HHUB_TX_ID_HEADER);
  if (!header) return err("no HHUB_TX_ID_HEADER");
  for (const char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return err("failed to convert header to a str");
  }
  std::string_view text = *header;
  if (text.empty()) return err("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return err("invalid digit found in string");
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return err("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return err("number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(value);
}

asio::awaitable<Result<std::uint8_t, Error>> deploy_start(std::string base_url, tls::TokenData token,
                                                          std::shared_ptr<const tls::HttpsClient> client) {
  auto reply = co_await call(std::move(client), tls::Method::post, deploy_url(base_url, "start"), token,
                             static_cast<const NoBody*>(nullptr), 204);
  if (!reply) co_return err(std::move(reply).error());
  auto tx_id = read_tx_id(*reply);
  if (!tx_id) co_return err(Error::other(std::move(tx_id).error()));
  co_return *tx_id;
}

asio::awaitable<Result<void, Error>> deploy_blocks(std::string base_url, tls::TokenData token,
                                                   std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id,
                                                   std::string config_json, std::string shown) {
  auto url = deploy_url(base_url, "blocks");
  if (url) logger::debug(kTarget, "MCU update URL: {}, transaction ID: {}", *url, tx_id);
  logger::debug(kTarget, "CONFIG {}", shown);
  co_return co_await send_in_transaction(std::move(client), tls::Method::post, std::move(url), token, tx_id,
                                         raw_body(std::move(config_json)));
}

asio::awaitable<Result<void, Error>> deploy_program(std::string base_url, tls::TokenData token,
                                                    std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id,
                                                    body::LogicProgram program) {
  co_return co_await send_in_transaction(std::move(client), tls::Method::put, deploy_url(base_url, "program"), token,
                                         tx_id, json_body(program));
}

asio::awaitable<Result<void, Error>> deploy_end(std::string base_url, tls::TokenData token,
                                                std::shared_ptr<const tls::HttpsClient> client, std::uint8_t tx_id) {
  co_return co_await send_in_transaction(std::move(client), tls::Method::post, deploy_url(base_url, "end"), token,
                                         tx_id, no_body());
}

}  // namespace commons::hhub::rest
