#include "desktop/beditor/interface.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include <glib.h>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "commons/config/config.hpp"
#include "commons/json/pretty.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "halang/lib.hpp"

namespace hlvn::beditor::interface {

namespace fs = std::filesystem;
namespace json = commons::json;
namespace utf8 = base::utf8;
using commons::hhub::problem::ProblemDetails;
using commons::hhub::problem::ProblemInstance;
using commons::logic::repo::descriptors::compile_entry;
using commons::logic::repo::descriptors::identity_text;

namespace {

constexpr std::string_view kTarget = "hlvn::beditor::interface";

Error other(std::string text) { return Error::other(std::move(text)); }

// ---- names ------------------------------------------------------------------------------------

// A name that becomes one path component: not empty, not "." or "..", no separator, NUL or
// other control character.
bool safe_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return utf8::valid(s);
}

bool safe_language(std::string_view s) {
  if (s.empty() || s.size() > 16) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// ---- files ------------------------------------------------------------------------------------

std::string sys_error(const std::error_code& ec) { return commons::config::error_text(ec); }

// Each file goes to a temporary name first, flushed to the disk; only when all are written are
// they renamed into place, so a failed save leaves the block's files as they were.
commons::Status write_files(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<base::files::Staged> staged;
  for (const auto& [name, bytes] : files) {
    auto s = base::files::stage(dir / name, bytes, 0644);
    if (!s) return commons::err(sys_error(s.error()));
    staged.push_back(std::move(s.value()));
  }
  for (auto& s : staged) {
    if (auto c = s.commit(); !c) return commons::err(sys_error(c.error()));
  }
  if (auto d = base::files::sync_directory(dir); !d) return commons::err(sys_error(d.error()));
  return {};
}

bool is_under(const fs::path& p, const fs::path& base) {
  auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end();
}

// ---- JSON -------------------------------------------------------------------------------------

// Removes a member by moving the object's last member into its place (the member order the
// saved definition files have always had).
std::optional<json::Value> swap_remove(json::Value& object, std::string_view key) {
  auto& members = object.get_ref<json::Value::object_t&>();
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  if (it == members.end()) return std::nullopt;
  json::Value removed = std::move(it->second);
  const std::size_t index = static_cast<std::size_t>(it - members.begin());
  std::vector<std::pair<std::string, json::Value>> rest;
  rest.reserve(members.size());
  for (auto& m : members) rest.emplace_back(m.first, std::move(m.second));
  std::swap(rest[index], rest.back());
  rest.pop_back();
  json::Value rebuilt = json::Value::object();
  for (auto& [k, v] : rest) rebuilt[k] = std::move(v);
  object = std::move(rebuilt);
  return removed;
}

}  // namespace

std::string block_dir_name(std::string_view name) {
  // GLib's full lower-casing: "İ" becomes "i" with a combining dot, a word-final capital sigma
  // the final form. The process never sets a locale, so no language's own rules apply.
  if (!utf8::valid(name)) return std::string(name);
  std::string out;
  // GLib's texts end at a NUL: each run between NULs is lowered on its own, the NULs kept (the
  // name is then refused as a directory name).
  for (std::size_t start = 0;;) {
    const std::size_t nul = std::min(name.find('\0', start), name.size());
    gchar* lowered = g_utf8_strdown(name.data() + start, static_cast<gssize>(nul - start));
    out.append(lowered);
    g_free(lowered);
    if (nul == name.size()) break;
    out.push_back('\0');
    start = nul + 1;
  }
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

void strip_descriptor_entry_texts(LogicBlockDescriptor& d) {
  const auto strip = [](commons::descriptors::block::LogicBlockDescriptorVariable& v) {
    if (v.min && v.min->empty()) v.min.reset();
    if (v.max && v.max->empty()) v.max.reset();
  };
  for (auto& e : d.inputs) strip(e.variable);
  for (auto& e : d.outputs) strip(e.variable);
  for (auto& v : d.config) strip(v);
}

Result<std::int32_t, Error> compile_code(std::string code) {
  halang::Compiler compiler;
  auto image = compiler.compile(code);
  if (image) return 0;
  const std::string& failure = image.error();
  // A text with a NUL byte is refused before compiling and keeps the code 0.
  const auto error_code = static_cast<std::uint32_t>(compiler.error_code());
  commons::logger::error(kTarget, "Error compiling code: {}", failure);
  ProblemDetails problem = ProblemDetails::make(500);
  problem.with_code(error_code);
  problem.instance = ProblemInstance::Halang;
  return commons::err(Error::problem(std::move(problem)));
}

Result<void, Error> check_block_descriptor(LogicBlockDescriptor descriptor) {
  strip_descriptor_entry_texts(descriptor);
  commons::logger::debug(kTarget, "Checking block descriptor: {}", json::debug_text(descriptor));
  const std::string text = json::to_json(descriptor);
  auto checked = commons::descriptors::block::validate_definition(text);
  if (!checked) return commons::err(other(std::move(checked).error()));
  return {};
}

Result<void, Error> save_block(const settings::Settings& state, BlocksEditor& blocks_editor, std::string provider,
                               std::uint32_t version, LogicBlockDescriptor descriptor, std::string code) {
  strip_descriptor_entry_texts(descriptor);
  for (auto& filter : descriptor.io_register_filters) std::sort(filter.register_ids.begin(), filter.register_ids.end());
  if (descriptor.locales.empty()) return commons::err(other("Locales not found"));
  const std::string language = descriptor.locales.begin()->first;

  // Every name that becomes a path component is checked before any path is built.
  const std::string dir_name = block_dir_name(descriptor.name);
  if (!safe_component(provider)) return commons::err(other("Invalid block provider: " + provider));
  if (!safe_component(dir_name)) return commons::err(other("Invalid block name: " + descriptor.name));
  for (const auto& [key, locales] : descriptor.locales) {
    if (!safe_language(key)) return commons::err(other("Invalid locale language: " + key));
  }

  json::Value definition = json::to_value(descriptor);
  if (!definition.is_object()) return commons::err(other("JSON object not found"));
  swap_remove(definition, "id");
  auto all_locales = swap_remove(definition, "locales");
  if (!all_locales || !all_locales->is_object()) return commons::err(other("Locales not found"));
  if (!all_locales->contains(language)) return commons::err(other("JSON object not found for locale"));
  const std::string definition_text = json::write_pretty(definition);
  const std::string locale_text = json::write_pretty((*all_locales)[language]);

  const auto blocks_dir = state.get_blocks_dir();
  if (!blocks_dir) return commons::err(other("Blocks directory not found"));

  // The identity the loader derives from the directory the block is written to.
  descriptor.id = {provider, dir_name, version};
  const std::string identity = identity_text(descriptor.id);
  auto entry = compile_entry(descriptor, code);
  if (!entry) {
    commons::logger::error(kTarget, "Error compiling script [{}]: {}", identity, entry.error());
    return commons::err(other("Error compiling script [" + identity + "]"));
  }

  const fs::path library = fs::path(*blocks_dir) / "blocks";
  const fs::path dir = library / provider / std::to_string(version) / dir_name;
  std::error_code ec;
  const fs::path real_library = fs::weakly_canonical(library, ec);
  if (ec) return commons::err(other(sys_error(ec)));
  const fs::path real_dir = fs::weakly_canonical(dir, ec);
  if (ec) return commons::err(other(sys_error(ec)));
  if (!is_under(real_dir, real_library)) return commons::err(other("Block directory outside the blocks directory"));
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return commons::err(other(sys_error(ec)));
  }
  if (auto s = write_files(
          dir, {{"code.hlvn", code}, {"definition.json", definition_text}, {language + ".json", locale_text}});
      !s) {
    return commons::err(other(std::move(s).error()));
  }

  blocks_editor.descriptors->write()->insert(std::move(entry).value(), true);
  return {};
}

}  // namespace hlvn::beditor::interface
