/*
 * Asks the firmware server for a group's catalogue or for one file. Both coroutines go through the
 * same stages: build the URL, make a client, send, sort the reply by status, then read its JSON.
 * The first stage that fails ends the call with its error, so a bad URL or a missing identity is
 * reported before anything is sent. A download then goes on to decode the file, log its hash and
 * check its size.
 */
#include "commons/cloud/client.hpp"

#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "commons/base64.hpp"
#include "commons/hhub/url.hpp"
#include "commons/logger/log.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/hub_request.hpp"

namespace commons::cloud::client {

namespace log = commons::logger;

namespace {

constexpr std::string_view kTarget = "commons::cloud::client";

// Makes a new client for each call, because the body limit differs: the catalogue keeps the
// default, a download needs far more.
Result<std::shared_ptr<const tls::HttpsClient>> make_client(const FirmwareServer& server,
                                                            std::size_t body_limit = tls::kDefaultBodyLimit) {
  if (!server.trust) return err(std::string("no client identity for the firmware server"));
  tls::HttpsOptions options;
  options.read_timeout = server.idle_time;
  options.body_limit = body_limit;
  return tls::create_client(*server.trust, std::move(options));
}

std::string too_large(std::size_t size) {
  return fmt::format("firmware file too large: {} bytes, at most {}", size, kMaxFirmwareSize);
}

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> catalogue_url(const std::string& base, FirmwareGroup group) {
  // Dev leaves the switch for the last return, which also gives a value outside the three
  // enumerators a URL.
  switch (group) {
    case FirmwareGroup::Prod:
      return hhub::endpoint(base, {"api", "v1", "info", "prod"});
    case FirmwareGroup::Beta:
      return hhub::endpoint(base, {"api", "v1", "info", "beta"});
    case FirmwareGroup::Dev:
      break;
  }
  return hhub::endpoint(base, {"api", "v1", "info", "dev"});
}

std::string request_failed(unsigned status) { return "request failed: " + tls::status_text(status); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest is used only in a log line, so a failure yields a placeholder instead of failing
  // the download.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "(unavailable)";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

Result<std::string> download_url(const FirmwareServer& server) {
  return hhub::endpoint(server.url, {"api", "v1", "firmware"});
}

// The description is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const json::RecordDesc& json_record(json::Tag<ResponseFirmware>) {
  static const json::RecordDesc d =
      json::record<ResponseFirmware>("ResponseFirmware").field("data", &ResponseFirmware::data);
  return d;
}

// The parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once it suspends.
boost::asio::awaitable<Result<std::vector<Metadata>>> fetch_firmware_list(FirmwareServer server, FirmwareGroup group) {
  auto url = catalogue_url(server.url, group);
  if (!url) co_return err(std::move(url).error());
  auto client = make_client(server);
  if (!client) co_return err(std::move(client).error());
  auto reply = co_await (*client)->send(tls::HttpRequest(tls::Method::get, std::move(url).value()));
  if (!reply) co_return err(std::move(reply).error());
  if (reply->status == 204) co_return std::vector<Metadata>{};
  if (reply->status != 200) co_return err(request_failed(reply->status));
  co_return json::from_text<std::vector<Metadata>>(reply->body);
}

boost::asio::awaitable<Result<std::optional<std::string>>> download_firmware(FirmwareServer server,
                                                                             std::string filename,
                                                                             FirmwareGroup group) {
  auto url = download_url(server);
  if (!url) co_return err(std::move(url).error());
  // The limit comes to 44804780 bytes: 44739244 for the largest file in padded Base64, plus 65536
  // for the record around it.
  auto client = make_client(server, kMaxDownloadReply);
  if (!client) co_return err(std::move(client).error());
  tls::HttpRequest request(tls::Method::post, std::move(url).value());
  request.json(json::to_json(hhub::body::FirmwareRequest{std::move(filename), group}));
  auto reply = co_await (*client)->send(std::move(request));
  // The limit is recognised by the wording of the client's error, so the text searched for here
  // must stay in step with it; any other error is passed on as it is.
  if (!reply) {
    // The reply stopped at the limit: no file that could be flashed is that long.
    if (reply.error().find("the reply is larger than") != std::string::npos) {
      co_return err(fmt::format("firmware file too large: the server's reply passed {} bytes, at most {} in the file",
                                kMaxDownloadReply, kMaxFirmwareSize));
    }
    co_return err(std::move(reply).error());
  }
  // An empty optional within a successful result means that there is no such file, which callers
  // must tell apart from an error.
  if (reply->status == 204) co_return std::optional<std::string>();
  if (reply->status != 200) co_return err(request_failed(reply->status));
  auto read = json::from_text<ResponseFirmware>(reply->body);
  if (!read) co_return err(std::move(read).error());
  reply->body = {};
  auto file = base64::decode_nopad(read->data);
  if (!file) co_return err(std::move(file).error());
  // Logged before the checks below, so that a file refused for its size still leaves its length
  // and hash in the log.
  log::info(kTarget, "firmware file: {} bytes, SHA-256 {}", file->size(), sha256_hex(*file));
  // Still needed after the reply limit: the 64 KiB of room for the record would let through a file
  // almost 48 KiB too large.
  if (file->size() > kMaxFirmwareSize) co_return err(too_large(file->size()));
  if (file->empty()) co_return err(std::string("the firmware file is empty"));
  co_return std::optional<std::string>(std::move(file).value());
}

}  // namespace commons::cloud::client
