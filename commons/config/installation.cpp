/*
 * Finds the installation's JSON file, reads it and turns it into an Installation in which keys
 * that are not given keep their defaults. load_installation picks the path and passes on whether
 * it was named explicitly, read_installation settles missing files and directories, and
 * parse_installation decodes the text. Decoding runs through a static record table that binds each
 * key to a member and to the SettingText codec, which refuses empty strings. Failures travel up as
 * Result errors that name the file.
 */
#include "commons/config/installation.hpp"

#include <cstdlib>
#include <system_error>
#include <type_traits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/files.hpp"
#include "commons/json/value.hpp"

namespace commons::config {

namespace fs = std::filesystem;
namespace json = commons::json;

namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
  // The link names the running binary whatever the working directory or the way it was started. If
  // it cannot be read the current directory stands in, and if that fails too the result is an
  // empty path, which leaves the bare file name.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

constexpr std::string_view kNonEmpty = "a non-empty string";
constexpr std::string_view kEmptyGiven = "invalid value: string \"\", expected a non-empty string";

// One setting of the file: a non-empty JSON string. Null leaves the member as the reader built
// it, which is its default. Paths are taken as written; the reader resolves relative ones after.
template <class T>
struct SettingText {
  static void assign(T& out, std::string text) {
    if constexpr (std::is_same_v<T, std::optional<fs::path>>)
      out = fs::path(std::move(text));
    else
      out = std::move(text);
  }
  // No text means null on output. A plain std::string always has text, so an empty one is written
  // as "" and not as null.
  static std::optional<std::string> text(const T& t) {
    if constexpr (std::is_same_v<T, std::string>)
      return t;
    else if (!t)
      return std::nullopt;
    else if constexpr (std::is_same_v<T, std::optional<fs::path>>)
      return t->string();
    else
      return *t;
  }

  static bool read(json::Reader& r, T& out) {
    const int c = r.peek();
    // One character of look-ahead is enough, since a JSON value starting with n can only be null.
    // The member is not touched, so {"relayHost": null} keeps the default host.
    if (c == 'n') return r.read_null();
    if (c != '"') return r.invalid_type(kNonEmpty);
    std::string s;
    if (!r.read_string(s)) return false;
    // Tested before assign, so a refused value leaves the member as it was.
    if (s.empty()) return r.fail(kEmptyGiven);
    assign(out, std::move(s));
    return true;
  }
  // The same rules over a value that is already parsed; change both overloads together, or a
  // setting will be accepted one way and refused the other.
  static bool read(const json::Value& v, T& out, json::ValueCtx& ctx) {
    if (v.is_null()) return true;
    if (!v.is_string()) return json::detail::invalid_type(v, kNonEmpty, ctx);
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return ctx.fail(std::string(kEmptyGiven));
    assign(out, s);
    return true;
  }
  static void write(json::Writer& w, const T& t) {
    if (auto s = text(t))
      w.string(*s);
    else
      w.null();
  }
  static void to_value(json::Value& v, const T& t) {
    if (auto s = text(t))
      v = std::move(*s);
    else
      v = nullptr;
  }
  static void debug(std::string& out, const T& t) {
    if constexpr (std::is_same_v<T, std::string>)
      json::append_debug(out, t);
    else
      json::append_debug(out, text(t));
  }
};

}  // namespace

const json::RecordDesc& json_record(json::Tag<Installation>) {
  static const json::RecordDesc d =
      json::record<Installation>("Installation")
          .field_with<SettingText<std::optional<std::string>>>("remoteRepoUrl", &Installation::remote_repo_url)
          .named("remote_repo_url")
          .field_with<SettingText<std::string>>("hubCertName", &Installation::hub_cert_name, json::Default)
          .named("hub_cert_name")
          .field_with<SettingText<std::string>>("relayHost", &Installation::relay_host, json::Default)
          .named("relay_host")
          .field_with<SettingText<std::string>>("firmwareUrl", &Installation::firmware_url, json::Default)
          .named("firmware_url")
          .field_with<SettingText<std::optional<fs::path>>>("trustAnchor", &Installation::trust_anchor)
          .named("trust_anchor")
          .field_with<SettingText<std::optional<fs::path>>>("clientKey", &Installation::client_key)
          .named("client_key")
          .field_with<SettingText<std::optional<fs::path>>>("clientCert", &Installation::client_cert)
          .named("client_cert")
          .no_array_form();
  return d;
}

namespace {

// The one place where the file's JSON is interpreted.
Result<Installation> parse_installation(std::string_view text, const fs::path& file) {
  // Editors on some systems start a UTF-8 file with a byte order mark; it is not part of the JSON.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto read = json::from_text<Installation>(text);
  if (!read) return err(fmt::format("installation configuration {}: {}", file.string(), read.error()));
  Installation out = std::move(read).value();
  const fs::path base = file.parent_path();
  // The pointers let the loop edit the members in place. With the file at
  // /opt/studio/halvane-studio.json, "certs/ca.der" becomes /opt/studio/certs/ca.der, while an
  // absolute path stays. If the file was given as a bare name, the base is empty and relative
  // paths remain relative to the working directory.
  for (auto* path : {&out.trust_anchor, &out.client_key, &out.client_cert}) {
    if (*path && path->value().is_relative()) *path = base / **path;
  }
  return out;
}

}  // namespace

ConfigLocation installation_config_location() {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
  if (const char* env = std::getenv(std::string(kConfigEnv).c_str()); env && *env) {
    return {fs::path(env), true};
  }
  return {executable_dir() / kConfigFileName, false};
}

Result<Installation> read_installation(const fs::path& file, bool required) {
  std::error_code ec;
  // status follows symbolic links, so a dangling link counts as missing. Errors other than
  // absence, such as a denied permission, do not return here but go on to the read attempt.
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
  auto text = base::files::read_file(file);
  if (!text) return err(fmt::format("installation configuration {} cannot be read", file.string()));
  return parse_installation(text.value(), file);
}

Result<Installation> load_installation() {
  const auto where = installation_config_location();
  return read_installation(where.path, where.from_environment);
}

}  // namespace commons::config
