#include "commons/config/installation.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace commons::config {

namespace fs = std::filesystem;

namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

// The one place where the file's JSON is interpreted.
Result<Installation> parse_installation(const std::string& text, const fs::path& file) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return err(fmt::format("installation configuration {} is not valid JSON", file.string()));
  }
  if (!doc.is_object()) {
    return err(fmt::format("installation configuration {} must hold a JSON object", file.string()));
  }

  Installation out;
  std::string failure;
  const fs::path base = file.parent_path();

  // A key that is absent or null keeps its default; any other value must be a non-empty string.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null() || !failure.empty()) return std::nullopt;
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      failure = fmt::format("installation configuration {}: key {} must be a non-empty string",
                            file.string(), key);
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  auto path_of = [&](const char* key) -> std::optional<fs::path> {
    auto v = text_of(key);
    if (!v) return std::nullopt;
    fs::path p(*v);
    return p.is_absolute() ? p : base / p;
  };

  out.remote_repo_url = text_of("remoteRepoUrl");
  if (auto v = text_of("hubCertName")) out.hub_cert_name = *v;
  if (auto v = text_of("relayHost")) out.relay_host = *v;
  if (auto v = text_of("firmwareUrl")) out.firmware_url = *v;
  out.trust_anchor = path_of("trustAnchor");
  out.client_key = path_of("clientKey");
  out.client_cert = path_of("clientCert");
  if (!failure.empty()) return err(std::move(failure));
  return out;
}

}  // namespace

ConfigLocation installation_config_location() {
  if (const char* env = std::getenv(std::string(CONFIG_ENV).c_str()); env && *env) {
    return {fs::path(env), true};
  }
  return {executable_dir() / CONFIG_FILE_NAME, false};
}

Result<Installation> read_installation(const fs::path& file, bool required) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    if (required) {
      return err(fmt::format("installation configuration {} does not exist", file.string()));
    }
    return Installation{};
  }
  if (fs::is_directory(status)) {
    return err(fmt::format("installation configuration {} is a directory", file.string()));
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    return err(fmt::format("installation configuration {} cannot be read", file.string()));
  }
  return parse_installation(text.str(), file);
}

Result<Installation> load_installation() {
  const auto where = installation_config_location();
  return read_installation(where.path, where.from_environment);
}

}  // namespace commons::config
